#pragma once

// The per-game tips: texts the cloud service publishes for each game and
// language. They are fetched from the SDK at most once a day and kept as a
// property list in the user's caches ("<caches>/<bundle id>/gametips": the
// SDK's dictionary as it came, {"version": n, "<game id>": {"<language>":
// text}}). The tips a user closed are remembered per game and tips version
// in the shared settings (CRConfiguration's showTipsGameIdArray).
//
// Threads: the fetch and the file write run on a background thread of this
// object (joined when it goes); the tips are taken in on the main thread,
// where every reader runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Logic/CRValueReading.h"
#include "Logic/Tips/IGameTipsConfig.h"

class CRGameTipsConfig : public IGameTipsConfig {
 public:
  // A tips file past this is refused unread, and tips past it are not kept.
  static constexpr std::size_t kMaxTipsBytes = 4u << 20;
  struct Environment {
    std::string gameTipsPath;
    // Whole seconds since 1970.
    std::function<int64_t()> now;
    // The SDK's tips, or none; called on the background thread.
    std::function<std::optional<crgame::Dictionary>()> fetch;
    // The user's preferred languages, first first ("fr-FR").
    std::vector<std::string> preferredLanguages;
    // Runs a block later on the main thread.
    std::function<void(std::function<void()>)> runOnMain;
  };
  // The program's environment: its caches folder, the system clock, the
  // process's SDK object, the languages of the environment's locale and the
  // main queue.
  static Environment ProgramEnvironment();

  static std::shared_ptr<CRGameTipsConfig> sharedInstance();
  // Reads the path's age and loads the tips (see loadTipsConfig).
  explicit CRGameTipsConfig(Environment environment);
  ~CRGameTipsConfig() override;
  CRGameTipsConfig(const CRGameTipsConfig&) = delete;
  CRGameTipsConfig& operator=(const CRGameTipsConfig&) = delete;

  // A file younger than a day is read at once; otherwise the SDK is asked
  // on the background thread (a stale file serves when it gives nothing).
  void loadTipsConfig();

  std::optional<std::string> getTipsConfig(int64_t gameId) const override;
  // "<game id>_<version>" (VersionKey), or none without tips.
  std::optional<std::string> gameVersionKey(int64_t gameId) const;
  bool checkNeedShowTips(int64_t gameId) const override;
  void closeTips(int64_t gameId) override;
  void setTipsLoadedHandler(std::function<void()> handler) override;

  const std::string& sysLanguage() const { return _sysLanguage; }
  std::optional<crgame::Dictionary> tipsDict() const;
  // Waits for the background fetch, if one runs (for tests and the end).
  void waitForFetch();

  // The language code of the first preferred language (cut before its
  // first "-" or "_"); "en" when there is none.
  static std::string SystemLanguage(const std::vector<std::string>& preferred);
  // The game's text in `language`, else in "en"; none when a level of the
  // dictionary is not of its type.
  static std::optional<std::string> TipsText(const crgame::Dictionary& tips, int64_t gameId,
                                             const std::string& language);
  // "<game id>_<version>" with the integer value of "version": 0 when it
  // is missing, the leading number of a text.
  static std::string VersionKey(const crgame::Dictionary& tips, int64_t gameId);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::string _sysLanguage;
};
