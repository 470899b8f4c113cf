#include "CRDeploySettings.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "CRRSA.h"

namespace {

// The project's own feedback key (2048-bit RSA). Its private half is the
// test key of tools/feedback-page-standin and nowhere else.
constexpr const char kBuiltInFeedbackPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAsb5ExYG+wFc13WOTNGUd\n"
    "BZF4938YXbHayJxLZ6Qawd7P8MUTaPAcwVkXSWCv0CYmylCKkjt4BEaTuSohdhyZ\n"
    "HU9pUKpV3E9JB8ySbysurGk5g0hhzVDwfX7fnotFPEQ1ZJ6fGSWA+20ctq+n9XC4\n"
    "1ALcHHul9kBRjl+Fu4J7FnpNW6/I7r7thDKZOjtvlFYlRwNcI3pfpvAYydIGi61j\n"
    "eTRFsZUdvXDIOkh2O0xqnqS9r2p+s41iv/iJAwjIYOSrj5KF7R9MoyfjaNxqsTbR\n"
    "r5UHFFAabQCP3lCAF1FYHc+zGz+w6Ovow3wHmXzYcdbA/Y3bFlzV73bEaDCLcdrG\n"
    "YQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

// A PEM public key is well under this; a larger file is not one.
constexpr std::streamsize kMaxKeyFileBytes = 64 * 1024;

bool ReadKeyFile(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte past the bound tells a file that is too large.
  text->assign(static_cast<size_t>(kMaxKeyFileBytes) + 1, '\0');
  in.read(text->data(), kMaxKeyFileBytes + 1);
  if (in.bad() || in.gcount() > kMaxKeyFileBytes) return false;
  text->resize(static_cast<size_t>(in.gcount()));
  return true;
}

}  // namespace

CRDeploySettings CRDeploySettings::Defaults() {
  return {"https://user-api.cirra.invalid", "https://game-api.cirra.invalid", "https://www.cirra.invalid",
          kBuiltInFeedbackPublicKey};
}

bool CRDeploySettings::IsFeedbackPublicKey(const std::string& pem) {
  return CRKeyLoader::sharedInstance().loadX509PEMPublicKey(pem) != nullptr;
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
  if (const char* path = lookup("ORBION_FEEDBACK_PUBLIC_KEY")) {
    std::string pem;
    if (!ReadKeyFile(path, &pem)) {
      err << "ORBION_FEEDBACK_PUBLIC_KEY: cannot read the file " << path << "; the built-in key is kept\n";
    } else if (!IsFeedbackPublicKey(pem)) {
      err << "ORBION_FEEDBACK_PUBLIC_KEY: " << path << " holds no X.509 RSA public key; the built-in key is kept\n";
    } else {
      s.feedback_public_key = pem;
    }
  }
  return s;
}

const CRDeploySettings& CRDeploySettings::Get() {
  static const CRDeploySettings settings =
      FromLookup([](const char* name) { return std::getenv(name); }, std::cerr);
  return settings;
}
