#include "log_masking.h"

#include <fmt/format.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "json_utils.h"
#include "singleton.h"
#include "utils.h"

namespace orbion_mac::base {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void MaskValue(Json::Value* value) {
  if (value->isObject()) {
    for (const std::string& name : value->getMemberNames()) {
      Json::Value& member = (*value)[name];
      if (IsSecretMemberName(name)) {
        // Objects and arrays under a secret name are hidden whole.
        std::string text = member.isString() ? member.asString() : common::JsonCppStringfy(member);
        member = SecretSummary(text);
      } else {
        MaskValue(&member);
      }
    }
  } else if (value->isArray()) {
    for (Json::Value& item : *value) MaskValue(&item);
  }
}

}  // namespace

bool IsSecretMemberName(const std::string& name) {
  static constexpr std::array<const char*, 7> kExact = {"ct",      "st",       "st_key",       "client_key",
                                                        "signkey", "sign_key", "authorization"};
  const std::string lower = Lower(name);
  if (lower.find("ticket") != std::string::npos || lower.find("token") != std::string::npos) return true;
  return std::find(kExact.begin(), kExact.end(), lower) != kExact.end();
}

std::string SecretSummary(const std::string& value) {
  std::string digest = common::Singleton<common::Utils>::GetInstance().Sha1Str(value);
  return fmt::format("<secret: {} bytes, sha1 {}>", value.size(), Lower(digest.substr(0, 8)));
}

std::string MaskSecretsForLog(const std::string& body) {
  if (body.empty()) return body;
  Json::Value value;
  if (!common::JsonCppParse(body, &value, nullptr) || !(value.isObject() || value.isArray())) {
    return fmt::format("<not JSON: {} bytes>", body.size());
  }
  MaskValue(&value);
  return common::JsonCppStringfy(value);
}

}  // namespace orbion_mac::base
