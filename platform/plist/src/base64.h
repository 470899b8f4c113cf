#pragma once

// Base64 as XML property lists hold data: the standard alphabet with '='
// padding, lines of any length, whitespace anywhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbion_platform::plist {

// `data` in base64, in lines of at most `line_length` characters, each
// line put after `indent` and ended by a newline.
std::string Base64Lines(const std::vector<std::uint8_t>& data, std::size_t line_length, std::string_view indent);
// The length of Base64Lines of `bytes` bytes with an indent of
// `indent_size`.
std::size_t Base64LinesSize(std::size_t bytes, std::size_t line_length, std::size_t indent_size);

// Decodes base64 text given in pieces (as an XML parser hands text over),
// appending the bytes to `out` as each group of four characters completes,
// so the text is never held whole. Space, tab, CR and LF are skipped; a
// final group may lack its padding.
class Base64Decoder {
 public:
  explicit Base64Decoder(std::vector<std::uint8_t>* out) : out_(out) {}

  // False at a character that is not base64, or one after the padding.
  bool Feed(std::string_view text);
  // False when the text ends inside a group that cannot stand alone (a
  // single character).
  bool Finish();

 private:
  void Flush(unsigned count);

  std::vector<std::uint8_t>* out_;
  std::uint32_t bits_ = 0;
  unsigned held_ = 0;  // characters of the current group
  bool padded_ = false;
};

}  // namespace orbion_platform::plist
