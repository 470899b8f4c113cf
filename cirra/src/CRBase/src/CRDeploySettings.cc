#include "CRDeploySettings.h"

#include <cstdlib>
#include <iostream>

CRDeploySettings CRDeploySettings::Defaults() {
  return {"https://user-api.cirra.invalid", "https://game-api.cirra.invalid", "https://www.cirra.invalid"};
}

bool CRDeploySettings::IsHttpAddress(const std::string& text) {
  std::string rest;
  if (text.rfind("https://", 0) == 0) {
    rest = text.substr(8);
  } else if (text.rfind("http://", 0) == 0) {
    rest = text.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest[0] == '/') return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

CRDeploySettings CRDeploySettings::FromLookup(const std::function<const char*(const char*)>& lookup,
                                              std::ostream& err) {
  CRDeploySettings s = Defaults();
  const std::pair<const char*, std::string CRDeploySettings::*> fields[] = {
      {"ORBION_CIRRA_USER_API", &CRDeploySettings::user_api},
      {"ORBION_CIRRA_GAME_API", &CRDeploySettings::game_api},
      {"ORBION_CIRRA_WEB_ROOT", &CRDeploySettings::web_root},
  };
  for (const auto& [name, field] : fields) {
    const char* value = lookup(name);
    if (value == nullptr) continue;
    if (!IsHttpAddress(value)) {
      err << name << ": not an http(s) address; the default " << s.*field << " is kept\n";
      continue;
    }
    s.*field = value;
  }
  return s;
}

const CRDeploySettings& CRDeploySettings::Get() {
  static const CRDeploySettings settings =
      FromLookup([](const char* name) { return std::getenv(name); }, std::cerr);
  return settings;
}
