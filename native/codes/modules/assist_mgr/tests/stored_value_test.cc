/*
 * Checks the stored form of a client config from both ends: base64 text to bytes and back, and the
 * value inside those bytes, a two-byte little-endian flag followed by a plain or raw-deflated
 * payload. The fixed texts pin the exact bytes, while the building tests send documents through
 * BuildHbdValue and read them back with SplitHbdValue and InflateHbdPayload. Sizes at and just
 * past the limits show which form is chosen and when a document is refused.
 */
#include "stored_value.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace orbion_mac::modules::assist;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Bytes that deflate to a little more than their own count.
std::string RandomBytes(std::size_t size) {
  // The fixed seed and the standard's exact definition of mt19937 give the same bytes on every
  // run, so the size tests cannot vary.
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// ---- The stored text ----

TEST(ClientConfigText, TrailingZeroBytesAreKeptOnlyWhenAsked) {
  // The zero at index 1 must survive trimming, since only the run at the end may go: seven bytes
  // become five.
  const std::vector<std::uint8_t> record = {1, 0, 0xEF, 0xFE, 1, 0, 0};
  const std::string text = EncodeClientConfig(record.data(), record.size());
  EXPECT_EQ(text, "AQDv/gEAAA==");
  EXPECT_EQ(DecodeClientConfig(text, false), record);
  EXPECT_EQ(DecodeClientConfig(text, true), (std::vector<std::uint8_t>{1, 0, 0xEF, 0xFE, 1}));
  EXPECT_TRUE(DecodeClientConfig("", false).empty());
  EXPECT_TRUE(DecodeClientConfig("AAAA", true).empty());
}

// ---- Game 1: the flag and its payload ----

struct EnvelopeCase {
  const char* client_config;
  HbdPayloadKind kind;
  std::uint16_t flag;
  // The payload expected after trimming, so it can be shorter than what the text encodes.
  std::string payload;
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << '"' << c.client_config << '"'; }

class HbdEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(HbdEnvelope, FlagTellsHowThePayloadIsHeld) {
  const EnvelopeCase& c = GetParam();
  // Trimming is on here, which is why "AAA=" (two zero bytes) arrives as an empty value.
  const std::vector<std::uint8_t> value = DecodeClientConfig(c.client_config, true);
  const HbdValueParts parts = SplitHbdValue(value);
  EXPECT_EQ(parts.kind, c.kind);
  EXPECT_EQ(parts.flag, c.flag);
  // Built from pointer and length, as the payload is raw bytes with no terminator to rely on.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts.payload), parts.length), c.payload);
}

// The flag's low byte comes first: "AAF7fQ==" is 00 01 7B 7D, so the flag is 256, not 1. "AQ==" is
// one byte, too short for a flag, and reports flag 0 as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Values, HbdEnvelope,
    ::testing::Values(EnvelopeCase{"AAB7fQ==", HbdPayloadKind::kPlain, 0, "{}"},
                      // Raw deflate of "{}" whose last (zero) byte the decoder trims.
                      EnvelopeCase{"AQCrrgUA", HbdPayloadKind::kDeflated, 1, "\xab\xae\x05"},
                      EnvelopeCase{"AgB7fQ==", HbdPayloadKind::kUnreadable, 2, "{}"},
                      EnvelopeCase{"AAF7fQ==", HbdPayloadKind::kUnreadable, 256, "{}"},
                      EnvelopeCase{"", HbdPayloadKind::kNone, 0, ""},
                      EnvelopeCase{"AAA=", HbdPayloadKind::kNone, 0, ""},  // all zeros, trimmed away
                      EnvelopeCase{"AQ==", HbdPayloadKind::kUnreadable, 0, ""}));

TEST(HbdPayload, InflatesRawDeflateEvenWithoutItsLastByte) {
  for (const char* text : {"AQCrrgUA", "AQCrrgU="}) {
    const std::vector<std::uint8_t> value = DecodeClientConfig(text, false);
    std::string json;
    // The offset of 2 skips the flag. The payload is AB AE 05 00 for the first text and AB AE 05
    // for the second.
    ASSERT_TRUE(InflateHbdPayload(value.data() + 2, value.size() - 2, &json)) << text;
    EXPECT_EQ(json, "{}") << text;
  }
}

TEST(HbdPayload, RefusesWhatIsNotRawDeflate) {
  // The low three bits of 0xFF mark a final block of type 3, which deflate reserves.
  const std::uint8_t reserved_block[] = {0xFF, 0xFF};
  // Read as raw deflate, 0x78 opens a stored block whose length bytes 9C AB are not the complement
  // of AE 05, so decoding fails.
  const std::uint8_t zlib_stream[] = {0x78, 0x9C, 0xAB, 0xAE, 0x05, 0x00, 0x01, 0x78, 0x00, 0xFA};
  std::string json = "untouched";
  EXPECT_FALSE(InflateHbdPayload(reserved_block, sizeof(reserved_block), &json));
  EXPECT_FALSE(InflateHbdPayload(zlib_stream, sizeof(zlib_stream), &json));
  EXPECT_FALSE(InflateHbdPayload(reserved_block, 0, &json));
  EXPECT_FALSE(InflateHbdPayload(nullptr, 2, &json));
  // A refusal must leave the caller's string as it was.
  EXPECT_EQ(json, "untouched");
}

TEST(HbdPayload, LongDocumentIsCutAtTheInflateLimit) {
  // The document is 6 + 600000 + 2 = 600008 bytes. Going past the limit is not an error: inflating
  // succeeds and yields the leading part.
  const std::string document = "{\"a\":\"" + std::string(600000, 'x') + "\"}";
  std::optional<HbdValue> value = BuildHbdValue(document);
  ASSERT_TRUE(value);
  ASSERT_TRUE(value->deflated);
  std::string json;
  ASSERT_TRUE(InflateHbdPayload(value->bytes.data() + 2, value->bytes.size() - 2, &json));
  EXPECT_EQ(json, document.substr(0, kHbdInflateLimit));
}

// ---- Game 1: building the value ----

TEST(HbdValueBuilding, DeflatedWhenItFitsAndReadsBack) {
  // Plain, this document would not fit; deflated it does.
  const std::string document = "{\"a\":\"" + std::string(200000, 'y') + "\"}";
  std::optional<HbdValue> value = BuildHbdValue(document);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->deflated);
  // The limit covers the whole value, flag included.
  EXPECT_LE(value->bytes.size(), kHbdValueLimit);
  const HbdValueParts parts = SplitHbdValue(value->bytes);
  ASSERT_EQ(parts.kind, HbdPayloadKind::kDeflated);
  std::string json;
  ASSERT_TRUE(InflateHbdPayload(parts.payload, parts.length, &json));
  EXPECT_EQ(json, document);
}

TEST(HbdValueBuilding, PlainWhenOnlyThePlainTextFits) {
  // Random bytes grow when deflated, so at exactly the payload limit the deflated form is too long
  // and the plain one just fits, filling the value to its limit.
  const std::string document = RandomBytes(kHbdPayloadLimit);
  std::optional<HbdValue> value = BuildHbdValue(document);
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->deflated);
  ASSERT_EQ(value->bytes.size(), kHbdValueLimit);
  const HbdValueParts parts = SplitHbdValue(value->bytes);
  EXPECT_EQ(parts.kind, HbdPayloadKind::kPlain);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts.payload), parts.length), document);
}

TEST(HbdValueBuilding, RefusedWhenNeitherFits) {
  EXPECT_FALSE(BuildHbdValue(RandomBytes(kHbdPayloadLimit + 1)));
  EXPECT_FALSE(BuildHbdValue(RandomBytes(200000)));
}

TEST(HbdValueBuilding, StoredTextOfASmallDocument) {
  std::optional<HbdValue> value = BuildHbdValue("{}");
  ASSERT_TRUE(value);
  // Deflate wins whenever it fits, even if longer: "{}" takes 2 bytes plain and 4 deflated, yet
  // the flag is 1.
  EXPECT_EQ(EncodeClientConfig(value->bytes.data(), value->bytes.size()), "AQCrrgUA");
  // Decoded without trimming, because the built value ends in a zero byte that has to match.
  EXPECT_EQ(Text(DecodeClientConfig("AQCrrgUA", false)), Text(value->bytes));
}

}  // namespace
