// The frame rules: lengths, the header, and reading frames back from a
// stream however its reads cut it.
#include "frame_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orbion_mac::modules {
namespace {

// Builds the four length bytes by hand, highest first, so the reader is checked against bytes that
// EncodeFrame had no part in. Each cast keeps the low eight bits: 258 gives 00 00 01 02. The
// parameter is unsigned so that a case can also write lengths that are negative as an int32_t. The
// braces make a string of exactly four chars, zero bytes included.
std::string Header(uint32_t length) {
  return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                     static_cast<char>(length)};
}

std::string Frame(const std::string& payload) { return Header(static_cast<uint32_t>(payload.size())) + payload; }

// Cuts `bytes` into pieces of `piece` bytes (the last one shorter).
std::vector<std::string> Pieces(const std::string& bytes, std::size_t piece) {
  std::vector<std::string> pieces;
  // substr stops at the end of the string, so the last piece needs no special case: 18 bytes cut
  // by 7 give 7, 7 and 4. A `piece` of zero would never advance `i`.
  for (std::size_t i = 0; i < bytes.size(); i += piece) pieces.push_back(bytes.substr(i, piece));
  return pieces;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> reads;     // what each read of the stream brought
  std::vector<std::string> payloads;  // the frames expected, in order
  // Rows that leave this out expect the stream to stay good, even when it stops inside a frame.
  bool ends_bad = false;              // a refused length ends the stream
};

std::vector<StreamCase> StreamCases() {
  const std::string a = "first envelope";
  const std::string b(70000, 'b');  // larger than one read of the socket
  const std::string c = "x";
  std::string burst;
  std::vector<std::string> burst_payloads;
  for (int i = 0; i < 100; ++i) {
    burst_payloads.push_back("frame " + std::to_string(i));
    burst += Frame(burst_payloads.back());
  }
  // An unfinished frame at the end is no error: after Header(5) only "ab" arrives, so just the
  // first payload is expected. In the last row the frame behind the zero length must not come out,
  // though it is well formed.
  return {
      {"one frame in one read", {Frame(a)}, {a}},
      {"several frames in one read", {Frame(a) + Frame(b) + Frame(c)}, {a, b, c}},
      {"a burst of a hundred frames", {burst}, burst_payloads},
      {"a frame byte by byte", Pieces(Frame(a), 1), {a}},
      {"the header split across reads", {Header(1).substr(0, 3), Header(1).substr(3) + c}, {c}},
      {"a large frame in many pieces", Pieces(Frame(b), 4096), {b}},
      {"reads cutting through three frames", Pieces(Frame(a) + Frame(b) + Frame(c), 7), {a, b, c}},
      {"a frame and the start of the next", {Frame(a) + Header(5) + "ab"}, {a}},
      {"zero length", {Header(0) + "abc"}, {}, true},
      {"length with the top bit set", {Header(0x80000000u) + "abc"}, {}, true},
      {"length -1", {Header(0xffffffffu)}, {}, true},
      {"length above the bound", {Header(static_cast<uint32_t>(kMaxFrameLength) + 1)}, {}, true},
      {"a good frame, then a zero length", {Frame(a) + Header(0) + Frame(c)}, {a}, true},
  };
}

TEST(FrameReaderTest, ReadsFramesHoweverTheStreamIsCut) {
  for (const StreamCase& test : StreamCases()) {
    SCOPED_TRACE(test.name);
    // A new reader for each case, because a refused length is final and would spoil the cases
    // after it.
    FrameReader reader;
    std::vector<std::string> got;
    bool bad = false;
    std::vector<char> payload;
    for (const std::string& read : test.reads) {
      reader.Append(read.data(), read.size());
      // One read may complete several frames or none, so Next is called until it asks for more.
      // The breaks leave only this inner loop, which is why `bad` is tested again below it.
      for (;;) {
        FrameReader::Result result = reader.Next(&payload);
        if (result == FrameReader::Result::kNeedMore) break;
        if (result == FrameReader::Result::kBadLength) {
          bad = true;
          break;
        }
        got.emplace_back(payload.begin(), payload.end());
      }
      if (bad) break;
    }
    EXPECT_EQ(got, test.payloads);
    EXPECT_EQ(bad, test.ends_bad);
    if (bad) {
      // Refused for good, and nothing of the stream is kept.
      EXPECT_EQ(reader.Next(&payload), FrameReader::Result::kBadLength);
      EXPECT_EQ(reader.buffered(), 0u);
    }
  }
}

TEST(FrameReaderTest, RefusedLengthIsReported) {
  FrameReader reader;
  // These four bytes are -2 when taken as a signed 32-bit number, and the reader reports them in
  // that form.
  std::string bytes = Header(0xfffffffeu);
  reader.Append(bytes.data(), bytes.size());
  std::vector<char> payload;
  ASSERT_EQ(reader.Next(&payload), FrameReader::Result::kBadLength);
  EXPECT_EQ(reader.bad_length(), -2);
}

TEST(FrameReaderTest, LargestFrameIsAccepted) {
  FrameReader reader;
  std::string payload(static_cast<std::size_t>(kMaxFrameLength), 'm');
  std::string frame = Frame(payload);
  // Next is not called between the pieces, so the reader has to hold the whole frame and its
  // header at once.
  for (const std::string& piece : Pieces(frame, 65536)) reader.Append(piece.data(), piece.size());
  std::vector<char> got;
  ASSERT_EQ(reader.Next(&got), FrameReader::Result::kFrame);
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(FrameReaderTest, LengthRules) {
  // The lengths are 64-bit so that the bound plus one cannot overflow and a value such as 1 << 40
  // reaches the check uncut.
  struct {
    int64_t length;
    bool valid;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {4096, true}, {kMaxFrameLength, true},
               {int64_t{kMaxFrameLength} + 1, false}, {2147483647, false}, {int64_t{1} << 40, false}};
  for (const auto& test : cases) {
    EXPECT_EQ(IsValidFrameLength(test.length), test.valid) << test.length;
  }
}

TEST(FrameReaderTest, EncodedHeaderIsBigEndian) {
  struct {
    std::string payload;
    std::string header;
  } cases[] = {{"a", std::string("\x00\x00\x00\x01", 4)},
               {std::string(258, 'p'), std::string("\x00\x00\x01\x02", 4)},
               {std::string(0x010203, 'q'), std::string("\x00\x01\x02\x03", 4)}};
  for (const auto& test : cases) {
    std::vector<char> frame = EncodeFrame(test.payload.data(), static_cast<int32_t>(test.payload.size()));
    ASSERT_EQ(frame.size(), test.payload.size() + kFrameHeaderSize);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 4), test.header);
    EXPECT_EQ(std::string(frame.begin() + 4, frame.end()), test.payload);
    EXPECT_EQ(DecodeFrameLength(reinterpret_cast<const unsigned char*>(frame.data())),
              static_cast<int32_t>(test.payload.size()));
  }
}

}  // namespace
}  // namespace orbion_mac::modules
