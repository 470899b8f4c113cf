// The tagged encoding: the format's byte examples both ways, and a reader
// that refuses damaged input without reading past it.
#include "kravik/quor_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kravik/quor_object.h"
#include "peer/sample_structs.h"

namespace kravik {
namespace {

using test_peer::Bytes;

// Puts the bytes under shared ownership, the form in which the reader's constructor takes its
// input.
std::shared_ptr<const KRVData> Shared(KRVData d) { return std::make_shared<const KRVData>(std::move(d)); }

// Starts a new writer for every call, so an expectation sees only the bytes of its own write.
KRVData Written(const std::function<void(KRVQuorOutputStreamV2&)>& write) {
  KRVQuorOutputStreamV2 w;
  write(w);
  return w.data();
}

// A head is one byte while the tag is below 15: tag in the high four bits, type in the low four,
// so tag 14 with type 6 gives 0xE6. From 15 on the high half holds 15 and the tag follows in a
// byte of its own, which makes tag 15 come out as 0xF6 0x0F.
TEST(QuorStream, HeadsBothWays) {
  struct Case {
    unsigned tag;
    uint8_t type;
    KRVData bytes;
  } cases[] = {
      {14, kQuorString1, Bytes({0xE6})},
      {15, kQuorString1, Bytes({0xF6, 0x0F})},
      {23, kQuorInt1, Bytes({0xF0, 0x17})},
      {0, kQuorStructEnd, Bytes({0x0B})},
      {255, kQuorZero, Bytes({0xFC, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(Written([&](auto& w) { w.writeTag(c.tag, c.type); }), c.bytes);
    KRVQuorInputStreamV2 r(Shared(c.bytes));
    ASSERT_TRUE(r.readHead());
    EXPECT_EQ(r.headTag(), c.tag);
    EXPECT_EQ(r.headType(), c.type);
    // Fails if the reader leaves the second byte of a long head behind.
    EXPECT_TRUE(r.atEnd());
  }
}

// The values sit at the limits where the width changes: 127 takes one byte after the head, 128
// takes two (0x00 0x80), with the high byte first and negatives in two's complement. Zero has no
// payload at all, so under tag 1 it is the single head 0x1C.
TEST(QuorStream, IntegersInTheirSmallestFormBothWays) {
  struct Case {
    int64_t value;
    KRVData bytes;
  } cases[] = {
      {0, Bytes({0x1C})},
      {127, Bytes({0x10, 0x7F})},
      {-128, Bytes({0x10, 0x80})},
      {128, Bytes({0x11, 0x00, 0x80})},
      {-129, Bytes({0x11, 0xFF, 0x7F})},
      {32768, Bytes({0x12, 0x00, 0x00, 0x80, 0x00})},
      {2147483647, Bytes({0x12, 0x7F, 0xFF, 0xFF, 0xFF})},
      {2147483648, Bytes({0x13, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00})},
      {std::numeric_limits<int64_t>::min(), Bytes({0x13, 0x80, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Written([&](auto& w) { w.writeInt(c.value, 1); }), c.bytes);
    KRVQuorInputStreamV2 r(Shared(c.bytes));
    EXPECT_EQ(r.readInt(1), c.value);
    // The first reader has already consumed the value, so the second way of reading needs a reader
    // of its own.
    KRVQuorInputStreamV2 again(Shared(c.bytes));
    std::optional<KRVNumber> n = again.readNumber(1, true);
    ASSERT_TRUE(n && n->isInteger());
    EXPECT_EQ(std::get<int64_t>(n->value), c.value);
  }
}

// Unlike an integer, a zero float keeps its full four bytes after the head instead of turning into
// the zero type.
TEST(QuorStream, FloatsAlwaysWrittenWithoutZeroShortcut) {
  EXPECT_EQ(Written([](auto& w) { w.writeFloat(0.0f, 2); }), Bytes({0x24, 0, 0, 0, 0}));
  EXPECT_EQ(Written([](auto& w) { w.writeDouble(1.0, 2); }), Bytes({0x25, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  KRVQuorInputStreamV2 r(Shared(Bytes({0x25, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(r.readDouble(2), 1.0);
}

// 255 is the longest text whose length fits one byte (type 6). One character more switches to type
// 7 with a four-byte length, 0x00 0x00 0x01 0x00 for 256.
TEST(QuorStream, TextBytesListsAndStructsBothWays) {
  std::string t255(255, 'a'), t256(256, 'b');
  KRVData short_text = Bytes({0x06, 0xFF});
  short_text.insert(short_text.end(), t255.begin(), t255.end());
  KRVData long_text = Bytes({0x07, 0x00, 0x00, 0x01, 0x00});
  long_text.insert(long_text.end(), t256.begin(), t256.end());
  EXPECT_EQ(Written([&](auto& w) { w.writeString(t255, 0); }), short_text);
  EXPECT_EQ(Written([&](auto& w) { w.writeString(t256, 0); }), long_text);
  EXPECT_EQ(KRVQuorInputStreamV2(Shared(short_text)).readString(0, true), t255);
  EXPECT_EQ(KRVQuorInputStreamV2(Shared(long_text)).readString(0, true), t256);

  // Tag 7 with type 13, then an inner head 0x00, then the length as an ordinary integer under tag
  // 0, here the zero form 0x0C.
  KRVData empty_bytes = Bytes({0x7D, 0x00, 0x0C});
  EXPECT_EQ(Written([](auto& w) { w.writeData(KRVData(), 7); }), empty_bytes);
  EXPECT_EQ(KRVQuorInputStreamV2(Shared(empty_bytes)).readData(7, true), KRVData());

  KRVData empty_list = Bytes({0x39, 0x0C});
  EXPECT_EQ(Written([](auto& w) { QuorCodec<std::vector<std::string>>::write(w, {}, 3, true); }), empty_list);
  // Starts non-empty, so the test fails if reading an empty list leaves the old elements in place.
  std::vector<std::string> list{"x"};
  KRVQuorInputStreamV2 lr(Shared(empty_list));
  EXPECT_TRUE(QuorCodec<std::vector<std::string>>::read(lr, list, 3, true));
  EXPECT_TRUE(list.empty());
}

// A struct whose packing writes nothing, and one that counts its unpacks.
struct Probe : KRVQuorObject {
  void pack(KRVQuorOutputStreamV2&) const override {}
  void unpack(KRVQuorInputStreamV2& r) override {
    ++unpacks;
    // Only tag 0 is read here, so whatever else a struct holds is left for readObject to skip.
    QuorCodec<int32_t>::read(r, value, 0, false);
  }
  int unpacks = 0;
  int32_t value = 0;
};

// When the end head directly follows the begin head, readObject reports success without calling
// unpack, and still consumes both bytes.
TEST(QuorStream, EmptyStructReadsWithoutAskingTheStruct) {
  Probe p;
  KRVData bytes = Written([&](auto& w) { w.writeObject(p, 4); });
  EXPECT_EQ(bytes, Bytes({0x4A, 0x0B}));
  KRVQuorInputStreamV2 r(Shared(bytes));
  Probe out;
  EXPECT_TRUE(r.readObject(4, true, out));
  EXPECT_EQ(out.unpacks, 0);
  EXPECT_TRUE(r.atEnd());
}

TEST(QuorStream, UnknownFieldsAfterAStructsOwnAreSkippedToItsEnd) {
  // struct tag 1 { 0: 5, 1: nested struct {0: "x", 1: list [1, 2]}, 2: map {"k": 1.5}, 3: bytes, 4: text7 }
  KRVQuorOutputStreamV2 w;
  w.writeTag(1, kQuorStructBegin);
  w.writeInt(5, 0);
  // The nested struct has an end head of its own. If the skip took that one for the outer end, the
  // next head would be the map under tag 2 and the read of 9 below would fail.
  w.writeTag(1, kQuorStructBegin);
  w.writeString("x", 0);
  w.writeListHead(2, 1);
  w.writeInt(1, 0);
  w.writeInt(2, 0);
  w.writeTag(0, kQuorStructEnd);
  w.writeMapHead(1, 2);
  w.writeString("k", 0);
  w.writeDouble(1.5, 1);
  w.writeData(Bytes({1, 2, 3}), 3);
  // Built by hand, because writeString would choose the one-byte length for a text this short and
  // the long form would go unskipped.
  w.writeTag(4, kQuorString4);
  w.writeInt4(2);
  w.writeBytes("ab", 2);
  w.writeFloat(1.0f, 5);
  // 70000 needs the four-byte form and 1 << 40 the eight-byte form, so the skip has to know both
  // widths.
  w.writeInt(70000, 6);
  w.writeInt(1LL << 40, 7);
  w.writeTag(0, kQuorStructEnd);
  w.writeInt(9, 2);  // the next field after the struct
  KRVQuorInputStreamV2 r(Shared(w.data()));
  Probe p;
  ASSERT_TRUE(r.readObject(1, true, p));
  EXPECT_EQ(p.value, 5);
  EXPECT_EQ(r.readInt(2), 9);
  EXPECT_TRUE(r.atEnd());
}

TEST(QuorStream, AFieldWithAnotherTagIsAbsentOrAnErrorWhenRequired) {
  // This is the integer 5 under tag 2. A read of tag 1 sees a different head and leaves the cursor
  // before it, even when it throws, so a later read can still match that field.
  KRVQuorInputStreamV2 r(Shared(Bytes({0x20, 0x05})));
  EXPECT_FALSE(r.readNumber(1, false).has_value());
  EXPECT_EQ(r.cursor(), 0);
  EXPECT_FALSE(r.readString(1, false).has_value());
  EXPECT_THROW(r.readNumber(1, true), DribSerializableException);
  EXPECT_EQ(r.cursor(), 0);
  // readInt consumes the head before it checks the tag.
  EXPECT_THROW(r.readInt(1), DribSerializableException);
  EXPECT_EQ(r.cursor(), 1);
}

TEST(QuorStream, TheErrorCarriesItsNameAndCondition) {
  // The text claims 5 bytes but one is left: after head and length the cursor is at 2, and 2 + 5
  // is more than the stream's 3. The condition's wording is part of what is checked, so changing
  // it in the reader breaks this test.
  KRVQuorInputStreamV2 r(Shared(Bytes({0x06, 0x05, 'a'})));
  try {
    r.readString(0, true);
    FAIL() << "no exception";
  } catch (const DribSerializableException& e) {
    EXPECT_STREQ(e.name(), "DribSerializableException");
    EXPECT_EQ(e.condition(), "_cursor + length <= _streamSize");
    EXPECT_NE(std::string(e.what()).find("assert(_cursor + length <= _streamSize) fail!"), std::string::npos);
  }
}

TEST(QuorStream, InvalidUtf8ReadsAsEmptyText) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one.
  KRVQuorInputStreamV2 r(Shared(Bytes({0x06, 0x02, 0xC3, 0x28, 0x1C})));
  EXPECT_EQ(r.readString(0, true), "");
  EXPECT_EQ(r.readInt(1), 0);  // and the reader went on past the text
}

// Damaged input of every kind: each is refused with the encoding's error,
// none reads past its end (AddressSanitizer watches the reads).
TEST(QuorStream, DamagedInputIsRefusedWithinItsBounds) {
  struct Case {
    const char* what;
    KRVData bytes;
    std::function<void(KRVQuorInputStreamV2&)> read;
  };
  auto readText = [](KRVQuorInputStreamV2& r) { r.readString(0, true); };
  auto readList = [](KRVQuorInputStreamV2& r) {
    std::vector<std::string> l;
    QuorCodec<std::vector<std::string>>::read(r, l, 0, true);
  };
  auto readStruct = [](KRVQuorInputStreamV2& r) {
    Probe p;
    r.readObject(0, true, p);
  };
  // Ends match begins, 201 of each, so the input is well formed and its depth alone is the ground
  // for refusal.
  KRVData deep = Bytes({0x0A});
  for (int i = 0; i < 200; ++i) deep.push_back(0x1A);
  for (int i = 0; i < 201; ++i) deep.push_back(0x0B);
  // Negative lengths need a check of their own: 0xFFFFFFFE is -2, and with the cursor at 5 the sum
  // 3 would pass a plain comparison with the stream's size. The list and map cases claim
  // 2147483647 entries with nothing behind the count.
  Case cases[] = {
      {"cut two-byte head", Bytes({0xF6}), readText},
      {"short text past the end", Bytes({0x06, 0x03, 'a'}), readText},
      {"long text past the end", Bytes({0x07, 0x00, 0x00, 0x00, 0x09, 'a'}), readText},
      {"negative long text", Bytes({0x07, 0xFF, 0xFF, 0xFF, 0xFE, 'a'}), readText},
      {"cut length", Bytes({0x07, 0x00}), readText},
      {"bytes with a negative length", Bytes({0x0D, 0x00, 0x10, 0xFF}), [](auto& r) { r.readData(0, true); }},
      {"bytes past the end", Bytes({0x0D, 0x00, 0x10, 0x7F, 1}), [](auto& r) { r.readData(0, true); }},
      {"bytes without inner head", Bytes({0x0D, 0x1C}), [](auto& r) { r.readData(0, true); }},
      {"list count beyond the input", Bytes({0x09, 0x02, 0x7F, 0xFF, 0xFF, 0xFF}), readList},
      {"map count beyond the input", Bytes({0x08, 0x02, 0x7F, 0xFF, 0xFF, 0xFF}),
       [](auto& r) {
         std::map<std::string, std::string> m;
         QuorCodec<std::map<std::string, std::string>>::read(r, m, 0, true);
       }},
      {"struct without end", Bytes({0x0A, 0x00, 0x05}), readStruct},
      {"struct skip at end of input", Bytes({0x0A, 0x00, 0x05, 0x1C, 0x2C}), readStruct},
      {"struct skip of a negative text", Bytes({0x0A, 0x17, 0x80, 0, 0, 0, 0x0B}), readStruct},
      {"struct skip of a type above 13", Bytes({0x0A, 0x1E, 0x0B}), readStruct},
      {"nesting beyond the cap", deep, readStruct},
      {"number of type 6", Bytes({0x06, 0x00}), [](auto& r) { r.readNumber(0, true); }},
      {"fixed width past the end", Bytes({0x03, 0x00, 0x01}), [](auto& r) { r.readNumber(0, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KRVQuorInputStreamV2 r(Shared(c.bytes));
    EXPECT_THROW(c.read(r), DribSerializableException);
    // A refused read must not leave the cursor beyond the end either.
    EXPECT_LE(r.cursor(), r.streamSize());
  }
}

// The capacity doubles until cursor plus needed fits: 64 + 200 = 264 goes through 128 and 256 to
// 512, while an exact fit of 64 stays at 64. A capacity of 0 can never grow by doubling, so it
// gives no value.
TEST(QuorStream, WriterCapacityDoublesAndStopsAtThe32BitRange) {
  struct Case {
    int32_t capacity, cursor, needed;
    std::optional<int32_t> grown;
  } cases[] = {
      {64, 0, 64, 64},
      {64, 60, 8, 128},
      {64, 64, 200, 512},
      {1 << 30, (1 << 30) - 1, 2, std::nullopt},  // doubling would pass 2^31 - 1
      {0, 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(QuorGrownCapacity(c.capacity, c.cursor, c.needed), c.grown);
  }
  // A request for 0 still yields 64 bytes, since doubling needs a start above zero.
  KRVQuorOutputStreamV2 w = KRVQuorOutputStreamV2::streamWithCapability(0);
  EXPECT_EQ(w.streamSize(), 64);
  std::string text(100, 'z');
  w.writeString(text, 0);
  EXPECT_EQ(w.streamSize(), 128);
  // One head byte, one length byte and 100 characters; 102 is past 64, hence the single doubling
  // to 128.
  EXPECT_EQ(w.cursor(), 102);
}

}  // namespace
}  // namespace kravik
