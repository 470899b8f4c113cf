#include "kravik/krv_log_masking.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "kravik/krv_helper.h"

namespace kravik {

namespace {

using orbion_platform::plist::Value;

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Summary(const char* label, const std::string& bytes) {
  std::string out = std::string("<") + label + ": " + std::to_string(bytes.size()) + " bytes";
  if (!bytes.empty()) out += ", sha1 " + KRVHelper::SHA1(bytes).substr(0, 8);
  return out + ">";
}

std::string BytesOf(const Value& value) {
  if (const std::string* text = value.AsString()) return *text;
  if (const Value::Data* data = value.AsData()) return std::string(data->begin(), data->end());
  return orbion_platform::plist::Describe(value);
}

}  // namespace

bool KRVIsSecretName(const std::string& name) {
  static constexpr std::array<const char*, 12> kParts = {"token",      "ticket", "secret", "password",
                                                         "authorization", "cookie", "credential", "jwt",
                                                         "signkey",    "enckey", "encpubkey", "apikey"};
  const std::string lower = LowerCase(name);
  auto ends_with = [&](const std::string& end) {
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
  };
  return lower == "key" || ends_with("_key") || ends_with("-key") ||
         std::any_of(kParts.begin(), kParts.end(),
                     [&](const char* part) { return lower.find(part) != std::string::npos; });
}

std::string KRVSecretSummary(const std::string& bytes) { return Summary("secret", bytes); }
std::string KRVDataSummary(const std::string& bytes) { return Summary("data", bytes); }

std::string KRVLoggableValue(const std::string& key, const Value& value) {
  if (KRVIsSecretName(key)) return KRVSecretSummary(BytesOf(value));
  if (const Value::Data* data = value.AsData()) return KRVDataSummary(std::string(data->begin(), data->end()));
  if (const Value::Dictionary* members = value.AsDictionary()) {
    std::string out = "{";
    for (const auto& [name, member] : *members) {
      if (out.size() > 1) out += ", ";
      out += "\"" + name + "\": " + KRVLoggableValue(name, member);
    }
    return out + "}";
  }
  if (const Value::Array* items = value.AsArray()) {
    std::string out = "[";
    for (const Value& item : *items) {
      if (out.size() > 1) out += ", ";
      out += KRVLoggableValue(std::string(), item);
    }
    return out + "]";
  }
  return orbion_platform::plist::Describe(value);
}

std::string KRVLoggableUrl(const std::string& url) {
  std::string out = url;
  // Credentials before the host: "scheme://user:password@host/...".
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t authority = scheme + 3;
    const size_t end = std::min(out.find_first_of("/?#", authority), out.size());
    const size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= authority && at < end) {
      out.replace(authority, at - authority, KRVSecretSummary(out.substr(authority, at - authority)));
    }
  }
  const size_t query = out.find('?');
  if (query == std::string::npos) return out;
  const size_t fragment = std::min(out.find('#', query), out.size());
  std::string masked = out.substr(0, query + 1);
  size_t begin = query + 1;
  while (begin <= fragment) {
    size_t end = std::min(out.find('&', begin), fragment);
    std::string member = out.substr(begin, end - begin);
    const size_t equals = member.find('=');
    if (equals != std::string::npos && KRVIsSecretName(member.substr(0, equals))) {
      member = member.substr(0, equals + 1) + KRVSecretSummary(member.substr(equals + 1));
    }
    masked += member;
    if (end == fragment) break;
    masked += '&';
    begin = end + 1;
  }
  return masked + out.substr(fragment);
}

std::string KRVLoggableHeaders(const std::map<std::string, std::string>& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    out += name + ": " + (KRVIsSecretName(name) ? KRVSecretSummary(value) : value) + "\n";
  }
  return out;
}

std::string KRVLoggableStrategy(KRVQsvStrategy strategy) {
  if (strategy.security) {
    strategy.security->encKey = KRVSecretSummary(strategy.security->encKey);
    strategy.security->encPubKey = KRVSecretSummary(strategy.security->encPubKey);
  }
  return strategy.description();
}

}  // namespace kravik
