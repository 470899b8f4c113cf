#pragma once

// The process-wide store of the identifiers several components share: the
// signed-in user's platform user id and login ticket, the account number
// and the id of the current game. Nothing is persisted.
//
// Threads: any thread may call it. Long values and string values have a
// lock each and no operation holds both. String values are kept scrambled
// in memory and unscrambled only when read, so a ticket does not sit in
// the heap in clear between uses.

#include <cstdint>
#include <memory>
#include <string>

namespace orbion_mac::base {

// Two separate key spaces: long key 100 and string key 100 are different
// entries.
enum CommonInfoLongKey : uint32_t {
  kCommonInfoLongZnlId = 100,   // platform user id (the cookie's "znl_id")
  kCommonInfoLongGameId = 101,  // id of the game being launched or played
};

enum CommonInfoStringKey : uint32_t {
  kCommonInfoStringZnlTicket = 100,  // platform login ticket
  kCommonInfoStringUin = 104,        // the user's account number
};

class CommonInfo {
 public:
  class Pimpl;

  // Reached through common::Singleton<CommonInfo>::GetInstance().
  CommonInfo();

  void SetValue(CommonInfoLongKey key, uint64_t value);
  void SetValue(CommonInfoStringKey key, const std::string& value);
  // 0 when the key was never set.
  uint64_t GetLongValue(CommonInfoLongKey key);
  // Empty when the key was never set.
  std::string GetStringValue(CommonInfoStringKey key);

  // (Re)builds the scrambling key; stored values stay readable.
  void Init();
  // Forgets every value; later stores work as before.
  void Finalize();

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::base
