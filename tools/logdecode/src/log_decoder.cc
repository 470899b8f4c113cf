#include "log_decoder.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "uECC.h"

namespace logdecode {
namespace {

constexpr size_t kHeaderSize = 150;
constexpr size_t kClosingSize = 12;
constexpr size_t kBlock = 8;
constexpr std::string_view kByteOrderMarkLine = "\xEF\xBB\xBF\n";

uint16_t Le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | u[1] << 8);
}

uint32_t Le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

bool AllZero(std::string_view s) {
  for (char c : s) {
    if (c != 0) return false;
  }
  return true;
}

bool IsClosingRecord(std::string_view rec, uint32_t header_time) {
  return rec.size() == kClosingSize && Le16(rec.data()) == 0x9888 && Le32(rec.data() + 2) == header_time &&
         AllZero(rec.substr(6, 4)) && Le16(rec.data() + 10) == 0xB8A8;
}

// Checks the fixed fields of a header; empty when it is sound.
std::string HeaderFault(std::string_view h) {
  if (Le16(h.data()) != 0x9686 || Le16(h.data() + 148) != 0xB6A6) return "the header's magic numbers are wrong";
  if (h[2] != 1 || h[3] != 1) return "the header does not announce an enciphered, compressed file";
  if (Le32(h.data() + 12) != 101) return "the header's constant field is not 101";
  return {};
}

// One inflate stream over the plain bytes of a segment.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates all of `in` (the stream is never finished, so running out of
  // input is normal); false on corrupt data.
  bool Run(std::string_view in, std::string* out) {
    if (!ok_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[1 << 16];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof(buf);
      int rc = inflate(&z_, Z_SYNC_FLUSH);
      out->append(buf, sizeof(buf) - z_.avail_out);
      if (rc == Z_STREAM_END) return z_.avail_in == 0;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (z_.avail_in == 0 && z_.avail_out != 0) return true;
      if (rc == Z_BUF_ERROR && z_.avail_out != 0) return true;
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class Decoder {
 public:
  Decoder(std::string_view file, const PrivateKey& key) : file_(file), private_key_(key) {}
  ~Decoder() { OPENSSL_cleanse(tea_key_, sizeof(tea_key_)); }

  DecodeResult Run() {
    result_.enciphered = true;
    if (file_.size() < kHeaderSize) return Fail("the file ends inside its header");
    header_ = file_.substr(0, kHeaderSize);
    if (std::string fault = HeaderFault(header_); !fault.empty()) return Fail(fault);
    if (!AgreeKey()) return Fail("no key can be agreed with the header's public key");
    header_time_ = Le32(header_.data() + 4);

    size_t pos = kHeaderSize;
    result_.segments = 1;
    for (;;) {
      const size_t left = file_.size() - pos;
      if (left >= kClosingSize && IsClosingRecord(file_.substr(pos, kClosingSize), header_time_)) {
        if (!EndSegment(true)) return result_;
        pos += kClosingSize;
        if (pos == file_.size()) {
          result_.closed = true;
          break;
        }
        if (file_.size() - pos < kHeaderSize || file_.substr(pos, kHeaderSize) != header_) {
          return Fail("a closing record at offset " + std::to_string(pos - kClosingSize) +
                      " is followed by neither the end of the file nor the file's header");
        }
        pos += kHeaderSize;
        ++result_.segments;
        continue;
      }
      if (left >= kBlock) {
        Decipher(file_.substr(pos, kBlock));
        pos += kBlock;
        continue;
      }
      if (!EndSegment(false)) return result_;
      if (left != 0) return Fail("the file ends with " + std::to_string(left) + " bytes that fill no cipher block");
      break;
    }
    result_.ok = true;
    return result_;
  }

 private:
  DecodeResult Fail(std::string why) {
    result_.ok = false;
    result_.error = std::move(why);
    return result_;
  }

  bool AgreeKey() {
    uint8_t secret[32];
    bool ok = uECC_shared_secret(reinterpret_cast<const uint8_t*>(header_.data() + 20), private_key_.data(), secret,
                                 uECC_secp256k1()) == 1;
    if (ok) {
      for (int i = 0; i < 4; ++i) tea_key_[i] = Le32(reinterpret_cast<const char*>(secret) + 4 * i);
    }
    OPENSSL_cleanse(secret, sizeof(secret));
    return ok;
  }

  void Decipher(std::string_view block) {
    uint32_t v[2] = {Le32(block.data()), Le32(block.data() + 4)};
    TeaDecrypt(v, tea_key_);
    char plain[kBlock];
    PutLe32(plain, v[0]);
    PutLe32(plain + 4, v[1]);
    segment_.append(plain, kBlock);
  }

  // Inflates the segment gathered so far. A closed segment was padded with
  // up to 7 zero bytes; every line's compressed bytes end with the sync
  // flush marker 00 00 FF FF, so trailing zeros can only be padding. An
  // unclosed segment lost the tail of its last line: only whole lines count.
  bool EndSegment(bool closed) {
    std::string_view data = segment_;
    if (closed) {
      size_t pad = 0;
      while (pad < kBlock - 1 && pad < data.size() && data[data.size() - 1 - pad] == 0) ++pad;
      data.remove_suffix(pad);
    }
    std::string text;
    Inflater inflater;
    const bool inflated = inflater.Run(data, &text);
    const bool first = result_.segments == 1;
    segment_.clear();

    if (first) {
      // The file's first line is the byte-order-mark line; a process killed
      // at once may have left only its beginning.
      const size_t n = std::min(text.size(), kByteOrderMarkLine.size());
      const bool whole_mark = n == kByteOrderMarkLine.size() || !closed;
      if (text.compare(0, n, kByteOrderMarkLine.substr(0, n)) != 0 || !whole_mark || (!inflated && n == 0)) {
        Fail("the file does not decipher with this key (or its first block is damaged)");
        return false;
      }
      text.erase(0, n);
    }
    if (!inflated || !closed) {
      size_t end = text.rfind('\n');
      text.resize(end == std::string::npos ? 0 : end + 1);
    }
    result_.text += text;
    if (!inflated) {
      Fail("the compressed stream of segment " + std::to_string(result_.segments) + " is damaged");
      return false;
    }
    return true;
  }

  std::string_view file_;
  const PrivateKey& private_key_;
  std::string_view header_;
  uint32_t header_time_ = 0;
  uint32_t tea_key_[4] = {};
  std::string segment_;
  DecodeResult result_;
};

}  // namespace

DecodeResult DecodeLog(std::string_view file, const PrivateKey& key) {
  // Enciphered files begin with the header magic 86 96; a plain log begins
  // with a text line.
  if (file.size() < 2 || Le16(file.data()) != 0x9686) {
    DecodeResult plain;
    plain.ok = true;
    plain.text = std::string(file);
    return plain;
  }
  return Decoder(file, key).Run();
}

}  // namespace logdecode
