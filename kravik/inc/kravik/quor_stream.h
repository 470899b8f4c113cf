#pragma once

// The reporter's tagged binary encoding: every value is a head (tag and type
// code) and a payload; numbers, lengths and counts are big-endian.
//
// The reader works on input from the network and from files that another
// program may have written: every length is checked against the input, no
// read passes its end, nesting is capped, and no space is reserved from a
// count read off the wire. Every failure, writing or reading, throws
// DribSerializableException; the struct boundary (quor_object.h) catches it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kravik {

using KRVData = std::vector<uint8_t>;

// Type codes of a head.
enum QuorType : uint8_t {
  kQuorInt1 = 0,
  kQuorInt2 = 1,
  kQuorInt4 = 2,
  kQuorInt8 = 3,
  kQuorFloat = 4,
  kQuorDouble = 5,
  kQuorString1 = 6,
  kQuorString4 = 7,
  kQuorMap = 8,
  kQuorList = 9,
  kQuorStructBegin = 10,
  kQuorStructEnd = 11,
  kQuorZero = 12,
  kQuorSimpleList = 13,
  kQuorNoHead = 14,  // what a reader holds before it has seen a head
};

class DribSerializableException : public std::runtime_error {
 public:
  // reason: "<operation>, <line>: assert(<condition>) fail!"
  DribSerializableException(const char* operation, long line, const std::string& condition);
  static constexpr const char* kName = "DribSerializableException";
  const char* name() const { return kName; }
  const std::string& condition() const { return condition_; }

 private:
  std::string condition_;
};

// A number as read: an integer of one of the widths, or a float or double.
struct KRVNumber {
  std::variant<int64_t, float, double> value;
  bool isInteger() const { return value.index() == 0; }
};

// Capacity rule of the writer: the capacity doubled until `needed` more bytes
// fit after `cursor`; nothing when that would pass the 32-bit range (or the
// capacity is 0).
std::optional<int32_t> QuorGrownCapacity(int32_t capacity, int32_t cursor, int32_t needed);

class KRVQuorObject;

class KRVQuorStream {
 public:
  int32_t streamSize() const { return size_; }
  int32_t cursor() const { return cursor_; }

 protected:
  int32_t size_ = 0;
  int32_t cursor_ = 0;
};

class KRVQuorOutputStreamV2 : public KRVQuorStream {
 public:
  KRVQuorOutputStreamV2();                           // 4096 bytes
  explicit KRVQuorOutputStreamV2(int32_t bufferSize);  // at least 1 byte
  static KRVQuorOutputStreamV2 streamWithCapability(int32_t capacity);  // capacity + 64

  // The bytes written so far.
  KRVData data() const;
  const uint8_t* bytes() const { return buffer_.get(); }

  void preventBufferOverflow(int32_t n);
  void writeTag(unsigned tag, uint8_t type);
  void writeInt1(uint8_t v);
  void writeInt2(uint16_t v);
  void writeInt4(uint32_t v);
  void writeInt8(uint64_t v);
  void writeBytes(const void* bytes, size_t count);
  // Replaces 4 bytes already written at `offset` (a length known only at the end).
  void overwriteInt4(int32_t offset, uint32_t v);

  void writeInt(int64_t value, unsigned tag);
  void writeFloat(float value, unsigned tag);
  void writeDouble(double value, unsigned tag);
  void writeNumber(const KRVNumber& number, unsigned tag);
  void writeString(const std::string& text, unsigned tag);
  void writeData(const uint8_t* bytes, size_t count, unsigned tag);
  void writeData(const KRVData& bytes, unsigned tag) { writeData(bytes.data(), bytes.size(), tag); }
  void writeObject(const KRVQuorObject& object, unsigned tag);
  // The head of a list or map and its count.
  void writeListHead(size_t count, unsigned tag);
  void writeMapHead(size_t count, unsigned tag);

 private:
  // malloc'ed, so that growing can use realloc (large buffers are moved by
  // remapping their pages instead of copying them).
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> buffer_;
};

class KRVQuorInputStreamV2 : public KRVQuorStream {
 public:
  // Deep enough for every struct of the reporter; a deeper input is refused.
  static constexpr int kMaxDepth = 64;

  // Reads `data` in place; the reader keeps it alive.
  explicit KRVQuorInputStreamV2(std::shared_ptr<const KRVData> data);
  static std::unique_ptr<KRVQuorInputStreamV2> streamWithData(std::shared_ptr<const KRVData> data);

  const KRVData& data() const { return *data_; }
  uint8_t headType() const { return head_type_; }
  unsigned headTag() const { return head_tag_; }
  void setHeadType(uint8_t type) { head_type_ = type; }
  bool atEnd() const { return cursor_ >= size_; }

  bool peakHead();
  bool readHead();
  int8_t readInt1();
  int16_t readInt2();
  int32_t readInt4();
  int64_t readInt8();
  float readFloat();
  double readDouble();
  KRVData readBytes(uint32_t n);
  void skip(uint32_t n);

  int64_t readInt(unsigned tag);
  float readFloat(unsigned tag);
  double readDouble(unsigned tag);
  std::optional<KRVNumber> readNumber(unsigned tag, bool required);
  std::optional<std::string> readString(unsigned tag, bool required);
  std::optional<KRVData> readData(unsigned tag, bool required);
  // The element count of a list (false: absent and not required).
  bool readListHead(unsigned tag, bool required, int64_t& count);
  bool readMapHead(unsigned tag, bool required, int64_t& count);
  // Reads a struct into `object` (its fields in tag order, then whatever
  // follows up to its end). False: absent and not required.
  bool readObject(unsigned tag, bool required, KRVQuorObject& object);

  // Nesting guard of lists, maps and structs.
  class Nest {
   public:
    explicit Nest(KRVQuorInputStreamV2& reader);
    ~Nest() { --reader_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    KRVQuorInputStreamV2& reader_;
  };

 private:
  // True when the head at the cursor has `tag`; otherwise absent (an error
  // when required).
  bool matchTag(unsigned tag, bool required, const char* operation);
  void need(int64_t length, const char* operation, long line);
  void skipToStructEnd();
  int64_t readLength(uint8_t type);

  std::shared_ptr<const KRVData> data_;
  const uint8_t* bytes_ = nullptr;
  uint8_t head_type_ = kQuorNoHead;
  unsigned head_tag_ = 0;
  int depth_ = 0;
};

// True when `bytes` hold well-formed UTF-8.
bool IsValidUtf8(const uint8_t* bytes, size_t count);

}  // namespace kravik
