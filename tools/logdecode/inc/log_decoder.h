#pragma once

// Reading the client's log files with the log reader's private key.
//
// An enciphered file is a 150-byte header, then 8-byte TEA blocks whose plain
// bytes form a zlib stream (sync-flushed after every line, never finished),
// optionally segment breaks (closing record + the same header again + a new
// zlib stream) and, after an orderly shut-down, a closing record. A file
// without the header's magic is a plain text log and is returned as it is.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace logdecode {

using PrivateKey = std::array<uint8_t, 32>;

struct DecodeResult {
  bool ok = false;
  // The log's lines. For an enciphered file the leading byte-order-mark line
  // is left out and only whole lines are kept. On failure: the whole lines
  // decoded before the fault.
  std::string text;
  std::string error;  // why decoding stopped, when !ok
  bool enciphered = false;
  int segments = 0;     // zlib streams in the file (1 + segment breaks)
  bool closed = false;  // ends with a closing record (orderly shut-down)
};

DecodeResult DecodeLog(std::string_view file, const PrivateKey& key);

// Reads a secp256k1 private key from its text: 64 hex digits (white space
// ignored) or a PEM private key file as openssl writes it.
bool ParsePrivateKey(std::string_view text, PrivateKey* key, std::string* error);

// TEA with 16 cycles, inverse of the writer's encipherment.
void TeaDecrypt(uint32_t* v, const uint32_t* k);

}  // namespace logdecode
