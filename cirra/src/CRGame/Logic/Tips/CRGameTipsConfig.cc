/*
 * Loads the tips from a fresh file or through a background fetch, and answers questions about one
 * game from the dictionary in memory. The state lies in a block shared with the fetch thread,
 * while what is queued for the main thread holds it only weakly and does nothing once it is gone.
 * Readers work on a copy taken under the mutex, so a later load does not change what they are
 * looking at. A closed tip is recorded by game and version, which makes a new version of the tips
 * due again.
 */
#include "Logic/Tips/CRGameTipsConfig.h"

#include <sys/stat.h>

#include <QLocale>
#include <QStringList>

#include <cerrno>
#include <mutex>
#include <thread>

#include "CRConfiguration.h"
#include "CRKeptList.h"
#include "CRLog.h"
#include "CRMainBundle.h"
#include "CRThread.h"
#include "CirraSdkManager.h"
#include "MainQueue.h"
#include "plist_io.h"

using crgame::Dictionary;
using crgame::Value;
using orbion_platform::plist::DescribeForLog;

namespace {

constexpr int64_t kTipsMaxAge = 86400;

// Makes the missing folders above `path` with mode 0700.
void MakeTipsFolders(const std::string& path) {
  // The search starts at 1 to pass over the root's slash, and the last name is left out:
  // "/a/b/gametips" makes "/a" and "/a/b".
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // An existing folder is the usual case on the way down. After another failure the deeper
    // folders could not be made either, and the write that follows reports the trouble.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Of what stands at the path itself: a link is not followed.
std::optional<int64_t> ModificationSeconds(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

std::optional<Dictionary> ReadTipsFile(const std::string& path) {
  auto read = CRKeptList::read(path, CRGameTipsConfig::kMaxTipsBytes, "the game tips");
  if (!read.ok()) return std::nullopt;
  if (read.value->AsDictionary() == nullptr) {
    CR_LOG_ERRO("read game tips error : %s is no dictionary", path.c_str());
    return std::nullopt;
  }
  return std::move(*read.value->AsDictionary());
}

}  // namespace

struct CRGameTipsConfig::State {
  Environment environment;
  std::optional<int64_t> lastModifyDate;
  std::mutex mutex;
  std::optional<Dictionary> tipsDict;       // under mutex
  std::function<void()> loadedHandler;      // main thread
  std::thread fetcher;                      // the owner's thread

  // The owner's thread: the fetch is over (or about to return).
  void joinFetcher() {
    // A thread cannot join itself, so the join is skipped should the block run on the fetch
    // thread.
    if (fetcher.joinable() && fetcher.get_id() != std::this_thread::get_id()) fetcher.join();
  }

  // Main thread.
  void takeIn(std::optional<Dictionary> tips) {
    {
      // The lock ends before the handler runs: a handler that asks for the tips takes the same
      // mutex, which is not recursive.
      std::lock_guard lock(mutex);
      tipsDict = std::move(tips);
    }
    if (loadedHandler) {
      // Calls a copy, so that the handler may replace or clear itself through setTipsLoadedHandler
      // while it runs.
      auto handler = loadedHandler;
      handler();
    }
  }
};

CRGameTipsConfig::Environment CRGameTipsConfig::ProgramEnvironment() {
  Environment environment;
  environment.gameTipsPath =
      CRMainBundle::HomeFolder() + "/Library/Caches/" + CRMainBundle::InfoValue("CFBundleIdentifier") + "/gametips";
  environment.now = [] { return static_cast<int64_t>(::time(nullptr)); };
  environment.fetch = []() -> std::optional<Dictionary> {
    auto sdk = CirraSdkManager::sharedInstance().sdkInstance();
    if (!sdk) return std::nullopt;
    return sdk->getGameTipsConfig();
  };
  for (const QString& language : QLocale::system().uiLanguages()) {
    environment.preferredLanguages.push_back(language.toStdString());
  }
  environment.runOnMain = [](std::function<void()> block) { cirra4orbion::RunOnMain(std::move(block)); };
  return environment;
}

std::shared_ptr<CRGameTipsConfig> CRGameTipsConfig::sharedInstance() {
  static std::shared_ptr<CRGameTipsConfig> instance = std::make_shared<CRGameTipsConfig>(ProgramEnvironment());
  return instance;
}

CRGameTipsConfig::CRGameTipsConfig(Environment environment) : state_(std::make_shared<State>()) {
  state_->environment = std::move(environment);
  // The path and this date must be in place before loadTipsConfig, which decides by them between
  // file and fetch.
  state_->lastModifyDate = ModificationSeconds(state_->environment.gameTipsPath);
  _sysLanguage = SystemLanguage(state_->environment.preferredLanguages);
  loadTipsConfig();
}

CRGameTipsConfig::~CRGameTipsConfig() { waitForFetch(); }

// Returns when the thread has ended, which is not yet when its tips are taken in: that block still
// has to run on the main thread.
void CRGameTipsConfig::waitForFetch() {
  if (state_->fetcher.joinable()) state_->fetcher.join();
}

void CRGameTipsConfig::loadTipsConfig() {
  const std::string& path = state_->environment.gameTipsPath;
  const bool existed = ModificationSeconds(path).has_value();
  const int64_t now = state_->environment.now ? state_->environment.now() : 0;
  // With now at 1000000 the limit is 913600: a file of exactly that date is still read, one dated
  // 913599 leads to a fetch.
  if (existed && state_->lastModifyDate && *state_->lastModifyDate >= now - kTipsMaxAge) {
    std::lock_guard lock(state_->mutex);
    state_->tipsDict = ReadTipsFile(path);
    return;
  }
  // Assigning to a thread object that is still joinable ends the program, so an earlier fetch is
  // waited for first.
  waitForFetch();
  std::weak_ptr<State> weak = state_;
  auto state = state_;
  // The thread keeps the state alive through its own reference and never touches the object
  // itself.
  state_->fetcher = CRThread::start("gametips", [state, weak, existed] {
    const Environment& environment = state->environment;
    std::optional<Dictionary> tips = environment.fetch ? environment.fetch() : std::nullopt;
    if (tips) {
      CR_LOG_DEBG("gameTips : %s", DescribeForLog(Value(*tips)).c_str());
      MakeTipsFolders(environment.gameTipsPath);
      std::string error;
      // A failed write is only logged; the fetched tips still go to the main thread and serve from
      // memory.
      if (!CRKeptList::write(environment.gameTipsPath, Value(*tips), kMaxTipsBytes, "the game tips", &error)) {
        CR_LOG_ERRO("save game tips error : %s (%s)", DescribeForLog(Value(*tips)).c_str(),
                    error.c_str());
      }
    } else {
      CR_LOG_DEBG("gameTips : (null)");
      CR_LOG_ERRO("game tips is null");
      // A stale file is better than nothing.
      if (existed) tips = ReadTipsFile(environment.gameTipsPath);
    }
    // Taken in on the main thread, where the readers are. The finished
    // thread is joined there too: a program that ends at once (SIGTERM)
    // leaves no thread of this fetch behind.
    environment.runOnMain([weak, tips = std::move(tips)]() mutable {
      auto alive = weak.lock();
      if (!alive) return;
      alive->joinFetcher();
      // When neither the fetch nor the old file gave anything, the tips already in memory stay and
      // the handler is not called.
      if (tips) alive->takeIn(std::move(tips));
    });
  });
}

std::optional<Dictionary> CRGameTipsConfig::tipsDict() const {
  std::lock_guard lock(state_->mutex);
  return state_->tipsDict;
}

std::string CRGameTipsConfig::SystemLanguage(const std::vector<std::string>& preferred) {
  if (preferred.empty() || preferred.front().empty()) return "en";
  const std::string& first = preferred.front();
  // Without a separator the search gives npos and the whole text is kept: "fr-FR" becomes "fr",
  // "de" stays "de".
  return first.substr(0, first.find_first_of("-_"));
}

std::optional<std::string> CRGameTipsConfig::TipsText(const Dictionary& tips, int64_t gameId,
                                                      const std::string& language) {
  const Value* game = crgame::Entry(tips, std::to_string(gameId));
  const Dictionary* texts = game != nullptr ? game->AsDictionary() : nullptr;
  if (texts == nullptr) return std::nullopt;
  // An entry that is missing or not a text falls through to English, so one bad translation does
  // not lose the tip.
  for (const std::string& key : {language, std::string("en")}) {
    const Value* text = crgame::Entry(*texts, key);
    if (text != nullptr && text->AsString() != nullptr) return *text->AsString();
  }
  return std::nullopt;
}

std::string CRGameTipsConfig::VersionKey(const Dictionary& tips, int64_t gameId) {
  return std::to_string(gameId) + "_" + std::to_string(crgame::IntegerValue(crgame::Entry(tips, "version")));
}

std::optional<std::string> CRGameTipsConfig::getTipsConfig(int64_t gameId) const {
  auto tips = tipsDict();
  if (!tips) return std::nullopt;
  return TipsText(*tips, gameId, _sysLanguage);
}

std::optional<std::string> CRGameTipsConfig::gameVersionKey(int64_t gameId) const {
  auto tips = tipsDict();
  if (!tips) return std::nullopt;
  return VersionKey(*tips, gameId);
}

bool CRGameTipsConfig::checkNeedShowTips(int64_t gameId) const {
  auto tips = tipsDict();
  if (!tips) return false;
  const std::string key = VersionKey(*tips, gameId);
  // If the list holds "42_7", game 42 is not due at version 7, but at version 8 its key is "42_8"
  // and the tip shows again. Entries that are not texts are passed over.
  if (auto closed = CRConfiguration::sharedInstance().showTipsGameIdArray()) {
    for (const Value& entry : *closed) {
      if (entry.AsString() != nullptr && *entry.AsString() == key) return false;
    }
  }
  // Only the game's dictionary is asked for, not a text in it: a tip can be due here while
  // getTipsConfig finds none in either language.
  const Value* game = crgame::Entry(*tips, std::to_string(gameId));
  return game != nullptr && game->AsDictionary() != nullptr;
}

void CRGameTipsConfig::closeTips(int64_t gameId) {
  // Without tips there is no version to form a key from, and nothing is recorded.
  if (auto key = gameVersionKey(gameId)) CRConfiguration::sharedInstance().addShowTipsGameId(*key);
}

void CRGameTipsConfig::setTipsLoadedHandler(std::function<void()> handler) {
  // Tips already in memory are not announced to a new handler; it hears of those taken in later.
  state_->loadedHandler = std::move(handler);
}
