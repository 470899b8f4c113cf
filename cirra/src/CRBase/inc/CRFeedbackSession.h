#pragma once

// Opens the cloud-gaming service's feedback page in the user's browser
// (through CRUrlOpener). For a signed-in user the address carries two query
// items: "data", the user's identity and environment as "key=value" pairs
// joined with "&", RSA-encrypted with the feedback public key so that only
// the service reads them, then Base64; and "custom", the cached game
// information (with the error code that led here, when there is one) as
// compact JSON.
//
// Every value is escaped where it is joined, so a "&", "=" or "+" in a
// nickname stays inside its own pair once the page decodes it; the two query
// values are escaped completely, so Base64's "+" never reads as a blank.
// Plain text longer than one RSA block is encrypted block by block (256-byte
// cipher blocks, joined) rather than lost.
//
// Called on the main thread; no state changes after construction.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "plist_value.h"

class CRPublicKey;

class CRFeedbackSession {
 public:
  using Dictionary = orbion_platform::plist::Value::Dictionary;
  // Key to value; an absent value is left out of the data text (and logged).
  using DataParameters = std::map<std::string, std::optional<std::string>>;

  // The page of the deployment's web root, with its feedback public key.
  static CRFeedbackSession& sharedInstance();

  // `webRoot`: scheme and host (a final "/" is dropped); `publicKeyPem`: an
  // X.509 RSA public key. A key that does not load leaves "data" without a
  // value, as an encryption failure does.
  CRFeedbackSession(const std::string& webRoot, const std::string& publicKeyPem);
  ~CRFeedbackSession();
  CRFeedbackSession(const CRFeedbackSession&) = delete;
  CRFeedbackSession& operator=(const CRFeedbackSession&) = delete;

  // webRoot + "/page/feedback/mac.html"
  const std::string& rootUrl() const { return _rootUrl; }

  // Both return what the opener returned.
  bool navigateToFeedbackPage();
  bool navigateToFeedbackPageWithErrorCode(const std::optional<std::string>& errorCode);

  // The address the two above open: the plain page without a signed-in user.
  std::string feedbackPageAddress(const std::optional<std::string>& errorCode) const;

  // The data pairs of the signed-in user (userid, nickname, version, os, net,
  // partId); a nickname that is absent is not there.
  static DataParameters currentDataParameters();

  // Empty text for an absent dictionary; absent when encryption failed.
  std::optional<std::string> buildDataValue(const std::optional<DataParameters>& parameters) const;
  // Compact JSON of the dictionary (data as Base64, dates as seconds since
  // 1970).
  static std::string buildCustomValue(const Dictionary& info);

  // The plain data text before encryption: each pair "key=value" with key
  // and value escaped, joined with "&".
  static std::string joinDataPairs(const DataParameters& parameters);
  // Escapes what the page would read as a separator ("&", "=", "+") or
  // could not carry in a query.
  static std::string escapeDataText(const std::string& text);
  // rootUrl + "?data=...&custom=..." with both values fully escaped; an
  // absent data value is sent as "data" alone.
  static std::string composeAddress(const std::string& rootUrl, const std::optional<std::string>& data,
                                    const std::string& custom);

 private:
  std::string _rootUrl;
  std::shared_ptr<CRPublicKey> _rsaPubKey;
};
