#pragma once

// A small digest library: MD5 (RFC 1321), SHA-1 and SHA-256 (FIPS 180-4)
// over memory, SHA-1 over streams and files, and the per-part SHA-1 listing
// used when a file is uploaded in parts. Nothing is logged; an unreadable or
// empty source gives an empty text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>

namespace ZEN_LIB {

// A running SHA-1: whole 64-byte blocks go through zen_sha1_process_block,
// the last incomplete block is handed to zen_sha1_final.
struct sha1_ctx {
  uint64_t length = 0;       // bytes fed so far
  uint64_t unprocessed = 0;  // bytes of the last incomplete block
  uint32_t hash[5] = {};     // chaining words, host byte order
};

void zen_sha1_init(sha1_ctx* ctx);
void zen_sha1_process_block(uint32_t hash[5], const unsigned char* block);
void zen_md5_process_block(uint32_t state[4], const unsigned char* block);
// Finishes `ctx` whose last fed data was `msg` of `size` bytes: the final
// size % 64 bytes of it are the pending tail.
void zen_sha1_final(sha1_ctx* ctx, const unsigned char* msg, size_t size, unsigned char result[20]);
// The five chaining words as they lie in memory, as 40 lower-case hex digits.
std::string hexdigest(const sha1_ctx& ctx);

// Copies `length` bytes, pads the copy with zero bytes to a multiple of 4 and
// reverses the bytes of every 32-bit word in place; `to` needs room for the
// padding. Returns `to`.
void* swap_uint32_memcpy(void* to, const void* from, size_t length);

unsigned char* md5(const void* data, uint64_t length, unsigned char result[16]);
unsigned char* sha1(const void* data, uint64_t length, unsigned char result[20]);
// SHA-1 as 40 upper-case hex digits.
std::string sha1(const void* data, uint64_t length);

// SHA-1 of the stream's remaining bytes, upper-case; empty for a stream
// without bytes (not the digest of no bytes).
std::string GetSha1(std::istream& in);
// The narrow path is UTF-8; invalid UTF-8 throws std::range_error.
std::string GetFileSha1(const std::string& path);
std::string GetFileSha1(const std::wstring& path);

struct Sha1Part {
  uint64_t start = 0;
  uint32_t length = 0;
  std::string sha1;
};
using Sha1Progress = std::function<void(uint64_t total, uint64_t done)>;

// Cuts the whole stream (from its start) into parts of `part_size` bytes and
// records for each part the chaining state after it (lower-case hex); the
// last part gets the whole stream's digest, which is also returned in lower
// case. Empty text and untouched map for an empty stream or part size 0.
std::string GetSha1Parts(std::istream& in, uint32_t part_size, std::map<uint64_t, Sha1Part>& parts,
                         const Sha1Progress& progress);
std::string GetSha1Parts(const std::string& path, uint32_t part_size, std::map<uint64_t, Sha1Part>& parts,
                         const Sha1Progress& progress);

// Incremental SHA-256.
class SHA256 {
 public:
  static constexpr size_t kBlockSize = 64;
  static constexpr size_t kDigestSize = 32;

  void Init();
  void Update(const unsigned char* data, size_t length);
  void Final(unsigned char digest[kDigestSize]);
  // Runs the compression function over `count` consecutive 64-byte blocks.
  void Transform(const unsigned char* data, size_t count);

 private:
  uint64_t total_ = 0;
  uint32_t pending_ = 0;
  unsigned char block_[2 * kBlockSize] = {};
  uint32_t h_[8] = {};
};

// The 32 raw digest bytes of SHA-256 over the text (not hex).
std::string Sha256(const std::string& text);

}  // namespace ZEN_LIB
