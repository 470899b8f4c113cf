#pragma once

// Cipher state of one log file: key agreement with a public key of the log
// reader, one zlib stream with a sync flush after every line, and TEA (16
// cycles, ECB) over the compressed bytes, carrying a tail shorter than a block
// over to the next line. Also the 150-byte file header and the 12-byte closing
// record.
//
// No lock of its own: the log facility serialises every call under its cipher
// lock, in the order in which the lines reach the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base::log_crypt {

// The log reader's public keys (secp256k1, X||Y big-endian, 64 bytes each).
// Entry 0 is the one in use; the deployment may replace it (see
// EccKeyGenerator::PublicKey).
inline constexpr uint32_t kPublicKeyCount = 3;
inline constexpr size_t kPublicKeySize = 64;
extern const uint8_t ECC_ENCRYPT_PUB_KEY[kPublicKeyCount][kPublicKeySize];

class EccKeyGenerator {
 public:
  // Makes a fresh key pair, agrees a secret with the public key at `index`
  // and returns the 32-byte secret and the fresh 64-byte public key. The
  // fresh private key is wiped. False for an index above 2, a missing output
  // or a failed key operation.
  static bool GetEccSharedSecret(uint32_t index, std::string* secret, std::string* public_key);

  // The public key at `index`; entry 0 is the deployment's log public key when
  // one is set. False for an index above 2.
  static bool PublicKey(uint32_t index, std::array<uint8_t, kPublicKeySize>* key);
};

class DeflateStream;

class LogCrypt {
 public:
  static constexpr size_t kHeaderSize = 150;
  static constexpr size_t kClosingRecordSize = 12;
  // Compressed bytes after which a segment ends ("greater than").
  static constexpr uint32_t kSegmentLimit = 10 * 1024 * 1024;

  // Both flags on, key index 0.
  LogCrypt();
  LogCrypt(uint8_t encrypt_flag, uint8_t compress_flag, uint32_t key_index);
  ~LogCrypt();
  LogCrypt(const LogCrypt&) = delete;
  LogCrypt& operator=(const LogCrypt&) = delete;

  // Agrees the key, fills the header and the closing record and sets up the
  // compression stream; the cipher is ready only when all of it succeeded.
  void initial();

  // Compresses and enciphers one line into `output` (replacing its content).
  // With `final` the last block is padded with zeros. Returns false and leaves
  // `output` untouched when the cipher is not ready.
  bool EncryptLogBuff(std::string_view input, std::string* output, bool final);

  // One TEA encipherment with 16 cycles of the block v[0..1] under k[0..3].
  static void Encrypt(uint32_t* v, const uint32_t* k);

  // The block that ends a segment right after the last line enciphered: the
  // carried tail padded with zeros and enciphered (empty when nothing is
  // carried). A writer whose file lost what followed that line ends the
  // segment there with it, then writes the closing record and the header.
  std::string PaddedCarry() const;
  // A new segment: the compression stream begins again and the carry (of
  // lines the file lost) is dropped; its writer writes the closing record
  // and the header in front. False when the stream cannot be set up (not
  // ready from then on).
  bool BeginSegment();

  bool ready() const { return ready_ != 0; }
  std::string_view header() const { return {header_.data(), header_.size()}; }
  std::string_view closing_record() const { return {closing_.data(), closing_.size()}; }

 private:
  void EncipherInPlace(char* data, size_t size) const;

  uint8_t encrypt_flag_;
  uint8_t compress_flag_;
  uint8_t ready_ = 0;
  uint32_t key_index_;
  std::string secret_;
  uint32_t key_[4] = {};
  std::array<char, kHeaderSize> header_{};
  std::array<char, kClosingRecordSize> closing_{};
  std::string carry_;
  std::unique_ptr<DeflateStream> stream_;
  uint32_t compressed_count_ = 0;
  std::string work_;  // reused per line so that a line costs no fresh buffer
};

}  // namespace base::log_crypt
