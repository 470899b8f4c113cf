#pragma once

// The service's side of the report envelope: opening a request body into a
// JSON line (with the problems found), and making an answer body.

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tagged_wire.h"

namespace report_standin {

// Everything the request carries, decoded; "problems" lists what is wrong.
Json::Value DecodeRequestBody(const Bytes& body);

// gzip / gunzip (bounded) / DES-CBC with PKCS#7 (the key's 8 bytes are also the IV).
std::optional<Bytes> Gzip(const Bytes& in);
std::optional<Bytes> Gunzip(const Bytes& in, size_t max_out = 16u << 20);
std::optional<Bytes> DesEncrypt(const Bytes& in, const std::string& key);

inline constexpr const char* kStrategyKey = "Q[%T%T%]";

// A strategy's fields from its JSON description (members as the struct
// names them; absent ones take the struct's defaults).
Bytes EncodeStrategy(const Json::Value& strategy);

struct ResponseFields {
  int64_t result = 0;
  int64_t cmd = 0;
  std::optional<Bytes> buffer;
  std::string gateway_ip;
  int64_t server_time = 0;
  std::string status;
  std::string vdid;
};

// The whole answer body: length, packet, "detail" -> "qsv.ResponsePkg".
Bytes EncodeResponseBody(const ResponseFields& fields);

}  // namespace report_standin
