#pragma once

// User-facing messages for the cloud-gaming SDK's errors (module, code,
// sub-code), and the display text of an error's numbers. Messages are
// looked up in the library's translations with the English text as key and
// fallback.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CRErrorCode {
 public:
  static CRErrorCode& sharedInstance();

  // The message for a code and sub-code; "Unknown error occurred" when no
  // pattern matches.
  std::string queryErrorMessage(int64_t code, int64_t subCode) const;
  // "Error Code:<module>-<code>-<subCode>".
  std::string formatErrorCode(int64_t code, int64_t subCode, int64_t module) const;

  // The English table: pattern -> message.
  static const std::map<std::string, std::string>& EnglishTable();
  // The patterns tried for a code and sub-code, first hit wins: "code-sub"
  // (sub-code not 0), "code", then the code with its last one, two and
  // three digits starred (truncating division).
  static std::vector<std::string> LookupKeys(int64_t code, int64_t subCode);

 private:
  CRErrorCode();
  std::map<std::string, std::string> _errorCodeTable;
};
