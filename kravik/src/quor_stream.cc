/*
 * Writes and reads a tagged binary format: a value starts with a head that holds its type in the
 * low four bits and its tag in the high four, and integers follow high byte first. The writer
 * appends to a growing buffer at cursor_; the reader walks shared bytes and checks what is left
 * before it takes a payload. Damaged input and failed growth throw DribSerializableException.
 * Fields must be read in the order they were written, because a read looks at the next head alone
 * and does not search.
 */
#include "kravik/quor_stream.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "kravik/quor_object.h"

namespace kravik {

namespace {

constexpr int32_t kDefaultBuffer = 4096;

std::string Reason(const char* operation, long line, const std::string& condition) {
  return std::string(operation) + ", " + std::to_string(line) + ": assert(" + condition + ") fail!";
}

// Needs a kOp in scope to name the operation. The condition is evaluated once, so it may do work
// itself, as QUOR_CHECK(readHead(), ...) does.
#define QUOR_CHECK(cond, text)                                          \
  do {                                                                  \
    if (!(cond)) throw DribSerializableException(kOp, __LINE__, text); \
  } while (0)

}  // namespace

DribSerializableException::DribSerializableException(const char* operation, long line,
                                                     const std::string& condition)
    : std::runtime_error(Reason(operation, line, condition)), condition_(condition) {}

// Doubles until the needed bytes fit behind the cursor. With capacity 64, cursor 60 and 100
// needed, 128 leaves 68, too few, and 256 leaves 196, so the result is 256.
std::optional<int32_t> QuorGrownCapacity(int32_t capacity, int32_t cursor, int32_t needed) {
  // A capacity of zero would stay zero however often it is doubled, and the loop would not end.
  if (capacity <= 0 || needed < 0 || cursor < 0) return std::nullopt;
  // Counted in 64 bits so that passing the limit shows: 1073741824 doubles to 2147483648, one more
  // than int32_t holds, and the answer is nullopt.
  int64_t grown = capacity;
  while (grown - cursor < needed) {
    grown *= 2;
    if (grown > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(grown);
}

// ---- writer ----

KRVQuorOutputStreamV2::KRVQuorOutputStreamV2() : KRVQuorOutputStreamV2(kDefaultBuffer) {}

// The buffer comes from malloc and realloc, so it has to go back through free and not delete.
void KRVQuorOutputStreamV2::Free::operator()(uint8_t* p) const { std::free(p); }

KRVQuorOutputStreamV2::KRVQuorOutputStreamV2(int32_t bufferSize) {
  static constexpr const char* kOp = "KRVQuorOutputStreamV2::init";
  // At least one byte: malloc(0) may return null, and doubling needs something to start from.
  size_ = bufferSize < 1 ? 1 : bufferSize;
  buffer_.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size_))));
  QUOR_CHECK(buffer_ != nullptr, "_streamBuffer");
}

KRVQuorOutputStreamV2 KRVQuorOutputStreamV2::streamWithCapability(int32_t capacity) {
  // Added in 64 bits, then cut to the int32_t range: a capacity near the maximum plus 64 would
  // overflow in 32.
  int64_t size = static_cast<int64_t>(capacity < 0 ? 0 : capacity) + 64;
  if (size > std::numeric_limits<int32_t>::max()) size = std::numeric_limits<int32_t>::max();
  return KRVQuorOutputStreamV2(static_cast<int32_t>(size));
}

KRVData KRVQuorOutputStreamV2::data() const { return KRVData(buffer_.get(), buffer_.get() + cursor_); }

// Every append calls this first: once it returns, n bytes can be written at cursor_. The buffer
// may have moved, so a pointer into it taken before the call is no longer valid.
void KRVQuorOutputStreamV2::preventBufferOverflow(int32_t n) {
  static constexpr const char* kOp = "KRVQuorOutputStreamV2::preventBufferOverflow";
  QUOR_CHECK(size_ != 0, "_streamSize != 0");
  // cursor_ does not pass size_, so the subtraction cannot overflow, as cursor_ + n could.
  if (size_ - cursor_ >= n) return;
  std::optional<int32_t> grown = QuorGrownCapacity(size_, cursor_, n);
  // Past the 32-bit range the buffer cannot hold the value: a failed write,
  // not a wrapped capacity.
  QUOR_CHECK(grown.has_value(), "_streamBuffer");
  auto* bigger = static_cast<uint8_t*>(std::realloc(buffer_.get(), static_cast<size_t>(*grown)));
  // When realloc fails the old block is untouched and buffer_ still owns it, so the throw leaks
  // nothing.
  QUOR_CHECK(bigger != nullptr, "_streamBuffer");
  // realloc has already disposed of the old block; without this release, reset() would free it a
  // second time.
  buffer_.release();
  buffer_.reset(bigger);
  size_ = *grown;
}

// Tags 0 to 14 fit into the head byte; 15 there says that the tag is in a second byte. Tag 3 with
// type 2 gives 32 in hex, tag 20 with type 2 gives F2 14.
void KRVQuorOutputStreamV2::writeTag(unsigned tag, uint8_t type) {
  // Tags are one byte wide: 256 is written as 0. The reader masks the tag it is asked for in the
  // same way.
  tag &= 0xFF;
  if (tag < 15) {
    preventBufferOverflow(1);
    buffer_.get()[cursor_++] = static_cast<uint8_t>((tag << 4) | (type & 0x0F));
  } else {
    preventBufferOverflow(2);
    buffer_.get()[cursor_++] = static_cast<uint8_t>(0xF0 | (type & 0x0F));
    buffer_.get()[cursor_++] = static_cast<uint8_t>(tag);
  }
}

void KRVQuorOutputStreamV2::writeInt1(uint8_t v) {
  preventBufferOverflow(1);
  buffer_.get()[cursor_++] = v;
}

void KRVQuorOutputStreamV2::writeInt2(uint16_t v) {
  preventBufferOverflow(2);
  // High byte first: 0x0102 is stored as 01 02.
  buffer_.get()[cursor_++] = static_cast<uint8_t>(v >> 8);
  buffer_.get()[cursor_++] = static_cast<uint8_t>(v);
}

void KRVQuorOutputStreamV2::writeInt4(uint32_t v) {
  preventBufferOverflow(4);
  for (int shift = 24; shift >= 0; shift -= 8) buffer_.get()[cursor_++] = static_cast<uint8_t>(v >> shift);
}

// Replaces four bytes already written and leaves the cursor where it is. With fewer than four
// bytes written, cursor_ - 4 is negative and each offset is refused.
void KRVQuorOutputStreamV2::overwriteInt4(int32_t offset, uint32_t v) {
  if (offset < 0 || offset > cursor_ - 4) {
    throw DribSerializableException("KRVQuorOutputStreamV2::overwriteInt4", __LINE__, "offset + 4 <= cursor");
  }
  for (int shift = 24; shift >= 0; shift -= 8) buffer_.get()[offset++] = static_cast<uint8_t>(v >> shift);
}

void KRVQuorOutputStreamV2::writeInt8(uint64_t v) {
  preventBufferOverflow(8);
  for (int shift = 56; shift >= 0; shift -= 8) buffer_.get()[cursor_++] = static_cast<uint8_t>(v >> shift);
}

void KRVQuorOutputStreamV2::writeBytes(const void* bytes, size_t count) {
  static constexpr const char* kOp = "KRVQuorOutputStreamV2::writeBytes";
  // Checked before the cast below, which could turn a larger count negative.
  QUOR_CHECK(count <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), "_streamBuffer");
  // The data pointer of an empty container may be null, which memcpy does not allow even for zero
  // bytes.
  if (count == 0) return;
  preventBufferOverflow(static_cast<int32_t>(count));
  std::memcpy(buffer_.get() + cursor_, bytes, count);
  cursor_ += static_cast<int32_t>(count);
}

// Picks the narrowest form that holds the value: 0 is a head without payload, 100 takes one byte,
// 200 is past INT8_MAX and takes two, 70000 takes four. The tag is the same in each case and
// readInt() accepts each width, so a field's width may change with its value.
void KRVQuorOutputStreamV2::writeInt(int64_t value, unsigned tag) {
  if (value == 0) {
    writeTag(tag, kQuorZero);
  } else if (value >= INT8_MIN && value <= INT8_MAX) {
    writeTag(tag, kQuorInt1);
    // The cast keeps the low byte: -1 becomes FF, and readInt1() extends the sign again.
    writeInt1(static_cast<uint8_t>(value));
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    writeTag(tag, kQuorInt2);
    writeInt2(static_cast<uint16_t>(value));
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    writeTag(tag, kQuorInt4);
    writeInt4(static_cast<uint32_t>(value));
  } else {
    writeTag(tag, kQuorInt8);
    writeInt8(static_cast<uint64_t>(value));
  }
}

void KRVQuorOutputStreamV2::writeFloat(float value, unsigned tag) {
  uint32_t bits;
  // Copies the bit pattern; reading the float through an integer pointer would break the aliasing
  // rules.
  std::memcpy(&bits, &value, sizeof bits);
  writeTag(tag, kQuorFloat);
  writeInt4(bits);
}

void KRVQuorOutputStreamV2::writeDouble(double value, unsigned tag) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  writeTag(tag, kQuorDouble);
  writeInt8(bits);
}

void KRVQuorOutputStreamV2::writeNumber(const KRVNumber& number, unsigned tag) {
  if (const auto* d = std::get_if<double>(&number.value)) {
    writeDouble(*d, tag);
  } else if (const auto* f = std::get_if<float>(&number.value)) {
    writeFloat(*f, tag);
  } else {
    writeInt(std::get<int64_t>(number.value), tag);
  }
}

void KRVQuorOutputStreamV2::writeString(const std::string& text, unsigned tag) {
  static constexpr const char* kOp = "KRVQuorOutputStreamV2::writeString";
  // Checked before the head is written, so a string that is too long leaves the stream as it was.
  QUOR_CHECK(text.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), "_streamBuffer");
  // The length counts bytes, not characters: 255 still fits the one-byte form, 256 takes four.
  if (text.size() < 256) {
    writeTag(tag, kQuorString1);
    writeInt1(static_cast<uint8_t>(text.size()));
  } else {
    writeTag(tag, kQuorString4);
    writeInt4(static_cast<uint32_t>(text.size()));
  }
  writeBytes(text.data(), text.size());
}

// Layout: the outer head, a head naming the element type, the count as an ordinary integer with
// tag 0, then the raw bytes. AA BB CC under tag 1 becomes 1D 00 00 03 AA BB CC.
void KRVQuorOutputStreamV2::writeData(const uint8_t* bytes, size_t count, unsigned tag) {
  writeTag(tag, kQuorSimpleList);
  writeTag(0, kQuorInt1);
  writeInt(static_cast<int64_t>(count), 0);
  writeBytes(bytes, count);
}

// Writes the head and the count alone; the caller has to follow with exactly that many elements.
void KRVQuorOutputStreamV2::writeListHead(size_t count, unsigned tag) {
  writeTag(tag, kQuorList);
  writeInt(static_cast<int64_t>(count), 0);
}

// The count is of pairs: the caller follows with a key and a value for each.
void KRVQuorOutputStreamV2::writeMapHead(size_t count, unsigned tag) {
  writeTag(tag, kQuorMap);
  writeInt(static_cast<int64_t>(count), 0);
}

void KRVQuorOutputStreamV2::writeObject(const KRVQuorObject& object, unsigned tag) {
  // Packed into a stream of its own first, so an exception from pack() leaves this stream
  // unchanged.
  KRVQuorOutputStreamV2 fields;
  object.pack(fields);
  writeTag(tag, kQuorStructBegin);
  writeBytes(fields.bytes(), static_cast<size_t>(fields.cursor()));
  // A struct carries no length; this closing head is how a reader finds its end.
  writeTag(0, kQuorStructEnd);
}

// ---- reader ----

KRVQuorInputStreamV2::KRVQuorInputStreamV2(std::shared_ptr<const KRVData> data) : data_(std::move(data)) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::init";
  // A null buffer is read as an empty one: the first head is then missing, and no pointer is
  // null-checked later.
  if (!data_) data_ = std::make_shared<const KRVData>();
  QUOR_CHECK(data_->size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()),
             "_cursor + length <= _streamSize");
  // Points into data_, whose shared ownership keeps the bytes alive as long as the reader.
  bytes_ = data_->data();
  size_ = static_cast<int32_t>(data_->size());
}

// Unlike the constructor, which takes null for empty input, this answers null with null.
std::unique_ptr<KRVQuorInputStreamV2> KRVQuorInputStreamV2::streamWithData(std::shared_ptr<const KRVData> data) {
  if (!data) return nullptr;
  return std::make_unique<KRVQuorInputStreamV2>(std::move(data));
}

// Limits how deep readObject() may recurse, so that deeply nested input ends in an exception and
// not in a stack overflow. The throw comes before the increment and leaves depth_ as it was.
KRVQuorInputStreamV2::Nest::Nest(KRVQuorInputStreamV2& reader) : reader_(reader) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::nest";
  if (reader_.depth_ >= kMaxDepth) throw DribSerializableException(kOp, __LINE__, "depth <= kMaxDepth");
  ++reader_.depth_;
}

void KRVQuorInputStreamV2::need(int64_t length, const char* operation, long line) {
  // Compared in 64 bits, so a huge length cannot wrap. With size 10 and cursor 8, a length of 2
  // passes and 3 throws; zero passes even at the end.
  if (length < 0 || length > static_cast<int64_t>(size_) - cursor_) {
    throw DribSerializableException(operation, line, "_cursor + length <= _streamSize");
  }
}

// Undoes writeTag() without moving the cursor. On false head_type_ and head_tag_ keep their
// earlier values, so they count only after a true.
bool KRVQuorInputStreamV2::peakHead() {
  if (cursor_ >= size_) return false;
  uint8_t first = bytes_[cursor_];
  uint8_t type = first & 0x0F;
  unsigned tag = first >> 4;
  if (tag == 0x0F) {
    // A two-byte head cut off by the end of the input is no head.
    if (cursor_ + 1 >= size_) return false;
    tag = bytes_[cursor_ + 1];
  }
  head_type_ = type;
  head_tag_ = tag;
  return true;
}

bool KRVQuorInputStreamV2::readHead() {
  if (!peakHead()) return false;
  // The width is judged by the byte itself and not by head_tag_, because a tag of 15 or more
  // always has the second byte.
  cursor_ += (bytes_[cursor_] >> 4) == 0x0F ? 2 : 1;
  return true;
}

int8_t KRVQuorInputStreamV2::readInt1() {
  need(1, "KRVQuorInputStreamV2::readInt1", __LINE__);
  return static_cast<int8_t>(bytes_[cursor_++]);
}

int16_t KRVQuorInputStreamV2::readInt2() {
  need(2, "KRVQuorInputStreamV2::readInt2", __LINE__);
  uint16_t v = static_cast<uint16_t>((bytes_[cursor_] << 8) | bytes_[cursor_ + 1]);
  cursor_ += 2;
  return static_cast<int16_t>(v);
}

int32_t KRVQuorInputStreamV2::readInt4() {
  need(4, "KRVQuorInputStreamV2::readInt4", __LINE__);
  uint32_t v = 0;
  // The first byte ends up highest: 00 01 11 70 gives 70000.
  for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[cursor_++];
  return static_cast<int32_t>(v);
}

int64_t KRVQuorInputStreamV2::readInt8() {
  need(8, "KRVQuorInputStreamV2::readInt8", __LINE__);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes_[cursor_++];
  return static_cast<int64_t>(v);
}

float KRVQuorInputStreamV2::readFloat() {
  uint32_t bits = static_cast<uint32_t>(readInt4());
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

double KRVQuorInputStreamV2::readDouble() {
  uint64_t bits = static_cast<uint64_t>(readInt8());
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

KRVData KRVQuorInputStreamV2::readBytes(uint32_t n) {
  // Comes before the copy, so that a false length fails before memory is allocated for it.
  need(n, "KRVQuorInputStreamV2::readBytes", __LINE__);
  KRVData out(bytes_ + cursor_, bytes_ + cursor_ + n);
  cursor_ += static_cast<int32_t>(n);
  return out;
}

void KRVQuorInputStreamV2::skip(uint32_t n) {
  // Stops at the end of the input instead of throwing; skipToStructEnd() therefore calls need()
  // before each skip.
  int64_t target = static_cast<int64_t>(cursor_) + n;
  cursor_ = static_cast<int32_t>(target > size_ ? size_ : target);
}

int64_t KRVQuorInputStreamV2::readInt(unsigned tag) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readInt";
  QUOR_CHECK(readHead(), "_cursor + length <= _streamSize");
  // There is no optional form: another tag is an error, and its head has already been consumed.
  QUOR_CHECK(head_tag_ == (tag & 0xFF), "_headTag == tag");
  switch (head_type_) {
    case kQuorInt1: return readInt1();
    case kQuorInt2: return readInt2();
    case kQuorInt4: return readInt4();
    case kQuorInt8: return readInt8();
    case kQuorZero: return 0;
    default: throw DribSerializableException(kOp, __LINE__, "0");
  }
}

float KRVQuorInputStreamV2::readFloat(unsigned tag) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readFloat";
  QUOR_CHECK(readHead(), "_cursor + length <= _streamSize");
  QUOR_CHECK(head_tag_ == (tag & 0xFF), "_headTag == tag");
  // An exact type is asked for: writeFloat() stores 0.0 in full too, so the short zero form of
  // integers is refused.
  QUOR_CHECK(head_type_ == kQuorFloat, "_headType == (4)");
  return readFloat();
}

double KRVQuorInputStreamV2::readDouble(unsigned tag) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readDouble";
  QUOR_CHECK(readHead(), "_cursor + length <= _streamSize");
  QUOR_CHECK(head_tag_ == (tag & 0xFF), "_headTag == tag");
  QUOR_CHECK(head_type_ == kQuorDouble, "_headType == (5)");
  return readDouble();
}

// Looks at the next head and leaves it in place, so that an absent optional field costs nothing.
// With tags 1 and 3 in the input, asking for 2 after 1 sees 3 and returns false, and the read of 3
// then succeeds. The end of the input counts as absent.
bool KRVQuorInputStreamV2::matchTag(unsigned tag, bool required, const char* operation) {
  if (peakHead() && head_tag_ == (tag & 0xFF)) return true;
  if (required) throw DribSerializableException(operation, __LINE__, "required value present");
  return false;
}

std::optional<KRVNumber> KRVQuorInputStreamV2::readNumber(unsigned tag, bool required) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readNumber";
  if (!matchTag(tag, required, kOp)) return std::nullopt;
  readHead();
  // The stored type decides the result: integers of each width become int64_t, while float and
  // double stay apart, so that writeNumber() writes them back at the same width.
  switch (head_type_) {
    case kQuorInt1: return KRVNumber{int64_t{readInt1()}};
    case kQuorInt2: return KRVNumber{int64_t{readInt2()}};
    case kQuorInt4: return KRVNumber{int64_t{readInt4()}};
    case kQuorInt8: return KRVNumber{readInt8()};
    case kQuorFloat: return KRVNumber{readFloat()};
    case kQuorDouble: return KRVNumber{readDouble()};
    case kQuorZero: return KRVNumber{int64_t{0}};
    default: throw DribSerializableException(kOp, __LINE__, "0");
  }
}

// A one-byte length goes through uint8_t because readInt1() is signed: C8 means 200, not -56.
int64_t KRVQuorInputStreamV2::readLength(uint8_t type) {
  // A type-7 length is four bytes read as signed; a negative one is refused
  // by need() before anything is read.
  return type == kQuorString1 ? static_cast<uint8_t>(readInt1()) : int64_t{readInt4()};
}

std::optional<std::string> KRVQuorInputStreamV2::readString(unsigned tag, bool required) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readString";
  if (!matchTag(tag, required, kOp)) return std::nullopt;
  readHead();
  QUOR_CHECK(head_type_ == kQuorString1 || head_type_ == kQuorString4, "0");
  int64_t length = readLength(head_type_);
  need(length, kOp, __LINE__);
  const uint8_t* start = bytes_ + cursor_;
  cursor_ += static_cast<int32_t>(length);
  // Text that is not UTF-8 gives an empty string, not a failure; the cursor is already past it, so
  // the next field reads normally.
  if (!IsValidUtf8(start, static_cast<size_t>(length))) return std::string();
  return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(length));
}

std::optional<KRVData> KRVQuorInputStreamV2::readData(unsigned tag, bool required) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readData";
  if (!matchTag(tag, required, kOp)) return std::nullopt;
  readHead();
  QUOR_CHECK(head_type_ == kQuorSimpleList, "_headType == (13)");
  QUOR_CHECK(readHead(), "_cursor + length <= _streamSize");
  QUOR_CHECK(head_type_ == kQuorInt1 && head_tag_ == 0, "_headType == (0) && _headTag == 0");
  int64_t length = readInt(0);
  // Refuses a negative length as well, so the cast to uint32_t below keeps the value.
  need(length, kOp, __LINE__);
  return readBytes(static_cast<uint32_t>(length));
}

bool KRVQuorInputStreamV2::readListHead(unsigned tag, bool required, int64_t& count) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readArray";
  if (!matchTag(tag, required, kOp)) return false;
  readHead();
  QUOR_CHECK(head_type_ == kQuorList, "_headType == (9)");
  count = readInt(0);
  // A negative count is read as an empty list. When the field is absent the function returns false
  // before this and leaves count untouched.
  if (count < 0) count = 0;
  // Each element takes at least one byte: a larger count cannot be honest.
  need(count, kOp, __LINE__);
  return true;
}

// Works like readListHead() with pairs: with 10 bytes left after the count, 5 entries pass and 6
// throw.
bool KRVQuorInputStreamV2::readMapHead(unsigned tag, bool required, int64_t& count) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readDictionary";
  if (!matchTag(tag, required, kOp)) return false;
  readHead();
  QUOR_CHECK(head_type_ == kQuorMap, "_headType == (8)");
  count = readInt(0);
  if (count < 0) count = 0;
  // Each entry takes at least two bytes (a key head and a value head); the
  // count is compared, not multiplied, so that no count can overflow.
  QUOR_CHECK(count <= (static_cast<int64_t>(size_) - cursor_) / 2, "_cursor + length <= _streamSize");
  return true;
}

bool KRVQuorInputStreamV2::readObject(unsigned tag, bool required, KRVQuorObject& object) {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::readObject";
  if (!matchTag(tag, required, kOp)) return false;
  readHead();
  QUOR_CHECK(head_type_ == kQuorStructBegin, "_headType == (10)");
  Nest nest(*this);
  // An empty struct leaves the object as it is: unpack() is not called, so fields it would require
  // are not missed.
  if (peakHead() && head_tag_ == 0 && head_type_ == kQuorStructEnd) {
    readHead();
    return true;
  }
  object.unpack(*this);
  // unpack() may stop before the last field; what is left is passed over up to the closing head,
  // so a struct with further fields behind the known ones still reads.
  skipToStructEnd();
  return true;
}

// Walks the heads in one loop without recursion. depth starts at 1 for the struct already open: a
// nested begin takes it to 2, its end back to 1, and the next end to 0, where the walk returns.
void KRVQuorInputStreamV2::skipToStructEnd() {
  static constexpr const char* kOp = "KRVQuorInputStreamV2::skipToStructEnd";
  int depth = 1;
  while (true) {
    // The end of the input before the struct's end is a damaged struct, not
    // a loop without progress.
    QUOR_CHECK(readHead(), "_cursor + length <= _streamSize");
    switch (head_type_) {
      case kQuorInt1: need(1, kOp, __LINE__); skip(1); break;
      case kQuorInt2: need(2, kOp, __LINE__); skip(2); break;
      case kQuorInt4:
      case kQuorFloat: need(4, kOp, __LINE__); skip(4); break;
      case kQuorInt8:
      case kQuorDouble: need(8, kOp, __LINE__); skip(8); break;
      case kQuorString1:
      case kQuorString4: {
        int64_t length = readLength(head_type_);
        need(length, kOp, __LINE__);
        skip(static_cast<uint32_t>(length));
        break;
      }
      case kQuorMap:
      // Only the count is taken here. The elements are values with heads of their own, and the
      // following rounds of the loop skip them one by one.
      case kQuorList: readInt(0); break;
      case kQuorStructBegin:
        // depth_ counts the structs that readObject() has open and depth those met on this walk,
        // so one limit covers both.
        QUOR_CHECK(depth + depth_ < kMaxDepth, "depth <= kMaxDepth");
        ++depth;
        break;
      case kQuorStructEnd:
        if (--depth < 1) return;
        break;
      case kQuorZero: break;
      case kQuorSimpleList: {
        // The same layout as in readData(): an element type head, then the length, then raw bytes
        // without heads, which have to be skipped as a block.
        QUOR_CHECK(readHead(), "_cursor + length <= _streamSize");
        QUOR_CHECK(head_type_ == kQuorInt1 && head_tag_ == 0, "_headType == (0) && _headTag == 0");
        int64_t length = readInt(0);
        need(length, kOp, __LINE__);
        skip(static_cast<uint32_t>(length));
        break;
      }
      default: throw DribSerializableException(kOp, __LINE__, "0");
    }
  }
}

// The lead byte gives the number of bytes that follow, and each of those adds six bits: E2 82 AC
// builds 2, then 82, then 20AC in hex. Empty input is valid.
bool IsValidUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end is invalid: E2 82 alone leaves n - i at 2, which does not
    // exceed extra, also 2.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The smallest code point for each number of following bytes; below it the form is overlong,
    // as C0 80 is for 0. Surrogates and values above 10FFFF are refused as well. Entry 0 is not
    // reached, since single bytes were handled above.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace kravik
