#pragma once

// Deployment settings of the cloud-gaming side: the service's addresses and
// the feedback page's public key. Each has a built-in default (placeholder
// hosts, so nothing reaches a real service by accident) and an environment
// override, read once on first use; a malformed value is reported on
// standard error and the default kept.

#include <functional>
#include <ostream>
#include <string>

struct CRDeploySettings {
  std::string user_api;  // ORBION_CIRRA_USER_API: the cloud-gaming user API base
  std::string game_api;  // ORBION_CIRRA_GAME_API: the cloud-gaming game API base
  std::string web_root;  // ORBION_CIRRA_WEB_ROOT: the service's public web site
  // ORBION_FEEDBACK_PUBLIC_KEY names a PEM file; this holds its text, an X.509
  // RSA public key. The built-in one is the project's test key, whose
  // private half only the feedback-page stand-in holds: a deployment sets
  // the service's own key.
  std::string feedback_public_key;
  // ORBION_UPDATE_PUBLIC_KEY names a PEM file; this holds its text, the
  // public key (RSA or EC) that update archives are signed with. The
  // built-in one is the project's own, whose private half was never
  // committed; tests name the update-feed stand-in's test key.
  std::string update_public_key;
  // ORBION_CA_FILE: the certificates TLS peers are checked against (empty:
  // the system's). The same setting as the client's; read here too, since
  // this library does not carry the client's runtime.
  std::string ca_file;

  static CRDeploySettings Defaults();
  static CRDeploySettings FromLookup(const std::function<const char*(const char*)>& lookup, std::ostream& err);
  static const CRDeploySettings& Get();
  // An http(s) address with a host and no blanks or control characters.
  static bool IsHttpAddress(const std::string& text);
  // True when `pem` is an X.509 (SubjectPublicKeyInfo) RSA public key.
  static bool IsFeedbackPublicKey(const std::string& pem);
  // True when `pem` is a public key in PEM that OpenSSL can load.
  static bool IsUpdatePublicKey(const std::string& pem);
};
