/*
 * Turns bytes into indented base64 lines and base64 text back into bytes. Encoding builds the
 * whole text first, then cuts it into lines. Decoding shifts sextets into an accumulator that
 * lasts between Feed calls, so a group may straddle two pieces; Finish must follow the last piece
 * to release an unpadded tail.
 */
#include "base64.h"

namespace orbion_platform::plist {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Lines(const std::vector<std::uint8_t>& data, std::size_t line_length, std::string_view indent) {
  std::string encoded;
  encoded.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = data.size() - i < 3 ? data.size() - i : 3;
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (n > 1) group |= std::uint32_t{data[i + 1]} << 8;
    if (n > 2) group |= data[i + 2];
    // n bytes yield n + 1 characters, the rest is '='. The single byte 0x4D makes group 0x4D0000,
    // sextets 19 and 16, so "TQ==".
    for (std::size_t k = 0; k < 4; ++k) encoded += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  std::string out;
  out.reserve(encoded.size() + (encoded.size() / line_length + 1) * (indent.size() + 1));
  for (std::size_t at = 0; at < encoded.size(); at += line_length) {
    out += indent;
    out.append(encoded, at, line_length);
    out += '\n';
  }
  return out;
}

std::size_t Base64LinesSize(std::size_t bytes, std::size_t line_length, std::size_t indent_size) {
  const std::size_t encoded = (bytes + 2) / 3 * 4;
  // Rounds up, as a short last line still gets its indent and newline; no bytes give 0.
  // line_length must not be 0.
  const std::size_t lines = (encoded + line_length - 1) / line_length;
  return encoded + lines * (indent_size + 1);
}

bool Base64Decoder::Feed(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding fills a group of two or three characters.
      if (held_ < 2 && !padded_) return false;
      // Flush clears held_, so Finish finds nothing left to write after padding.
      if (!padded_) Flush(held_);
      padded_ = true;
      continue;
    }
    const int sextet = SextetOf(c);
    if (sextet < 0 || padded_) return false;
    bits_ = bits_ << 6 | static_cast<std::uint32_t>(sextet);
    if (++held_ == 4) Flush(4);
  }
  return true;
}

bool Base64Decoder::Finish() {
  if (held_ == 1) return false;
  if (held_ > 1) Flush(held_);
  return true;
}

// Appends the bytes of a group of `count` characters (2 to 4).
void Base64Decoder::Flush(unsigned count) {
  // Aligns a short group to 24 bits: "TQ" holds 0x4D0, shifted by 12 to 0x4D0000, whose top byte
  // is 0x4D.
  const std::uint32_t group = bits_ << (6 * (4 - count));
  out_->push_back(static_cast<std::uint8_t>(group >> 16));
  if (count > 2) out_->push_back(static_cast<std::uint8_t>(group >> 8));
  if (count > 3) out_->push_back(static_cast<std::uint8_t>(group));
  bits_ = 0;
  held_ = 0;
}

}  // namespace orbion_platform::plist
