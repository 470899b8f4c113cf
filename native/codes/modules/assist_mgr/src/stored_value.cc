/*
 * Converts between a profile's base64 text and the bytes or document it holds. Reading game 1 goes
 * decode, split, then inflate for a flag-1 payload; storing builds the flagged value, then encodes
 * its bytes. The split parts are not copies, so the decoded vector must outlive them.
 */
#include "stored_value.h"

#include <memory>

#include "base64.h"
#include "compress_utils.h"

namespace orbion_mac::modules::assist {

std::vector<std::uint8_t> DecodeClientConfig(const std::string& text, bool trim_trailing_zeros) {
  unsigned int size = 0;
  std::unique_ptr<unsigned char[]> bytes(base64Decode(text.c_str(), size, trim_trailing_zeros));
  return std::vector<std::uint8_t>(bytes.get(), bytes.get() + size);
}

std::string EncodeClientConfig(const std::uint8_t* data, std::size_t length) {
  return base64_encode(data, static_cast<unsigned int>(length));
}

HbdValueParts SplitHbdValue(const std::vector<std::uint8_t>& value) {
  HbdValueParts parts;
  if (value.empty()) return parts;
  if (value.size() < 2) {
    parts.kind = HbdPayloadKind::kUnreadable;
    return parts;
  }
  // Low byte first: bytes 01 00 give 1, while 00 01 give 256, which is unreadable.
  parts.flag = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
  parts.payload = value.data() + 2;
  parts.length = value.size() - 2;
  switch (parts.flag) {
    case 1:
      parts.kind = HbdPayloadKind::kDeflated;
      break;
    case 0:
      parts.kind = HbdPayloadKind::kPlain;
      break;
    default:
      parts.kind = HbdPayloadKind::kUnreadable;
      break;
  }
  return parts;
}

bool InflateHbdPayload(const std::uint8_t* data, std::size_t length, std::string* text) {
  if (data == nullptr || length == 0) return false;
  std::vector<unsigned char> out(kHbdInflateLimit, 0);
  // Goes in as the room in `out` and comes back as the bytes written.
  std::uint64_t produced = out.size();
  if (common::gzdecompress(data, length, out.data(), &produced) != 0) return false;
  text->assign(reinterpret_cast<const char*>(out.data()), produced);
  return true;
}

std::optional<HbdValue> BuildHbdValue(const std::string& document) {
  HbdValue value;
  // The buffer size enforces the limit: 51198 bytes of payload plus the 2 of the flag make 51200.
  std::vector<unsigned char> work(kHbdPayloadLimit, 0);
  std::uint64_t deflated = work.size();
  const auto* text = reinterpret_cast<const unsigned char*>(document.data());
  // Any non-zero result, a full output buffer included, means the deflated
  // document does not fit; the plain text may still.
  if (common::gzcompress(text, document.size(), work.data(), &deflated) == 0) {
    value.deflated = true;
    value.bytes = {1, 0};
    value.bytes.insert(value.bytes.end(), work.begin(), work.begin() + static_cast<std::ptrdiff_t>(deflated));
    return value;
  }
  // Data that does not compress grows a little when deflated, so 51198 such bytes overflow the
  // buffer above yet still fit as plain text.
  if (document.size() > kHbdPayloadLimit) return std::nullopt;
  value.bytes = {0, 0};
  value.bytes.insert(value.bytes.end(), text, text + document.size());
  return value;
}

}  // namespace orbion_mac::modules::assist
