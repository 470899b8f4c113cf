#pragma once

// Deployment settings of the cloud-gaming side: the service's addresses.
// Each has a built-in placeholder default (nothing reaches a real service
// by accident) and an environment override, read once on first use; a
// malformed value is reported on standard error and the default kept.

#include <functional>
#include <ostream>
#include <string>

struct CRDeploySettings {
  std::string user_api;  // ORBION_CIRRA_USER_API: the cloud-gaming user API base
  std::string game_api;  // ORBION_CIRRA_GAME_API: the cloud-gaming game API base
  std::string web_root;  // ORBION_CIRRA_WEB_ROOT: the service's public web site

  static CRDeploySettings Defaults();
  static CRDeploySettings FromLookup(const std::function<const char*(const char*)>& lookup, std::ostream& err);
  static const CRDeploySettings& Get();
  // An http(s) address with a host and no blanks or control characters.
  static bool IsHttpAddress(const std::string& text);
};
