/*
 * Turns log lines into segments of bytes: deflate first, then TEA over 8-byte blocks, each step
 * switched by its flag. initial() must succeed before EncryptLogBuff or BeginSegment do anything,
 * since ready_ gates both. Bytes that do not fill a block wait in carry_ for the next line, and
 * compressed_count_ decides when a segment ends.
 */
#include "log_crypt.h"

#include <openssl/crypto.h>

#include <cstring>
#include <ctime>

#include "deflate_stream.h"

namespace base::log_crypt {
namespace {

constexpr uint32_t kTeaDelta = 0x9E3779B9;
// TEA commonly runs 32 cycles; a reader must use this same count to decipher.
constexpr int kTeaCycles = 16;
constexpr uint32_t kHeaderConstant = 101;

// Low byte first whatever the host's order: 0x9686 is stored as 86 96.
void PutLe16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>(v >> 8);
}

void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t GetLe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

// Header offsets.
constexpr size_t kHdrEncrypt = 2;
constexpr size_t kHdrCompress = 3;
constexpr size_t kHdrTime = 4;
constexpr size_t kHdrConstant = 12;
constexpr size_t kHdrKeyIndex = 16;
constexpr size_t kHdrPublicKey = 20;
constexpr size_t kHdrEndMagic = 148;
// Closing record offsets.
constexpr size_t kCloseTime = 2;
constexpr size_t kCloseEndMagic = 10;

}  // namespace

LogCrypt::LogCrypt() : LogCrypt(1, 1, 0) {}

LogCrypt::LogCrypt(uint8_t encrypt_flag, uint8_t compress_flag, uint32_t key_index)
    : encrypt_flag_(encrypt_flag), compress_flag_(compress_flag), key_index_(key_index),
      stream_(std::make_unique<DeflateStream>()) {
  PutLe16(&header_[0], 0x9686);
  header_[kHdrEncrypt] = static_cast<char>(encrypt_flag_);
  header_[kHdrCompress] = static_cast<char>(compress_flag_);
  PutLe32(&header_[kHdrConstant], kHeaderConstant);
  PutLe32(&header_[kHdrKeyIndex], key_index_);
  PutLe16(&header_[kHdrEndMagic], 0xB6A6);
  PutLe16(&closing_[0], 0x9888);
  PutLe16(&closing_[kCloseEndMagic], 0xB8A8);
}

// OPENSSL_cleanse, because a plain memset just before destruction may be optimised away.
LogCrypt::~LogCrypt() {
  if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
  OPENSSL_cleanse(key_, sizeof(key_));
}

// Each early return below the first leaves ready_ at 0, so a failed start can be tried again.
void LogCrypt::initial() {
  if (ready_) return;
  header_[kHdrEncrypt] = static_cast<char>(encrypt_flag_);
  header_[kHdrCompress] = static_cast<char>(compress_flag_);
  PutLe32(&header_[kHdrKeyIndex], key_index_);

  const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) & 0xffffffffu);
  PutLe32(&header_[kHdrTime], now);
  PutLe32(&closing_[kCloseTime], now);

  if (encrypt_flag_) {
    std::string public_key;
    if (!EccKeyGenerator::GetEccSharedSecret(key_index_, &secret_, &public_key)) return;
    std::memcpy(&header_[kHdrPublicKey], public_key.data(), kPublicKeySize);
    // The key is the first 16 bytes of the secret, read as four little-endian words.
    for (int i = 0; i < 4; ++i) key_[i] = GetLe32(secret_.data() + 4 * i);
  }
  if (compress_flag_ && !stream_->Restart()) return;
  ready_ = 1;
}

void LogCrypt::Encrypt(uint32_t* v, const uint32_t* k) {
  uint32_t y = v[0];
  uint32_t z = v[1];
  uint32_t sum = 0;
  for (int i = 0; i < kTeaCycles; ++i) {
    sum += kTeaDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    // Uses the y just changed above, so the two steps cannot be swapped.
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  v[0] = y;
  v[1] = z;
}

// A tail shorter than 8 bytes is left as it is, so callers pass whole blocks.
void LogCrypt::EncipherInPlace(char* data, size_t size) const {
  for (size_t off = 0; off + 8 <= size; off += 8) {
    uint32_t block[2] = {GetLe32(data + off), GetLe32(data + off + 4)};
    Encrypt(block, key_);
    PutLe32(data + off, block[0]);
    PutLe32(data + off + 4, block[1]);
  }
}

bool LogCrypt::EncryptLogBuff(std::string_view input, std::string* output, bool final) {
  if (!ready_ || output == nullptr) return false;

  // The carried tail of the previous line goes in front of this line's bytes.
  work_.assign(carry_);
  carry_.clear();
  if (compress_flag_) {
    long produced = stream_->Compress(input, &work_);
    if (produced < 0) {
      // The stream is broken; nothing later could be inflated behind it.
      ready_ = 0;
      return false;
    }
    compressed_count_ += static_cast<uint32_t>(produced);
  } else {
    work_.append(input);
  }

  // Only compression raises the count, so without it a segment never ends here.
  const bool segment_ends = compressed_count_ > kSegmentLimit;
  if (encrypt_flag_) {
    const size_t size = work_.size();
    if (segment_ends || final) {
      // Rounds up with zeros: 13 bytes become 16, leaving no carry.
      work_.resize((size + 7) / 8 * 8, '\0');
    } else {
      // Rounds down: of 13 bytes, 8 go out now and 5 wait in carry_.
      const size_t whole = size / 8 * 8;
      carry_.assign(work_, whole, size - whole);
      work_.resize(whole);
    }
    EncipherInPlace(work_.data(), work_.size());
  }
  output->assign(work_);

  // The records are appended after enciphering, so they stay in clear. Restarting deflate lets the
  // new segment be inflated without the previous one.
  if (segment_ends) {
    compressed_count_ = 0;
    output->append(closing_record());
    output->append(header());
    if (compress_flag_) ready_ = stream_->Restart() ? 1 : 0;
  }
  return true;
}

// Works on a copy, so carry_ still goes in front of the next line. The carry is under 8 bytes, so
// the resize only pads: 5 bytes gain 3 zeros.
std::string LogCrypt::PaddedCarry() const {
  if (!encrypt_flag_ || carry_.empty()) return {};
  std::string block = carry_;
  block.resize(8, '\0');
  EncipherInPlace(block.data(), block.size());
  return block;
}

// Drops the carry, which belongs to the previous segment, but keeps the key and header.
bool LogCrypt::BeginSegment() {
  if (!ready_) return false;
  carry_.clear();
  compressed_count_ = 0;
  if (compress_flag_) ready_ = stream_->Restart() ? 1 : 0;
  return ready_ != 0;
}

}  // namespace base::log_crypt
