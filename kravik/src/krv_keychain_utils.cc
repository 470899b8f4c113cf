#include "kravik/krv_keychain_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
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

std::vector<Item> Decode(const std::string& text) {
  std::vector<Item> items;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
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
    if (f.size() != 5) continue;
    auto account = FromHex(f[0]), service = FromHex(f[1]), label = FromHex(f[2]), access = FromHex(f[3]);
    if (!account || !service || !label || !access) continue;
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

// The store, locked for the scope; changes are written with commit().
class Store {
 public:
  Store() {
    std::string path = KRVKeychainUtils::storePath();
    ok_ = files::MakeFolders(files::ParentFolder(path));
    if (!ok_) return;
    lock_fd_ = files::UniqueFd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ok_ = static_cast<bool>(lock_fd_);
    if (!ok_) return;
    lock_.emplace(lock_fd_.get());
    std::string text;
    if (files::ReadFileBounded(path, kMaxStoreBytes, text)) items = Decode(text);
  }
  bool ok() const { return ok_; }
  bool commit() { return files::WriteFileAtomic(KRVKeychainUtils::storePath(), Encode(items)); }
  Item* find(const std::string& account, const std::string& service) {
    for (Item& i : items) {
      if (i.account == account && i.service == service) return &i;
    }
    return nullptr;
  }
  std::vector<Item> items;

 private:
  bool ok_ = false;
  files::UniqueFd lock_fd_;
  std::optional<files::FileLock> lock_;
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
  if (!store.commit()) {
    SetError(error, kKRVKeychainIO);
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
    else if (!store.commit()) status = kKRVKeychainIO;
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
