/*
 * Builds the address of a feedback web page and has CRUrlOpener open it. When a user id is set,
 * the query carries two fields: "data", the user and device parameters joined as pairs, encrypted
 * with a public RSA key and written in base64, and "custom", the game info cache as unencrypted
 * JSON. The page address and the key are fixed at construction, while the parameters are gathered
 * again for each address.
 */
#include "CRFeedbackSession.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <mutex>

#include "CRConfiguration.h"
#include "CRDeploySettings.h"
#include "CRDeviceInfo.h"
#include "CRGameInfoCache.h"
#include "CRLog.h"
#include "CRRSA.h"
#include "CRUrlOpener.h"
#include "CRUtils.h"

namespace {

using orbion_platform::plist::Type;
using orbion_platform::plist::Value;

constexpr const char kFeedbackPath[] = "/page/feedback/mac.html";

// The punctuation an address query carries as it is, less the three the page
// reads as separators or as a blank: "&", "=" and "+".
constexpr const char kDataTextKept[] = "!$'()*,/:;?@";

// Calls itself for nested dictionaries and arrays. JSON has no type for data, dates or uids, so
// these become base64 text, Unix seconds and the index number.
QJsonValue ToJson(const Value& value) {
  switch (value.type()) {
    case Type::kDictionary: {
      QJsonObject object;
      for (const auto& [key, entry] : *value.AsDictionary()) object.insert(QString::fromStdString(key), ToJson(entry));
      return object;
    }
    case Type::kArray: {
      QJsonArray array;
      for (const auto& entry : *value.AsArray()) array.append(ToJson(entry));
      return array;
    }
    case Type::kInteger: return QJsonValue(static_cast<qint64>(*value.AsInteger()));
    case Type::kReal: return QJsonValue(*value.AsReal());
    case Type::kString: return QJsonValue(QString::fromStdString(*value.AsString()));
    case Type::kData: {
      const auto& data = *value.AsData();
      return QJsonValue(QString::fromStdString(CRBase64::base64StringFromData(CRBytes(data.begin(), data.end()))));
    }
    case Type::kBoolean: return QJsonValue(*value.AsBoolean());
    case Type::kDate: return QJsonValue(value.AsDate()->UnixSeconds());
    case Type::kUid: return QJsonValue(static_cast<qint64>(value.AsUid()->index));
  }
  return QJsonValue();
}

// Drops every slash at the end, since the path begins with one: a root ending in "//" still gives
// a single slash before "page".
std::string RootUrlOf(std::string webRoot) {
  while (!webRoot.empty() && webRoot.back() == '/') webRoot.pop_back();
  return webRoot + kFeedbackPath;
}

}  // namespace

CRFeedbackSession& CRFeedbackSession::sharedInstance() {
  static std::once_flag once;
  static CRFeedbackSession* session = nullptr;  // lives for the process
  // Threads that arrive during the first call wait here until the session is built. The settings
  // are read in that one call, so later changes to them do not reach it.
  std::call_once(once, [] {
    const auto& settings = CRDeploySettings::Get();
    session = new CRFeedbackSession(settings.web_root, settings.feedback_public_key);
  });
  return *session;
}

CRFeedbackSession::CRFeedbackSession(const std::string& webRoot, const std::string& publicKeyPem)
    : _rootUrl(RootUrlOf(webRoot)), _rsaPubKey(CRKeyLoader::sharedInstance().loadX509PEMPublicKey(publicKeyPem)) {
  if (!_rsaPubKey) CR_LOG_ERRO("feedback public key does not load; data will be sent without a value");
}

CRFeedbackSession::~CRFeedbackSession() = default;

bool CRFeedbackSession::navigateToFeedbackPage() { return navigateToFeedbackPageWithErrorCode(std::nullopt); }

bool CRFeedbackSession::navigateToFeedbackPageWithErrorCode(const std::optional<std::string>& errorCode) {
  // The address is percent-encoded already, so it is parsed as encoded bytes. StrictMode turns a
  // malformed one into an invalid QUrl instead of repairing it.
  return CRUrlOpener::open(QUrl::fromEncoded(QByteArray::fromStdString(feedbackPageAddress(errorCode)),
                                             QUrl::StrictMode));
}

std::string CRFeedbackSession::feedbackPageAddress(const std::optional<std::string>& errorCode) const {
  const auto userId = CRConfiguration::sharedInstance().userId();
  // Without a user the page opens with no query at all, so an error code passed in is dropped too.
  if (!userId || userId->empty()) return _rootUrl;
  const auto data = buildDataValue(currentDataParameters());
  // allCache() returns a copy, so the error code added below goes into this address only and does
  // not stay in the cache.
  Dictionary info = CRGameInfoCache::sharedInstance().allCache();
  if (errorCode && !errorCode->empty()) info["error_code"] = *errorCode;
  return composeAddress(_rootUrl, data, buildCustomValue(info));
}

CRFeedbackSession::DataParameters CRFeedbackSession::currentDataParameters() {
  DataParameters parameters;
  auto& configuration = CRConfiguration::sharedInstance();
  parameters["userid"] = configuration.userId();
  if (const auto profile = configuration.userProfile()) {
    auto it = profile->find("nickname");
    // A nickname that is not a string is left out, as is a missing one.
    if (it != profile->end() && it->second.AsString() != nullptr) parameters["nickname"] = *it->second.AsString();
  }
  parameters["version"] = CRUtils::appVersion();
  auto& device = CRDeviceInfo::currentDeviceInfo();
  parameters["os"] = device.systemVerison();
  parameters["net"] = device.networkType();
  parameters["partId"] = "400";
  // erase() returns the entry after the removed one, so the loop must not step again in that case.
  // Afterwards joinDataPairs finds no parameter without a value to log.
  for (auto it = parameters.begin(); it != parameters.end();) {
    it = it->second ? std::next(it) : parameters.erase(it);
  }
  return parameters;
}

// Escapes "&", "=" and "+" so that they cannot be taken for separators: "a&b=c" becomes
// "a%26b%3Dc".
std::string CRFeedbackSession::escapeDataText(const std::string& text) {
  return QUrl::toPercentEncoding(QString::fromStdString(text), kDataTextKept).toStdString();
}

std::string CRFeedbackSession::joinDataPairs(const DataParameters& parameters) {
  std::string text;
  for (const auto& [key, value] : parameters) {
    if (!value) {
      CR_LOG_ERRO("value of key {%s} is nil", key.c_str());
      continue;
    }
    text += escapeDataText(key) + "=" + escapeDataText(*value) + "&";
  }
  // Each pair was added with a "&" behind it: "a=1&b=2&" becomes "a=1&b=2". The test is needed
  // because pop_back() on an empty string is undefined.
  if (!text.empty()) text.pop_back();
  return text;
}

// The result has three forms that composeAddress tells apart: no parameters give an empty string
// and so "?data=", a missing key or failed encryption gives nullopt and so "?data", and success
// gives base64 text.
std::optional<std::string> CRFeedbackSession::buildDataValue(const std::optional<DataParameters>& parameters) const {
  if (!parameters) return std::string();
  const std::string text = joinDataPairs(*parameters);
  if (!_rsaPubKey) return std::nullopt;
  CRError error;
  const auto encrypted =
      CRCryptor::sharedInstance().encryptDataWithPublicKey(CRBytes(text.begin(), text.end()), *_rsaPubKey, &error);
  if (!encrypted) {
    // Never silently: the page then gets "data" without a value.
    CR_LOG_ERRO("feedback data not encrypted (%s %ld); sent without a value", error.domain.c_str(), error.code);
    return std::nullopt;
  }
  return CRBase64::base64StringFromData(*encrypted);
}

std::string CRFeedbackSession::buildCustomValue(const Dictionary& info) {
  // toObject() keeps the content because a Value made from a dictionary converts to a JSON object.
  // An empty dictionary gives "{}".
  return QJsonDocument(ToJson(Value(info)).toObject()).toJson(QJsonDocument::Compact).toStdString();
}

std::string CRFeedbackSession::composeAddress(const std::string& rootUrl, const std::optional<std::string>& data,
                                              const std::string& custom) {
  std::string address = rootUrl + "?data";
  // Base64 text may hold "+", "/" and "=", which are all escaped here: "a+b=" becomes "a%2Bb%3D".
  if (data) address += "=" + QUrl::toPercentEncoding(QString::fromStdString(*data)).toStdString();
  address += "&custom=" + QUrl::toPercentEncoding(QString::fromStdString(custom)).toStdString();
  return address;
}
