#pragma once

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) in two interfaces
// that live side by side: one on standard strings and one on heap arrays.
// Arrays returned by the second belong to the caller (release with
// delete[]). Decoding never fails: the string decoder stops at the first
// character outside the alphabet, the array decoder counts it as zero.

#include <string>

std::string base64_encode(unsigned char const* bytes, unsigned int length);
std::string base64_decode(std::string const& text);

// Null for a null input.
char* base64Encode(char const* bytes, unsigned int length);
// `text` must not be null. With `trim_trailing_zeros` every zero byte at the
// end of the result is dropped.
unsigned char* base64Decode(char const* text, unsigned int& result_size, bool trim_trailing_zeros = true);

// A new copy of a NUL-terminated text; null for null.
char* strDup(char const* text);
// A new zero-filled array of the text's length plus one; null for null.
char* strDupSize(char const* text);
