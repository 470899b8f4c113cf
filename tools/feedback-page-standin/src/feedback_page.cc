/*
 * Takes apart the address of a feedback page as its receiver would and reports the content as
 * JSON. ReadAddress leads: it cuts off the fragment, splits the query into pairs, then decodes and
 * decrypts "data" and parses "custom". The decrypted text is itself a list of pairs and goes
 * through SplitPairs a second time. The first failure replaces the whole result with an object
 * that holds only "error".
 */
#include "feedback_page.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace feedback_page {

namespace {

// Gives -1 for anything that is not a hex digit, which FormDecode takes as a reason to refuse the
// text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<unsigned char>> DecodeBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  // Nothing to decode; returning here also avoids handing over the data pointer of an empty
  // vector.
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  // EVP_DecodeBlock counts padding as bytes: "YQ==" gives 3, and less its two '=' leaves 1.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// Returns false in every case, so that callers can report and leave in one statement.
bool Fail(Json::Value* out, const std::string& why) {
  *out = Json::Value(Json::objectValue);
  (*out)["error"] = why;
  return false;
}

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Each key-size block on its own, as the client encrypts pieces of the
// plain text one block at a time.
std::optional<std::string> DecryptBlocks(const std::vector<unsigned char>& cipher, EVP_PKEY* key, size_t* blocks) {
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(key));
  // The cipher must be whole blocks. With a 2048-bit key a block is 256 bytes, so 512 bytes are
  // two blocks and 300 are refused.
  if (block == 0 || cipher.empty() || cipher.size() % block != 0) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return std::nullopt;
  }
  std::string plain;
  std::vector<unsigned char> buf(block);
  for (size_t at = 0; at < cipher.size(); at += block) {
    // `len` goes in as the room in the buffer and comes out as the length of the plain piece, so
    // it has to be set anew for each block.
    size_t len = buf.size();
    if (EVP_PKEY_decrypt(ctx.get(), buf.data(), &len, cipher.data() + at, block) <= 0) {
      // Empties the thread's OpenSSL error queue, so that this failure does not turn up in a
      // later, unrelated call.
      ERR_clear_error();
      return std::nullopt;
    }
    plain.append(reinterpret_cast<const char*>(buf.data()), len);
  }
  *blocks = cipher.size() / block;
  return plain;
}

}  // namespace

std::optional<std::string> FormDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Two characters must follow the '%': in "%4", i + 2 is 2, which is already the size.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexDigit(text[i + 1]);
      int lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, a '+'. Since the loop then skips both digits, the decoded
      // character is not looked at again and stays a plus.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<Pairs> SplitPairs(const std::string& text) {
  Pairs pairs;
  size_t at = 0;
  // With `<=` a text ending in '&' gets one more round with an empty item, which is skipped.
  // "a=1&&b" gives (a, 1) and (b, "").
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    if (!item.empty()) {
      // Only the first '=' separates, so the padding in "data=YQ==" stays in the value.
      const size_t eq = item.find('=');
      // Decoding comes after splitting; the other way round, an encoded "%26" or "%3D" would be
      // taken for a separator.
      auto key = FormDecode(item.substr(0, eq));
      auto value = FormDecode(eq == std::string::npos ? std::string() : item.substr(eq + 1));
      if (!key || !value) return std::nullopt;
      pairs.emplace_back(*key, *value);
    }
    at = end + 1;
  }
  return pairs;
}

// The caller owns the key and releases it with EVP_PKEY_free; nullptr means that the text could
// not be read as one.
EVP_PKEY* LoadPrivateKey(const std::string& pem) {
  // The BIO reads straight from the memory of `pem` without copying it, which holds since it is
  // freed before the return.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  return key;
}

bool ReadAddress(const std::string& address, EVP_PKEY* key, Json::Value* out) {
  // The fragment goes first, so that a '?' after the '#' does not start a query. Without a '#',
  // find gives npos and substr keeps everything.
  std::string rest = address.substr(0, address.find('#'));
  const size_t question = rest.find('?');
  Json::Value result(Json::objectValue);
  result["page"] = rest.substr(0, question);
  // Both members are there from the start, so an address without them reports null rather than
  // leaving them out.
  result["data"] = Json::Value::null;
  result["custom"] = Json::Value::null;
  if (question == std::string::npos) {
    *out = result;
    return true;
  }
  auto query = SplitPairs(rest.substr(question + 1));
  if (!query) return Fail(out, "the query does not decode");
  Json::Value items(Json::arrayValue);
  // Names are listed in the order of the address, repeats included.
  for (const auto& [name, value] : *query) items.append(name);
  result["query_items"] = items;
  for (const auto& [name, value] : *query) {
    // An empty "data" is passed over and stays null.
    if (name == "data" && !value.empty()) {
      auto cipher = DecodeBase64(value);
      if (!cipher) return Fail(out, "data is not Base64");
      size_t blocks = 0;
      auto plain = DecryptBlocks(*cipher, key, &blocks);
      if (!plain) return Fail(out, "data does not decrypt with this key");
      auto pairs = SplitPairs(*plain);
      if (!pairs) return Fail(out, "the data text does not decode");
      Json::Value data(Json::objectValue);
      Json::Value list(Json::arrayValue);
      for (const auto& [k, v] : *pairs) {
        // A repeated key keeps only its last value here, while "pairs" keeps each one in order:
        // "a=1&a=2" gives {"a": "2"} and [["a", "1"], ["a", "2"]].
        data[k] = v;
        Json::Value pair(Json::arrayValue);
        pair.append(k);
        pair.append(v);
        list.append(pair);
      }
      result["data"] = data;
      result["pairs"] = list;
      result["data_blocks"] = static_cast<Json::UInt64>(blocks);
    } else if (name == "custom") {
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      Json::Value custom;
      std::string errors;
      // The value has been form-decoded by SplitPairs already, so this is the JSON text itself.
      // Unlike "data", an empty value is not passed over.
      if (!reader->parse(value.data(), value.data() + value.size(), &custom, &errors)) {
        return Fail(out, "custom is not JSON: " + errors);
      }
      result["custom"] = custom;
    }
  }
  *out = result;
  return true;
}

}  // namespace feedback_page
