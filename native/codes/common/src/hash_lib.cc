/*
 * Computes SHA-1, MD5 and SHA-256 over memory, and SHA-1 over streams and files, as a whole or
 * with a record for each part. The block functions update a chaining state 64 bytes at a time;
 * callers feed them whole blocks in message order, then pad the remaining tail with the message's
 * bit length. Stream input goes through a feeder that carries incomplete blocks between reads,
 * while SHA-256 keeps its own pending block between Init, Update and Final. Paths are checked as
 * UTF-8 before a file is opened.
 */
#include "hash_lib.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "hex_digits.h"

namespace ZEN_LIB {
namespace {

constexpr size_t kBlock = 64;

// `n` must lie between 1 and 31 here and in Rotr: a shift by 32, which 0 would cause, is undefined
// for a 32-bit value.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit. Bytes 01 02 03 04 load as 0x01020304 here and as 0x04030201 in
// LoadLe32, whatever the host's byte order.
inline uint32_t LoadBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint32_t LoadLe32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void StoreBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void StoreLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void StoreBe64(unsigned char* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}
inline void StoreLe64(unsigned char* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Pads the tail (fewer than 64 bytes) with 0x80, zeros and the bit length,
// and runs the block function over the one or two blocks that makes.
template <typename BlockFn>
void FinishTail(const unsigned char* tail, size_t tail_len, uint64_t total_bytes, bool big_endian_length,
                BlockFn&& block_fn) {
  // Room for two blocks, zeroed up front, so the padding between the 0x80 byte and the length
  // needs no further writing.
  unsigned char buf[2 * kBlock] = {};
  // An empty message may come as a null pointer, which memcpy must not see.
  if (tail_len > 0) std::memcpy(buf, tail, tail_len);
  buf[tail_len] = 0x80;
  // The tail needs nine more bytes: the 0x80 marker and an eight-byte length. A tail of 55 bytes
  // just fills one block (55 + 9 = 64); one of 56 spills into a second, and the length then sits
  // at offset 120.
  size_t blocks = (tail_len + 1 + 8 <= kBlock) ? 1 : 2;
  unsigned char* len_at = buf + blocks * kBlock - 8;
  if (big_endian_length) {
    // The length covers the whole message, not just the tail, and counts bits. For a three-byte
    // message it is 24, which lands in byte 63 here and in byte 56 in the little-endian form MD5
    // uses.
    StoreBe64(len_at, total_bytes * 8);
  } else {
    StoreLe64(len_at, total_bytes * 8);
  }
  for (size_t i = 0; i < blocks; ++i) block_fn(buf + i * kBlock);
}

constexpr uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

void Sha1Digest(const uint32_t hash[5], unsigned char result[20]) {
  for (int i = 0; i < 5; ++i) StoreBe32(result + 4 * i, hash[i]);
}

// Feeds bytes into a running SHA-1, carrying an incomplete block in
// `pending` so that any chunking gives the same digest.
struct Sha1Feeder {
  // Between calls `ctx.hash` covers the whole blocks seen so far, `ctx.unprocessed` counts the
  // bytes waiting in `pending` and stays below 64, and `ctx.length` counts all bytes fed.
  sha1_ctx ctx;
  unsigned char pending[kBlock] = {};

  Sha1Feeder() { zen_sha1_init(&ctx); }

  void Feed(const unsigned char* data, size_t n) {
    ctx.length += n;
    size_t have = static_cast<size_t>(ctx.unprocessed);
    if (have > 0) {
      // Tops up the waiting block first, since blocks must be hashed in message order. With 60
      // bytes waiting and 100 fed, 4 complete that block, 64 are hashed straight from `data` and
      // 32 are left waiting.
      size_t take = std::min(kBlock - have, n);
      std::memcpy(pending + have, data, take);
      have += take;
      data += take;
      n -= take;
      if (have < kBlock) {
        ctx.unprocessed = have;
        return;
      }
      zen_sha1_process_block(ctx.hash, pending);
    }
    while (n >= kBlock) {
      zen_sha1_process_block(ctx.hash, data);
      data += kBlock;
      n -= kBlock;
    }
    std::memcpy(pending, data, n);
    ctx.unprocessed = n;
  }

  // Padding runs through `ctx.hash` itself, so the feeder cannot take more data afterwards.
  void Final(unsigned char result[20]) {
    FinishTail(pending, static_cast<size_t>(ctx.unprocessed), ctx.length, true,
               [&](const unsigned char* b) { zen_sha1_process_block(ctx.hash, b); });
    Sha1Digest(ctx.hash, result);
  }
};

// Decodes strictly and throws std::range_error on malformed input. The lead byte gives the number
// of continuation bytes, each adding six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
// 0x20AC.
std::wstring Utf8ToWide(const std::string& s) {
  std::wstring out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      throw std::range_error("invalid UTF-8 in path");
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the
    // string is refused.
    if (i + extra >= s.size()) throw std::range_error("truncated UTF-8 in path");
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) throw std::range_error("invalid UTF-8 in path");
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point each length may carry, indexed by the number of continuation bytes.
    // It refuses overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must
    // reach. Surrogates and values above 0x10FFFF are refused too.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw std::range_error("invalid UTF-8 in path");
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return out;
}

// Takes each wchar_t as one whole code point, the form Utf8ToWide produces, so surrogate pairs are
// not joined.
std::string WideToUtf8(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Reads up to `n` bytes; fewer only at the stream's end.
size_t ReadSome(std::istream& in, unsigned char* buf, size_t n) {
  // A short read sets both eofbit and failbit, yet gcount still gives the bytes delivered. Callers
  // therefore use the count before they look at the stream's state.
  in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount());
}

}  // namespace

void zen_sha1_init(sha1_ctx* ctx) {
  ctx->length = 0;
  ctx->unprocessed = 0;
  std::memcpy(ctx->hash, kSha1Init, sizeof(kSha1Init));
}

void zen_sha1_process_block(uint32_t hash[5], const unsigned char* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  // Stretches the 16 message words to 80. Each new word depends on words up to 16 places back, so
  // they must be filled in rising order.
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  // The round results are added to the incoming state, modulo 2^32, rather than replacing it. This
  // links each block to those before it.
  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
}

// Differs from the SHA-1 block function in reading its words little-endian and in using each of
// the 16 words once per group of 16 steps, in an order that changes with the group.
void zen_md5_process_block(uint32_t state[4], const unsigned char* block) {
  static constexpr uint32_t kK[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Picks the message word for the step: steps 16, 17 and 18 take words 1, 6 and 11. The later
      // groups start at word 5 and word 0 with their own strides.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    // Uses the old `a` and the `f` computed before the registers moved; `a` takes the old `d`,
    // saved in `t`, only afterwards.
    b = b + Rotl(a + f + kK[i] + m[g], kS[i]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Hashes just the last `size % 64` bytes of `msg`. The caller must already have run the whole
// blocks through `ctx->hash` and set `ctx->length` to the full message length, which is what goes
// into the padding.
void zen_sha1_final(sha1_ctx* ctx, const unsigned char* msg, size_t size, unsigned char result[20]) {
  size_t tail_len = size % kBlock;
  const unsigned char* tail = (msg != nullptr && tail_len > 0) ? msg + size - tail_len : nullptr;
  unsigned char empty[1] = {0};
  ctx->unprocessed = tail_len;
  FinishTail(tail ? tail : empty, tail ? tail_len : 0, ctx->length, true,
             [&](const unsigned char* b) { zen_sha1_process_block(ctx->hash, b); });
  Sha1Digest(ctx->hash, result);
}

// Encodes the state words as they lie in memory, without padding and in the host's byte order. On
// a little-endian host the word 0x67452301 comes out as the bytes 01 23 45 67, the reverse of what
// Sha1Digest writes.
std::string hexdigest(const sha1_ctx& ctx) {
  return common::hex::Encode(reinterpret_cast<const unsigned char*>(ctx.hash), sizeof(ctx.hash), false);
}

// Copies and reverses the bytes of each 4-byte group, zero-filling the last one. `to` needs room
// for `length` rounded up to a multiple of 4 and must not overlap `from`. Five bytes 01 02 03 04
// 05 become 04 03 02 01 00 00 00 05.
void* swap_uint32_memcpy(void* to, const void* from, size_t length) {
  auto* dst = static_cast<unsigned char*>(to);
  std::memcpy(dst, from, length);
  size_t padded = (length + 3) & ~size_t{3};
  std::memset(dst + length, 0, padded - length);
  for (size_t i = 0; i < padded; i += 4) {
    std::swap(dst[i], dst[i + 3]);
    std::swap(dst[i + 1], dst[i + 2]);
  }
  return to;
}

unsigned char* md5(const void* data, uint64_t length, unsigned char result[16]) {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t whole = length - length % kBlock;
  for (uint64_t off = 0; off < whole; off += kBlock) zen_md5_process_block(state, p + off);
  // For an empty message `data` may be null: no block is read, and FinishTail skips the copy for a
  // zero tail.
  FinishTail(p + whole, static_cast<size_t>(length - whole), length, false,
             [&](const unsigned char* b) { zen_md5_process_block(state, b); });
  for (int i = 0; i < 4; ++i) StoreLe32(result + 4 * i, state[i]);
  return result;
}

unsigned char* sha1(const void* data, uint64_t length, unsigned char result[20]) {
  sha1_ctx ctx;
  zen_sha1_init(&ctx);
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t whole = length - length % kBlock;
  for (uint64_t off = 0; off < whole; off += kBlock) zen_sha1_process_block(ctx.hash, p + off);
  // Set by hand because the loop above bypasses the feeder, and zen_sha1_final takes the padded
  // length from here.
  ctx.length = length;
  zen_sha1_final(&ctx, p, static_cast<size_t>(length), result);
  return result;
}

std::string sha1(const void* data, uint64_t length) {
  unsigned char digest[20];
  sha1(data, length, digest);
  return common::hex::Encode(digest, sizeof(digest), true);
}

std::string GetSha1(std::istream& in) {
  // An empty or unreadable stream gives an empty string, not the SHA-1 of an empty message.
  if (!in.good() || in.peek() == std::char_traits<char>::eof()) return {};
  std::vector<unsigned char> buf(8192);
  Sha1Feeder feeder;
  bool any = false;
  for (;;) {
    size_t n = ReadSome(in, buf.data(), buf.size());
    if (n == 0) break;
    any = true;
    feeder.Feed(buf.data(), n);
    if (in.eof()) break;
  }
  if (!any) return {};
  unsigned char digest[20];
  feeder.Final(digest);
  return common::hex::Encode(digest, sizeof(digest), true);
}

// The conversion to wide and back checks the path: malformed UTF-8 throws std::range_error,
// whereas a file that cannot be opened gives an empty string.
std::string GetFileSha1(const std::string& path) { return GetFileSha1(Utf8ToWide(path)); }

std::string GetFileSha1(const std::wstring& path) {
  std::ifstream in(WideToUtf8(path), std::ios::binary);
  if (!in.is_open()) return {};
  return GetSha1(in);
}

// Hashes the stream once, from its start, and records at each part's offset the running SHA-1
// state after that part. The last part holds the final digest instead, which is also returned. Ten
// bytes with a `part_size` of 4 give parts at 0, 4 and 8 with lengths 4, 4 and 2.
std::string GetSha1Parts(std::istream& in, uint32_t part_size, std::map<uint64_t, Sha1Part>& parts,
                         const Sha1Progress& progress) {
  if (part_size == 0) return {};
  std::vector<unsigned char> buf(part_size);
  // The size is wanted for `progress`, so the stream must be seekable; a failed seek leaves it not
  // good and the call returns an empty string.
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  uint64_t total = end > 0 ? static_cast<uint64_t>(end) : 0;
  if (!in.good() || in.peek() == std::char_traits<char>::eof()) return {};

  Sha1Feeder feeder;
  uint64_t offset = 0;
  uint64_t last_start = 0;
  bool any = false;
  for (;;) {
    size_t n = ReadSome(in, buf.data(), buf.size());
    if (n == 0) break;
    any = true;
    feeder.Feed(buf.data(), n);
    Sha1Part& part = parts[offset];
    part.start = offset;
    part.length = static_cast<uint32_t>(n);
    // This state depends on all data from the start, not on this part alone. It covers whole
    // 64-byte blocks, so bytes still pending in the feeder are not reflected unless `part_size` is
    // a multiple of 64.
    part.sha1 = hexdigest(feeder.ctx);
    // Remembered because the end may show only on a further read that yields nothing, as when the
    // size is an exact multiple of `part_size`.
    last_start = offset;
    offset += n;
    if (progress) progress(total, offset);
    if (in.eof()) break;
  }
  if (!any) return {};
  unsigned char digest[20];
  feeder.Final(digest);
  std::string whole = common::hex::Encode(digest, sizeof(digest), false);
  // Replaces the running state stored for the last part, which lacks the padding and length.
  parts[last_start].sha1 = whole;
  return whole;
}

std::string GetSha1Parts(const std::string& path, uint32_t part_size, std::map<uint64_t, Sha1Part>& parts,
                         const Sha1Progress& progress) {
  std::ifstream in(WideToUtf8(Utf8ToWide(path)), std::ios::binary);
  if (!in.is_open()) return {};
  Sha1Progress copy = progress;
  return GetSha1Parts(in, part_size, parts, copy);
}

// ---- SHA-256 ----

namespace {
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
}  // namespace

// Must be called again before the object is reused, since Final leaves the state and counters as
// they were after padding.
void SHA256::Init() {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(h_, kInit, sizeof(h_));
  total_ = 0;
  pending_ = 0;
}

void SHA256::Transform(const unsigned char* data, size_t count) {
  for (size_t blk = 0; blk < count; ++blk) {
    const unsigned char* p = data + blk * kBlockSize;
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
    // Words 16 to 63 derive from earlier ones, so the order is fixed; the last term of each sigma
    // is a plain shift, not a rotation.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = h + s1 + ch + kSha256K[i] + w[i];
      uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = s0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }
}

// Keeps `pending_` below 64 between calls, so `block_` never holds a full block on return. With 60
// bytes pending and 100 given, 4 complete the block, 64 are hashed in place and 32 are kept.
void SHA256::Update(const unsigned char* data, size_t length) {
  if (length == 0) return;
  total_ += length;
  size_t take = std::min(kBlockSize - pending_, length);
  std::memcpy(block_ + pending_, data, take);
  if (pending_ + length < kBlockSize) {
    pending_ += static_cast<uint32_t>(length);
    return;
  }
  Transform(block_, 1);
  data += take;
  length -= take;
  size_t whole = length / kBlockSize;
  Transform(data, whole);
  size_t rest = length % kBlockSize;
  std::memcpy(block_, data + whole * kBlockSize, rest);
  pending_ = static_cast<uint32_t>(rest);
}

void SHA256::Final(unsigned char digest[kDigestSize]) {
  size_t blocks = (pending_ + 1 + 8 <= kBlockSize) ? 1 : 2;
  // Clears first and sets the marker after, as the cleared range starts at the marker's own
  // position. With 56 or more bytes pending, `block_` is used as two consecutive blocks.
  std::memset(block_ + pending_, 0, blocks * kBlockSize - pending_);
  block_[pending_] = 0x80;
  StoreBe64(block_ + blocks * kBlockSize - 8, total_ * 8);
  Transform(block_, blocks);
  for (int i = 0; i < 8; ++i) StoreBe32(digest + 4 * i, h_[i]);
}

// Returns the 32 raw digest bytes, which may include zeros, not hex text as the string form of
// sha1 does.
std::string Sha256(const std::string& text) {
  SHA256 ctx;
  ctx.Init();
  ctx.Update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char digest[SHA256::kDigestSize];
  ctx.Final(digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

}  // namespace ZEN_LIB
