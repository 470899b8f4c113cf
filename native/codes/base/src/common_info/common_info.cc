/*
 * Keeps the values the rest of the program shares, numbers in one map and strings in another, each
 * behind its own lock. The outer class traces the key of a write and hands the work to Pimpl.
 * Strings are scrambled on the way in and unscrambled on the way out, with a key that Init builds,
 * or the first string write if Init has not run. Reading a key that was not set gives 0 or an
 * empty string, so callers cannot tell "unset" from a stored 0 or "".
 */
#include "common_info.h"

#include <map>
#include <mutex>

#include "log_utils.h"

namespace orbion_mac::base {
namespace {

// The scrambling key is the decimal text of these, one after the other. Any
// fixed text would do: scrambled values never leave the process.
constexpr uint32_t kScrambleWords[] = {2654435761u, 40503u, 2246822519u, 3266489917u, 668265263u};

}  // namespace

class CommonInfo::Pimpl : public std::enable_shared_from_this<CommonInfo::Pimpl> {
 public:
  void SetValue(CommonInfoLongKey key, uint64_t value) {
    std::lock_guard<std::mutex> guard(long_lock_);
    long_values_[key] = value;
  }

  void SetValue(CommonInfoStringKey key, const std::string& value) {
    std::lock_guard<std::mutex> guard(string_lock_);
    // Strings may be stored before Init: without a key, Scramble would take an index modulo 0. As
    // string_values_ is only filled after this line, a stored value always has a key to be read
    // with.
    if (key_.empty()) BuildKey();
    string_values_[key] = EncryptionStringWords(value);
  }

  uint64_t GetLongValue(CommonInfoLongKey key) {
    std::lock_guard<std::mutex> guard(long_lock_);
    auto it = long_values_.find(key);
    return it == long_values_.end() ? 0 : it->second;
  }

  std::string GetStringValue(CommonInfoStringKey key) {
    std::lock_guard<std::mutex> guard(string_lock_);
    auto it = string_values_.find(key);
    if (it == string_values_.end()) return {};
    return DecryptionStringWords(it->second);
  }

  void Init() {
    std::lock_guard<std::mutex> guard(string_lock_);
    // Running Init again is harmless to stored strings: the words are constants, so the rebuilt
    // key is the same.
    BuildKey();
  }

  void Finalize() {
    {
      // The two locks are taken one after the other, never together, so there is no lock order to
      // keep. In between, a reader can find the numbers gone and the strings still there.
      std::lock_guard<std::mutex> guard(long_lock_);
      long_values_.clear();
    }
    std::lock_guard<std::mutex> guard(string_lock_);
    string_values_.clear();
  }

 private:
  // Under the string lock.
  void BuildKey() {
    key_.clear();
    for (uint32_t word : kScrambleWords) key_ += std::to_string(word);
  }

  // Repeating-key XOR: the same operation scrambles and unscrambles. Zero
  // bytes are scrambled like any other; the length is the string's.
  std::string Scramble(const std::string& in) const {
    std::string out(in.size(), '\0');
    for (size_t i = 0; i < in.size(); ++i) {
      // The key starts with '2' (0x32), so a leading 'A' (0x41) is kept as 0x73, and 0x73 ^ 0x32
      // gives 0x41 back. The key has 44 digits: byte 44 uses '2' again.
      out[i] = static_cast<char>(static_cast<unsigned char>(in[i]) ^
                                 static_cast<unsigned char>(key_[i % key_.size()]));
    }
    return out;
  }
  std::string EncryptionStringWords(const std::string& in) const { return Scramble(in); }
  std::string DecryptionStringWords(const std::string& in) const { return Scramble(in); }

  std::map<CommonInfoLongKey, uint64_t> long_values_;
  std::map<CommonInfoStringKey, std::string> string_values_;
  std::mutex long_lock_;
  std::mutex string_lock_;
  std::string key_;
};

CommonInfo::CommonInfo() : pimpl_(std::make_shared<Pimpl>()) {}

void CommonInfo::SetValue(CommonInfoLongKey key, uint64_t value) {
  LOG_TRACE("[CommonInfo::Pimpl]SetValue, key: {}", static_cast<uint32_t>(key));
  pimpl_->SetValue(key, value);
}

void CommonInfo::SetValue(CommonInfoStringKey key, const std::string& value) {
  // Only the key's number is logged, not the value.
  LOG_TRACE("[CommonInfo::Pimpl]SetValue, key: {}", static_cast<uint32_t>(key));
  pimpl_->SetValue(key, value);
}

uint64_t CommonInfo::GetLongValue(CommonInfoLongKey key) { return pimpl_->GetLongValue(key); }

std::string CommonInfo::GetStringValue(CommonInfoStringKey key) { return pimpl_->GetStringValue(key); }

void CommonInfo::Init() { pimpl_->Init(); }

void CommonInfo::Finalize() { pimpl_->Finalize(); }

}  // namespace orbion_mac::base
