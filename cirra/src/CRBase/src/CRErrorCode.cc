/*
 * Turns numeric error codes into messages for the user. Messages are stored under exact codes,
 * code and sub-code pairs, or patterns whose stars stand for trailing digits. queryErrorMessage()
 * tries the keys from LookupKeys(), most specific first, and takes the first match. The table is
 * translated once, when the shared instance is built, while the fallback message and the code
 * format are translated at each call.
 */
#include "CRErrorCode.h"

#include "CRTranslate.h"

namespace {

constexpr const char* kStartupFailed = "Startup failed, please check your network connection";
constexpr const char* kLaunchFailed = "Failed to launch the game";
constexpr const char* kSpeedTestFailed = "Failed to test speed, please check your network connection";
// With the full-width comma U+FF0C, as the service's texts have it.
constexpr const char* kSessionExpired = "Login session expired\xEF\xBC\x8Cplesae login again";
constexpr const char* kArchiving = "Your last game is being archived, please try again later";
constexpr const char* kUnexpectedEnd = "Unexpected error occurred, game ended";
constexpr const char* kNetworkEnd = "Network error, game ended";

}  // namespace

// Stars are plain characters in the keys, not wildcards: an entry is found only if LookupKeys()
// builds the same string. A key may have at most three stars, all at its end, and a pair must name
// the full code.
const std::map<std::string, std::string>& CRErrorCode::EnglishTable() {
  static const std::map<std::string, std::string> table = {
      {"0*", "Failed to initialize CIRRA"},
      {"101", kStartupFailed},
      {"1**", "Failed to query CIRRA service status"},
      {"201", kStartupFailed},
      {"2**", kLaunchFailed},
      {"301", kStartupFailed},
      {"3**", kLaunchFailed},
      {"1010*", kSpeedTestFailed},
      {"1020*", kSpeedTestFailed},
      {"20001", kStartupFailed},
      {"200**", "Failed to login CIRRA"},
      {"20003-21008", "Sorry, you haven't got the qualification"},
      {"20003-31212", "The account has no test permissions"},
      {"20003-22001", kSessionExpired},
      {"20003-22003", kSessionExpired},
      {"20101", kStartupFailed},
      {"201**", "Failed to refresh the game library"},
      {"20201", kStartupFailed},
      {"202**", kLaunchFailed},
      {"20203", "The appliction is outdated, please update to the latest version"},
      {"20401", kStartupFailed},
      {"204**", kLaunchFailed},
      {"20403-22022", kArchiving},
      {"20403-23003", kSessionExpired},
      {"20403-23004", kSessionExpired},
      {"300**", kLaunchFailed},
      {"30***", kUnexpectedEnd},
      {"30106", kNetworkEnd},
      {"30107", kNetworkEnd},
      {"30108", kNetworkEnd},
      {"30110", kNetworkEnd},
      {"30201", kUnexpectedEnd},
      {"30202-20", kArchiving},
      {"30410", "Game ended due to no action for a while"},
      {"30503-9", kArchiving},
      {"30504", kNetworkEnd},
  };
  return table;
}

CRErrorCode& CRErrorCode::sharedInstance() {
  // Never destroyed, so it stays usable from destructors that run at exit.
  static CRErrorCode* instance = new CRErrorCode;  // kept until the process ends
  return *instance;
}

CRErrorCode::CRErrorCode() {
  for (const auto& [pattern, english] : EnglishTable()) _errorCodeTable[pattern] = CRTranslate(english.c_str());
}

// Each division by ten drops one digit for one star. Code 20003 with sub-code 21008 gives
// "20003-21008", "20003", "2000*", "200**" and "20***". A single-digit code such as 5 gives "5"
// and then "0*". Sub-code 0 means none and adds no pair.
std::vector<std::string> CRErrorCode::LookupKeys(int64_t code, int64_t subCode) {
  std::vector<std::string> keys;
  if (subCode != 0) keys.push_back(std::to_string(code) + "-" + std::to_string(subCode));
  keys.push_back(std::to_string(code));
  keys.push_back(std::to_string(code / 10) + "*");
  keys.push_back(std::to_string(code / 100) + "**");
  keys.push_back(std::to_string(code / 1000) + "***");
  return keys;
}

std::string CRErrorCode::queryErrorMessage(int64_t code, int64_t subCode) const {
  // The order decides between overlapping entries: 30012 matches "300**" before "30***" is tried.
  // An unlisted sub-code falls back to the text for its code, so 20003 with sub-code 5 ends at
  // "200**".
  for (const auto& key : LookupKeys(code, subCode)) {
    auto it = _errorCodeTable.find(key);
    if (it != _errorCodeTable.end()) return it->second;
  }
  return CRTranslate("Unknown error occurred");
}

std::string CRErrorCode::formatErrorCode(int64_t code, int64_t subCode, int64_t module) const {
  // The (possibly translated) format is filled by replacing its "%ld"
  // marks in order, never handed to printf: a translation cannot make it
  // read arguments that are not there.
  std::string format = CRTranslate("Error Code:%ld-%ld-%ld");
  // The module comes first in the text although it is the last parameter: code 20003, sub-code
  // 21008 and module 2 give "Error Code:2-20003-21008" in the untranslated format.
  const int64_t values[] = {module, code, subCode};
  std::string out;
  size_t next = 0;
  size_t pos = 0;
  while (true) {
    size_t mark = format.find("%ld", pos);
    // Marks beyond the third stay in the text as they are, and with fewer marks the remaining
    // values are left out.
    if (mark == std::string::npos || next == 3) break;
    out.append(format, pos, mark - pos);
    out += std::to_string(values[next++]);
    pos = mark + 3;
  }
  out.append(format, pos, std::string::npos);
  return out;
}
