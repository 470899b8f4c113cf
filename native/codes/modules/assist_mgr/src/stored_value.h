#pragma once

// The stored value of a game's assistant settings: the "client_config" text
// of its web profile, standard base64 of a binary value. Game 1 puts a
// 2-byte little-endian flag before its JSON document (1: raw deflate, 0:
// plain text); game 2 stores its JSON text as it is and game 26 its 38-byte
// record (mrt_qvr_convert.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbion_mac::modules::assist {

// The bytes of a stored text. Characters outside the base64 alphabet count
// as zero bits. With `trim_trailing_zeros` every zero byte at the end is
// dropped, as the client has always read the texts of games 1 and 2; the
// record of game 26 must be read whole, since its trailing zeros are
// switches that are off.
std::vector<std::uint8_t> DecodeClientConfig(const std::string& text, bool trim_trailing_zeros);
std::string EncodeClientConfig(const std::uint8_t* data, std::size_t length);
inline std::string EncodeClientConfig(const std::string& bytes) {
  return EncodeClientConfig(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// ---- Game 1 ----

// What a stored value holds at most, and so its payload (the value less
// its flag).
inline constexpr std::size_t kHbdValueLimit = 51200;
inline constexpr std::size_t kHbdPayloadLimit = kHbdValueLimit - 2;
// A deflated document is cut here when it is read back.
inline constexpr std::size_t kHbdInflateLimit = 511980;

enum class HbdPayloadKind {
  kNone,        // an empty value
  kDeflated,    // flag 1
  kPlain,       // flag 0
  kUnreadable,  // any other flag, or a value too short to hold one
};

struct HbdValueParts {
  HbdPayloadKind kind = HbdPayloadKind::kNone;
  std::uint16_t flag = 0;
  const std::uint8_t* payload = nullptr;  // points into the value
  std::size_t length = 0;
};

HbdValueParts SplitHbdValue(const std::vector<std::uint8_t>& value);

// The document of a flag-1 payload. Inflation ends without error at the end
// of the stream, of the input or at kHbdInflateLimit bytes of output. False,
// `text` untouched, for no input or data that is not raw deflate.
bool InflateHbdPayload(const std::uint8_t* data, std::size_t length, std::string* text);

struct HbdValue {
  std::vector<std::uint8_t> bytes;  // flag, then payload
  bool deflated = false;
};

// The value for a document: deflated when that fits the payload limit,
// else the plain text when that fits; nothing when neither does.
std::optional<HbdValue> BuildHbdValue(const std::string& document);

}  // namespace orbion_mac::modules::assist
