#include "kravik/krv_keychain_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "krv_files.h"

namespace kravik {

namespace {

struct Item {
  std::string account, service, label, accessibility;
  std::string passwordHex;  // the UTF-8 bytes in hexadecimal
};

constexpr size_t kMaxStoreBytes = 1 << 20;

std::string ToHex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Fields are kept as hexadecimal so that no text can break a line apart.
std::string Encode(const std::vector<Item>& items) {
  std::string out;
  for (const Item& i : items) {
    out += ToHex(i.account) + "\t" + ToHex(i.service) + "\t" + ToHex(i.label) + "\t" + ToHex(i.accessibility) + "\t" +
           i.passwordHex + "\n";
  }
  return out;
}

// The items of a store's text; `damaged` tells of lines that do not read
// (a cut last line among them).
std::vector<Item> Decode(const std::string& text, bool& damaged) {
  std::vector<Item> items;
  damaged = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      damaged = true;
      break;
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> f;
    size_t s = 0;
    while (true) {
      size_t tab = line.find('\t', s);
      f.push_back(line.substr(s, tab == std::string::npos ? std::string::npos : tab - s));
      if (tab == std::string::npos) break;
      s = tab + 1;
    }
    if (f.size() != 5) {
      damaged = true;
      continue;
    }
    auto account = FromHex(f[0]), service = FromHex(f[1]), label = FromHex(f[2]), access = FromHex(f[3]);
    if (!account || !service || !label || !access) {
      damaged = true;
      continue;
    }
    items.push_back({*account, *service, *label, *access, f[4]});
  }
  return items;
}

void SetError(KRVError* error, int64_t code) {
  if (!error) return;
  error->domain = kKravikErrorDomain;
  error->code = code;
  error->description.clear();
}

// The store, locked for the scope; changes are written with commit(). A
// store that is there but cannot be read whole (refused, unreadable, a
// line that does not read) reads as what it holds that reads, and is moved
// aside before a commit replaces it.
class Store {
 public:
  Store() : path_(KRVKeychainUtils::storePath()) {
    if (!files::MakeFolders(files::ParentFolder(path_))) return;
    lock_.emplace(path_ + ".lock");
    if (!lock_->held()) return;
    ok_ = true;
    std::string text;
    std::string reason;
    const files::KeptFileState state = files::ReadKeptBytes(path_, kMaxStoreBytes, text, &reason);
    bool damaged = false;
    if (state == files::KeptFileState::kOk) items = Decode(text, damaged);
    if (state != files::KeptFileState::kOk && state != files::KeptFileState::kMissing) {
      unreadable_ = reason;
      KRVPrint("[Kravik][Error] keychain store not read: " + reason);
    } else if (damaged) {
      unreadable_ = path_ + ": damaged";
    }
  }
  bool ok() const { return ok_; }
  // The status of writing the items: a store its reader would refuse is
  // never written, and one that could not be read is never overwritten.
  int64_t commit() {
    const std::string text = Encode(items);
    if (text.size() > kMaxStoreBytes) {
      KRVPrint("[Kravik][Error] keychain store not written: " + std::to_string(text.size()) +
               " bytes are more than " + std::to_string(kMaxStoreBytes));
      return kKRVKeychainDataTooLarge;
    }
    if (!unreadable_.empty() && orbion_platform::OpenKeptFileForReading(path_, kMaxStoreBytes).ok() &&
        !files::MoveAsideAndSay(path_, unreadable_)) {
      return kKRVKeychainIO;
    }
    return files::WriteFileAtomic(path_, text, kMaxStoreBytes) ? kKRVKeychainSuccess : kKRVKeychainIO;
  }
  Item* find(const std::string& account, const std::string& service) {
    for (Item& i : items) {
      if (i.account == account && i.service == service) return &i;
    }
    return nullptr;
  }
  std::vector<Item> items;

 private:
  const std::string path_;
  bool ok_ = false;
  std::string unreadable_;  // why the store there could not be read whole
  std::optional<files::HeldLockFile> lock_;
};

}  // namespace

std::string KRVKeychainUtils::storePath() {
  return files::HomeFolder() + "/Library/Keychains/com.brinmoor.kravik.keychain";
}

std::optional<std::string> KRVKeychainUtils::getPasswordForUsername(const std::string& account,
                                                                    const std::string& service, KRVError* error) {
  if (account.empty() || service.empty()) {
    SetError(error, kKRVKeychainMissingArgument);
    return std::nullopt;
  }
  Store store;
  if (!store.ok()) {
    SetError(error, kKRVKeychainIO);
    return std::nullopt;
  }
  Item* item = store.find(account, service);
  if (!item) return std::nullopt;  // not found: nothing, and no error
  std::optional<std::string> password = FromHex(item->passwordHex);
  if (!password) {
    SetError(error, kKRVKeychainDamagedItem);
    return std::nullopt;
  }
  return password;
}

bool KRVKeychainUtils::storeUsername(const std::string& account, const std::string& password,
                                     const std::string& service, bool updateExisting, KRVError* error) {
  return storeUsername(account, password, service, updateExisting, kSecAttrAccessibleAlways, error);
}

bool KRVKeychainUtils::storeUsername(const std::string& account, const std::string& password,
                                     const std::string& service, bool updateExisting,
                                     const std::string& accessibility, KRVError* error) {
  if (account.empty() || password.empty() || service.empty()) {
    SetError(error, kKRVKeychainMissingArgument);
    return false;
  }
  KRVError readError;
  readError.code = 0;
  std::optional<std::string> existing = getPasswordForUsername(account, service, &readError);
  if (readError.code == kKRVKeychainDamagedItem) {
    if (!deleteItemForUsername(account, service, error)) return false;
  } else if (readError.code != 0) {
    if (error) *error = readError;
    return false;
  }
  if (existing && (!updateExisting || *existing == password)) return true;
  Store store;
  if (!store.ok()) {
    SetError(error, kKRVKeychainIO);
    return false;
  }
  Item* item = store.find(account, service);
  if (existing && item) {
    item->passwordHex = ToHex(password);
    item->label = service;
    item->accessibility = accessibility;
  } else if (!item) {
    store.items.push_back({account, service, service, accessibility, ToHex(password)});
  } else {
    item->passwordHex = ToHex(password);
  }
  if (const int64_t status = store.commit(); status != kKRVKeychainSuccess) {
    SetError(error, status);
    return false;
  }
  return true;
}

namespace {

// Removes the items `match` selects. A failure reads as success unless the
// caller asked for the error.
bool RemoveItems(const std::function<bool(const Item&)>& match, KRVError* error) {
  Store store;
  int64_t status = kKRVKeychainSuccess;
  if (!store.ok()) {
    status = kKRVKeychainIO;
  } else {
    size_t before = store.items.size();
    std::erase_if(store.items, match);
    if (store.items.size() == before) status = kKRVKeychainItemNotFound;
    else status = store.commit();
  }
  if (status == kKRVKeychainSuccess || !error) return true;
  SetError(error, status);
  return false;
}

}  // namespace

bool KRVKeychainUtils::deleteItemForUsername(const std::string& account, const std::string& service,
                                             KRVError* error) {
  if (account.empty() || service.empty()) {
    SetError(error, kKRVKeychainMissingArgument);
    return false;
  }
  return RemoveItems([&](const Item& i) { return i.account == account && i.service == service; }, error);
}

bool KRVKeychainUtils::purgeItemsForServiceName(const std::string& service, KRVError* error) {
  if (service.empty()) {
    SetError(error, kKRVKeychainMissingArgument);
    return false;
  }
  return RemoveItems([&](const Item& i) { return i.service == service; }, error);
}

}  // namespace kravik
