#pragma once

// Generic-password items kept in a per-user file (mode 0600, folder 0700),
// standing in for the platform keychain: items are found by account and
// service, carry the service as their label and an accessibility class, and
// report the keychain's statuses. Each change locks the file, re-reads it,
// applies the one change and replaces the file atomically. The store is
// read only up to 1 MiB, and a change that would make it larger is
// refused; a store that is there but cannot be read whole is moved aside
// (one line naming both names) before a change replaces it.
//
// An empty account, password or service counts as missing (code 104).

#include <optional>
#include <string>

#include "kravik/krv_error.h"

namespace kravik {

enum KRVKeychainStatus : int64_t {
  kKRVKeychainSuccess = 0,
  kKRVKeychainIO = -36,
  kKRVKeychainParam = -50,
  kKRVKeychainDecode = -26275,
  kKRVKeychainItemNotFound = -25300,
  kKRVKeychainDataTooLarge = -25302,  // the store would grow past what its reader reads (1 MiB)
  kKRVKeychainDamagedItem = -1999,  // an item whose stored password cannot be read
  kKRVKeychainMissingArgument = 104,
};

inline constexpr const char* kSecAttrAccessibleAlways = "dk";

class KRVKeychainUtils {
 public:
  // $HOME/Library/Keychains/com.brinmoor.kravik.keychain
  static std::string storePath();

  static std::optional<std::string> getPasswordForUsername(const std::string& account, const std::string& service,
                                                           KRVError* error);
  static bool storeUsername(const std::string& account, const std::string& password, const std::string& service,
                            bool updateExisting, KRVError* error);
  static bool storeUsername(const std::string& account, const std::string& password, const std::string& service,
                            bool updateExisting, const std::string& accessibility, KRVError* error);
  static bool deleteItemForUsername(const std::string& account, const std::string& service, KRVError* error);
  static bool purgeItemsForServiceName(const std::string& service, KRVError* error);
};

}  // namespace kravik
