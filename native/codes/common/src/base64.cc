/*
 * Converts bytes to padded Base64 text and back, with one alphabet serving both directions. The
 * two encoders share one template that emits characters through a callback, so they differ only in
 * where the text is stored. The decoders differ in strictness: the std::string one stops at the
 * first character outside the alphabet, while the pointer one decodes whole groups of four and
 * reads such characters as zero bits. Functions returning a raw pointer allocate with new[], and
 * the caller owns the array.
 */
#include "base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies above the 6-bit values 0 to 63, so it cannot be mistaken for a decoded digit.
constexpr unsigned char kInvalid = 0x80;

// Built at compile time, so concurrent first decodes cannot race on it.
constexpr std::array<unsigned char, 256> MakeDecodeTable() {
  std::array<unsigned char, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  // Padding contributes zero bits in base64Decode; IsBase64Char therefore has to exclude '=' by
  // name.
  table[static_cast<unsigned char>('=')] = 0;
  return table;
}
constexpr std::array<unsigned char, 256> kDecodeTable = MakeDecodeTable();

bool IsBase64Char(unsigned char c) { return c != '=' && kDecodeTable[c] != kInvalid; }

// Appends the 4-character groups for `length` bytes.
template <typename Out>
void Encode(const unsigned char* p, unsigned int length, Out&& out) {
  unsigned int i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and so "TWFu".
    unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8) | p[i + 2];
    out(kAlphabet[v >> 18]);
    out(kAlphabet[(v >> 12) & 63]);
    out(kAlphabet[(v >> 6) & 63]);
    out(kAlphabet[v & 63]);
  }
  unsigned rest = length - i;
  if (rest == 0) return;
  unsigned v = unsigned{p[i]} << 16;
  if (rest == 2) v |= unsigned{p[i + 1]} << 8;
  out(kAlphabet[v >> 18]);
  out(kAlphabet[(v >> 12) & 63]);
  // One leftover byte gives two characters and "==" ("M" becomes "TQ=="); two give three and "="
  // ("Ma" becomes "TWE=").
  out(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  out('=');
}

}  // namespace

std::string base64_encode(unsigned char const* bytes, unsigned int length) {
  std::string out;
  if (bytes == nullptr || length == 0) return out;
  out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
  Encode(bytes, length, [&](char c) { out.push_back(c); });
  return out;
}

std::string base64_decode(std::string const& text) {
  std::string out;
  unsigned char group[4];
  int n = 0;
  for (unsigned char c : text) {
    if (!IsBase64Char(c)) break;
    group[n++] = kDecodeTable[c];
    if (n == 4) {
      out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
      out.push_back(static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
      out.push_back(static_cast<char>(((group[2] & 0x03) << 6) | group[3]));
      n = 0;
    }
  }
  // A partial group of two characters yields one byte and of three yields two; a single one holds
  // just 6 bits and is dropped.
  if (n >= 2) out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
  if (n == 3) out.push_back(static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
  return out;
}

char* base64Encode(char const* bytes, unsigned int length) {
  if (bytes == nullptr) return nullptr;
  size_t size = (static_cast<size_t>(length) + 2) / 3 * 4;
  char* out = new char[size + 1];
  size_t at = 0;
  Encode(reinterpret_cast<const unsigned char*>(bytes), length, [&](char c) { out[at++] = c; });
  out[at] = '\0';
  return out;
}

// The text must not be null. Characters after the last whole group of four are ignored.
unsigned char* base64Decode(char const* text, unsigned int& result_size, bool trim_trailing_zeros) {
  size_t length = std::strlen(text);
  size_t padding = 0;
  if (length >= 2) {
    while (padding < length - 1 && text[length - 1 - padding] == '=') ++padding;
  }
  size_t groups = length / 4;
  unsigned char* out = new unsigned char[groups * 3 + 1];
  size_t at = 0;
  for (size_t g = 0; g < groups; ++g) {
    unsigned char v[4];
    for (int k = 0; k < 4; ++k) {
      unsigned char d = kDecodeTable[static_cast<unsigned char>(text[g * 4 + k])];
      v[k] = d == kInvalid ? 0 : d;
    }
    out[at++] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    out[at++] = static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2));
    out[at++] = static_cast<unsigned char>((v[2] << 6) | v[3]);
  }
  // "TQ==" has one group and two padding characters, so 3 - 2 leaves one byte.
  size_t size = groups * 3 > padding ? groups * 3 - padding : 0;
  // Trimming also removes zero bytes that belonged to the encoded data.
  if (trim_trailing_zeros) {
    while (size > 0 && out[size - 1] == 0) --size;
  }
  // An empty result is still a non-null array; no terminator is added, so result_size alone gives
  // the length.
  unsigned char* result = new unsigned char[size > 0 ? size : 1];
  std::memcpy(result, out, size);
  delete[] out;
  result_size = static_cast<unsigned int>(size);
  return result;
}

char* strDup(char const* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Returns a zero-filled buffer as large as a copy would need, without the text itself.
char* strDupSize(char const* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memset(copy, 0, n + 1);
  return copy;
}
