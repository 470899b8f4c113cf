/*
 * Builds the service addresses, public keys and certificate file the program runs with, from
 * built-in defaults and environment overrides. Get() does this once through FromLookup(), which
 * starts from Defaults() and replaces a field only when its override passes a check. A refused
 * override is reported on the error stream and its default stays, so a bad setting never stops
 * startup here. The lookup is passed in, so the same rules can run without the real environment.
 */
#include "CRDeploySettings.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include <openssl/pem.h>

#include "CRRSA.h"

namespace {

// The project's own feedback key (2048-bit RSA). Its private half was never
// committed: tests and the demo name the test key pair of
// tools/feedback-page-standin through ORBION_FEEDBACK_PUBLIC_KEY.
constexpr const char kBuiltInFeedbackPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAr2mdpGYvZ2wJjTImiXBk\n"
    "TQhMsPq9CryO3keRe7Nnggj97/k04I/Q7pJXvZnZx7POdCVsWMtbKojmhAJMJ9qU\n"
    "PKu7+SZihI0ugMpxob+JnKGPYGp+03VhpXFErZucipXkXn7juDVkmKx6vbiFys0G\n"
    "ClN6iQ+Edhdq+0HQgJmQToDR+AFI0hlXnjWyqyFaHUJI1n8jBGXzAwXRpPKQVdNP\n"
    "H5rRoZ9G2UOqL4ibhxy2jbPvUllroVh1+pqt4wttMcukJc7NEFM4wOwI7gOOlo+R\n"
    "9BnV7LelDq3ek0OXB/FU9AtkwmsE5CXnUBU1kU5CO9VDQwHZvgL/Nh9CEtk9CXBK\n"
    "uQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

// The project's own update signing key (EC P-256). Its private half was
// never committed: tests name the test key pair of
// tools/update-feed-standin through ORBION_UPDATE_PUBLIC_KEY.
constexpr const char kBuiltInUpdatePublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEbXBv8boGwNWD0lwNgyVrz9+NcGwL\n"
    "HIu9QYi0AJsZCRIdtRBKzVWMi5Eow7eB3mtz9W1hhO+irJH1/+qefS6ELw==\n"
    "-----END PUBLIC KEY-----\n";

// A PEM public key is well under this; a larger file is not one.
constexpr std::streamsize kMaxKeyFileBytes = 64 * 1024;

bool ReadKeyFile(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte past the bound tells a file that is too large.
  text->assign(static_cast<size_t>(kMaxKeyFileBytes) + 1, '\0');
  in.read(text->data(), kMaxKeyFileBytes + 1);
  // A file shorter than the buffer sets the stream's fail bit but not its bad bit, so bad() is the
  // right test and gcount() gives the real size. A file of 65536 bytes is accepted, while one of
  // 65537 is refused.
  if (in.bad() || in.gcount() > kMaxKeyFileBytes) return false;
  text->resize(static_cast<size_t>(in.gcount()));
  return true;
}

}  // namespace

CRDeploySettings CRDeploySettings::Defaults() {
  // The values are positional and must keep the order of the fields in the header.
  return {"https://user-api.cirra.invalid", "https://game-api.cirra.invalid", "https://www.cirra.invalid",
          kBuiltInFeedbackPublicKey, kBuiltInUpdatePublicKey, ""};
}

bool CRDeploySettings::IsFeedbackPublicKey(const std::string& pem) {
  return CRKeyLoader::sharedInstance().loadX509PEMPublicKey(pem) != nullptr;
}

bool CRDeploySettings::IsUpdatePublicKey(const std::string& pem) {
  // The BIO reads the bytes of pem in place, without a copy, so pem must outlive it. The cast to
  // int cannot overflow for text from ReadKeyFile(), which is bounded.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  return key != nullptr;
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
  // Unsigned, so that bytes from 0x80 up do not turn negative where char is signed and get refused
  // as control characters.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

CRDeploySettings CRDeploySettings::FromLookup(const std::function<const char*(const char*)>& lookup,
                                              std::ostream& err) {
  CRDeploySettings s = Defaults();
  // Pairs each variable with a pointer to its member, so one loop applies the same check to each
  // address.
  const std::pair<const char*, std::string CRDeploySettings::*> fields[] = {
      {"ORBION_CIRRA_USER_API", &CRDeploySettings::user_api},
      {"ORBION_CIRRA_GAME_API", &CRDeploySettings::game_api},
      {"ORBION_CIRRA_WEB_ROOT", &CRDeploySettings::web_root},
  };
  for (const auto& [name, field] : fields) {
    const char* value = lookup(name);
    // Only an unset variable is skipped silently. One that is set but empty fails the address
    // check and is reported.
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
      // Assigned only after both checks, so s holds either the built-in key or a complete, parsed
      // replacement.
      s.feedback_public_key = pem;
    }
  }
  if (const char* path = lookup("ORBION_UPDATE_PUBLIC_KEY")) {
    std::string pem;
    if (!ReadKeyFile(path, &pem)) {
      err << "ORBION_UPDATE_PUBLIC_KEY: cannot read the file " << path << "; the built-in key is kept\n";
    } else if (!IsUpdatePublicKey(pem)) {
      err << "ORBION_UPDATE_PUBLIC_KEY: " << path << " holds no PEM public key; the built-in key is kept\n";
    } else {
      s.update_public_key = pem;
    }
  }
  if (const char* path = lookup("ORBION_CA_FILE")) {
    if (*path == '\0') {
      err << "ORBION_CA_FILE: empty; the system's certificates are used\n";
    } else {
      s.ca_file = path;
    }
  }
  return s;
}

const CRDeploySettings& CRDeploySettings::Get() {
  // Initialized once, even with several threads calling. Later changes to the environment have no
  // effect, and refusals are printed only at the first call.
  static const CRDeploySettings settings =
      FromLookup([](const char* name) { return std::getenv(name); }, std::cerr);
  return settings;
}
