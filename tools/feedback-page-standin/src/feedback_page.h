#pragma once

// The feedback page's reading of the address a client opened, written apart
// from the client's code: the query as a browser page reads it ("+" is a
// blank, "%XX" a byte), "data" Base64-decoded and decrypted block by block
// (PKCS#1 v1.5, one key-size block at a time) with the page's private key,
// its text split into "key=value" pairs read the same way, and "custom"
// parsed as JSON.

#include <json/json.h>
#include <openssl/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace feedback_page {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Form decoding: "+" is a blank, "%XX" the byte XX. Absent for a "%" that
// is not followed by two hex digits.
std::optional<std::string> FormDecode(const std::string& text);

// "a=b&c&d=" -> (a, b), (c, ""), (d, ""), each decoded. Absent when a part
// does not decode.
std::optional<Pairs> SplitPairs(const std::string& text);

// Loads a PEM private key (PKCS#1 or PKCS#8); nullptr when it does not load.
EVP_PKEY* LoadPrivateKey(const std::string& pem);

// What the page received: {"page", "data" (object, or null without a value),
// "pairs" (the data's pairs in order), "data_blocks", "custom" (JSON, or
// null)}; on failure {"error": why} and false.
bool ReadAddress(const std::string& address, EVP_PKEY* key, Json::Value* out);

}  // namespace feedback_page
