/*
 * Decides what a log upload may send and builds or reads the texts exchanged with the trace
 * service. The functions keep no state: the upload asks for a name and a size check first, then
 * reads the upload-info reply, takes a time limit for the PUT and at last builds the confirmation
 * query.
 */
#include "feedback_rules.h"

#include <fmt/format.h>
#include <json/json.h>

#include <algorithm>

#include "json_utils.h"

namespace orbion_mac::base::feedback {

std::string PackageName(const std::string& user_id, const std::string& version, const std::string& time_text) {
  return fmt::format("orbion_log_{}_{}_{}", user_id, version, time_text);
}

// A package that could not be opened is passed in as size 0 and is refused here too.
bool IsPackageSizeAllowed(int64_t size) { return size > 0 && size <= kMaxPackageBytes; }

bool IsUploadIdAllowed(const std::string& id) { return id.size() <= kMaxUploadIdBytes; }

uint16_t StashUploadTimeout(int64_t size) {
  constexpr int64_t kFloorRate = 64 * 1024;  // bytes per second
  // Rounded up to whole steps: 65536 bytes give 5 + 1 = 6 seconds, 65537 give 7. A negative size
  // counts as 0 and gives 5; the cap below keeps the cast from wrapping.
  int64_t seconds = kWebTimeout + (std::max<int64_t>(size, 0) + kFloorRate - 1) / kFloorRate;
  return static_cast<uint16_t>(std::min<int64_t>(seconds, UINT16_MAX));
}

std::string EncodeQueryValue(const std::string& value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  // The byte must be unsigned: 0xE4 has to compare as above 0x7F, and its halves 14 and 4 index
  // kDigits to give "%E4".
  for (unsigned char c : value) {
    // Only what would end the value, the query or the URL, or change how the
    // service reads it, is encoded: the service takes the values as they
    // are.
    bool breaks = c == '&' || c == '=' || c == '#' || c == '%' || c == ' ' || c < 0x20 || c >= 0x7F;
    if (!breaks) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

std::string ConfirmQuery(const std::string& uin, const std::string& feedback_id, const std::string& package_name,
                         const std::string& app_id) {
  return fmt::format("uin={}&id={}&file_name={}&upload={}&app_id={}&type={}", EncodeQueryValue(uin),
                     EncodeQueryValue(feedback_id), EncodeQueryValue(package_name), "1", EncodeQueryValue(app_id), 2);
}

bool IsReplyOk(const QueryProtoResult* reply) {
  return reply != nullptr && reply->result && reply->response_code == 0;
}

bool ReadStashInfo(const QueryProtoResult* reply, StashInfo* info) {
  if (!IsReplyOk(reply) || info == nullptr) return false;
  Json::Value parsed;
  if (!common::JsonCppParse(reply->data, &parsed, nullptr) || !parsed.isObject()) return false;
  // Through a const reference, looking up a missing member gives a null value instead of adding it
  // to the document.
  const Json::Value& body = parsed;
  const Json::Value& result = body["result"];
  // The type is checked first, as asDouble throws on a value it cannot convert, such as a text.
  if (!result.isNumeric() || result.asDouble() != 0.0) return false;
  const std::pair<const char*, std::string StashInfo::*> members[] = {
      {"url", &StashInfo::url}, {"signkey", &StashInfo::signkey}, {"signtime", &StashInfo::signtime}};
  for (const auto& [name, field] : members) {
    const Json::Value& v = body[name];
    // A member that is missing or not a string leaves its field as the caller passed it.
    if (v.isString()) info->*field = v.asString();
  }
  return !info->url.empty() || !info->signkey.empty();
}

}  // namespace orbion_mac::base::feedback
