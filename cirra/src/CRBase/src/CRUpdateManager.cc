/*
 * Connects the program's update checks to a shared updater, acting as its delegate. The updater
 * asks for items through checkForUpdateItem, which runs the query on a worker thread; a 20 ms
 * timer then picks up the answer, stores it on disk and hands the item list back. The updater's
 * later calls report to the waiting loading block or, while automatic download is on, may end the
 * application. Game events switch the periodic check off at a start and on again at a finish.
 */
#include "CRUpdateManager.h"

#include <unistd.h>

#include <QCoreApplication>

#include <vector>

#include "CRDeploySettings.h"
#include "CRKeptList.h"
#include "CRLog.h"
#include "CRMainBundle.h"
#include "CirraSdkManager.h"
#include "bundle_info.h"
#include "plist_io.h"

const double UPDATE_CHECK_INTERVAL = 3600.0;

namespace {

using orbion_platform::plist::DescribeForLog;
using orbion_platform::plist::Value;
using orbion_platform::updater::UpdateError;
namespace keys = orbion_platform::updater;

// A development build is never updated.
constexpr const char* kDevelopmentVersion = "0.0.1";

// A missing key and a value that is no string both give an empty string, so a caller can't tell
// them from empty text.
std::string TextOf(const CRUpdateManager::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->second.AsString() == nullptr) return {};
  return *it->second.AsString();
}

// Takes a boolean, or an integer where any number but 0 is true. A string such as "1" gives false.
bool FlagOf(const CRUpdateManager::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return false;
  if (const bool* b = it->second.AsBoolean()) return *b;
  if (const int64_t* n = it->second.AsInteger()) return *n != 0;
  return false;
}

std::string RunningBundlePath() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminating null, so the string is built from the returned length.
  return orbion_platform::BundlePathOfExecutable(std::string(buf.data(), static_cast<size_t>(n)));
}

std::string CachesFolder() {
  return CRMainBundle::HomeFolder() + "/Library/Caches/" + CRMainBundle::InfoValue("CFBundleIdentifier");
}

}  // namespace

// Puts the file in a folder named after the channel and adds the channel to its name: with channel
// 3, "/app/game.dmg?x=1" becomes "/app/3/game-3.dmg?x=1". An address without a path or a file name
// comes back unchanged.
std::string CRUpdateManager::ChannelDownloadURL(const std::string& url, const std::string& channel) {
  if (channel.empty()) return url;
  // Only the file name is rewritten, not every occurrence of it in the
  // address: the name may also stand in the host or the scheme, and
  // rewriting those sends the request elsewhere (with channel 3,
  // "https://updates.example.com/updates.dmg" would name the host "3").
  // The path begins after "scheme://host" and ends at the query or fragment.
  const size_t scheme = url.find("://");
  const size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path_start = url.find('/', host_start);
  if (path_start == std::string::npos) return url;
  // Without a query or fragment the search gives npos, which min turns into the end of the
  // address.
  const size_t path_end = std::min(url.find_first_of("?#", host_start), url.size());
  // The first slash may stand inside the query, as in "host?next=/a"; there is then no path to
  // rewrite.
  if (path_start >= path_end) return url;
  // Searching back from the path's end keeps slashes in the query out. A slash is found for
  // certain, since path_start lies before path_end.
  const size_t name_start = url.rfind('/', path_end - 1) + 1;
  const std::string file = url.substr(name_start, path_end - name_start);
  if (file.empty()) return url;
  const size_t dot = file.rfind('.');
  // Only the last dot splits the name: "a.tar.gz" gives "a.tar" and ".gz". A name that merely
  // begins with a dot counts as having no extension.
  const std::string name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  const std::string extension = file.substr(name.size());
  return url.substr(0, name_start) + channel + "/" + name + "-" + channel + extension + url.substr(path_end);
}

std::string CRUpdateManager::UpdateInfoPath(const std::string& home, const std::string& bundleIdentifier) {
  return home + "/Library/Caches/" + bundleIdentifier + "/update";
}

CRUpdateManager::Environment CRUpdateManager::ProgramEnvironment() {
  Environment e;
  e.shortVersion = CRMainBundle::InfoValue("CFBundleShortVersionString");
  e.distributionChannel = CRMainBundle::InfoValue("CIRRADistributionChannel");
  e.updateInfoPath = UpdateInfoPath(CRMainBundle::HomeFolder(), CRMainBundle::InfoValue("CFBundleIdentifier"));
  e.updateInformation = []() -> std::optional<Dictionary> {
    // The SDK object is looked up at each query, not once here, because it can be replaced or
    // absent. The shared pointer keeps it alive until the query returns.
    auto sdk = CirraSdkManager::sharedInstance().sdkInstance();
    if (!sdk) return std::nullopt;
    return sdk->getUpdateInformation();
  };
  e.terminate = [] { QCoreApplication::quit(); };
  return e;
}

CRUpdateManager::Updater& CRUpdateManager::ProgramUpdater() {
  Updater::Config config;
  config.bundle_path = RunningBundlePath();
  config.bundle_identifier = CRMainBundle::InfoValue("CFBundleIdentifier");
  config.running_version = CRMainBundle::InfoValue("CFBundleShortVersionString");
  config.caches_folder = CachesFolder();
  config.public_key_pem = CRDeploySettings::Get().update_public_key;
  config.ca_file = CRDeploySettings::Get().ca_file;
  return Updater::sharedUpdater(config);
}

CRUpdateManager& CRUpdateManager::sharedInstance() {
  // Kept for the whole process; made on the main thread by its first user.
  static CRUpdateManager* shared =
      new CRUpdateManager(ProgramUpdater(), ProgramEnvironment(), CREventCenter::sharedInstance());
  return *shared;
}

// The path is read from the member _environment, as the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so _environment must stay declared
// before _updateInfoPath.
CRUpdateManager::CRUpdateManager(Updater& updater, Environment environment, CREventCenter& events)
    : _updater(updater),
      _environment(std::move(environment)),
      _events(events),
      _updateInfoPath(_environment.updateInfoPath) {
  _answerPoll.setInterval(20);
  QObject::connect(&_answerPoll, &QTimer::timeout, [this] { takeUpdateInformation(); });
  // The shared manager is never destroyed: its last question is joined
  // when the application quits, so no thread outlives the program's end.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // With the timer as context object, the connection ends when the manager's timer is destroyed,
    // and the captured pointer is not used after that.
    QObject::connect(app, &QCoreApplication::aboutToQuit, &_answerPoll, [this] {
      if (_backgroundQueue.joinable()) _backgroundQueue.join();
    });
  }
  _updater.setDelegate(this);
  // The answer kept by an earlier run restores _updateItem, so showFeatures has an item before any
  // check is made in this run.
  if (auto stored = CRKeptList::read(_updateInfoPath, kMaxUpdateInfoBytes, "the update information").value;
      stored && stored->AsDictionary()) {
    _updateItem = covertUpdateItem(*stored->AsDictionary());
  }
  _finishedToken = _events.addEventListenerForName(CIRRA_EVENT_GAME_FINISHED, nullptr, nullptr,
                                                   [this](const CREvent& e) { onGameFinished(e); });
  _startedToken = _events.addEventListenerForName(CIRRA_EVENT_GAME_STARTED, nullptr, nullptr,
                                                  [this](const CREvent& e) { onGameStarted(e); });
}

// The worker writes its answer through this object, so it must be joined before the members go.
// The delegate is cleared only if it is still this manager, as another may have taken its place.
CRUpdateManager::~CRUpdateManager() {
  _events.removeListener(_finishedToken);
  _events.removeListener(_startedToken);
  if (_backgroundQueue.joinable()) _backgroundQueue.join();
  if (_updater.delegate() == this) _updater.setDelegate(nullptr);
}

void CRUpdateManager::checkForUpdates() { _updater.checkForUpdates(); }

// A block still waiting from an earlier call is replaced without being called.
void CRUpdateManager::checkForUpdatesWithBlock(LoadingBlock block) {
  _loadingBlock = std::move(block);
  _updater.checkForUpdates();
}

// A development build gets false at once and no check is made. Otherwise automatic download is
// switched on first, because takeUpdateInformation reads that setting to decide whether an update
// that is not forced is offered.
void CRUpdateManager::checkForUpdatesAndInstall(LoadingBlock block) {
  if (!block) return;
  if (_environment.shortVersion == kDevelopmentVersion) {
    block(false);
    return;
  }
  _loadingBlock = std::move(block);
  _updater.setAutomaticallyDownloadsUpdates(true);
  _updater.checkForUpdatesInBackground();
}

bool CRUpdateManager::validateMenuItem() const { return _updater.validateMenuItem(nullptr); }

void CRUpdateManager::setAutomaticallyCheckForUpdates(bool on) {
  // A repeated setting leaves the updater alone; several games may start or finish in a row.
  if (on == _automaticallyCheckForUpdates) return;
  _automaticallyCheckForUpdates = on;
  _updater.setAutomaticallyChecksForUpdates(on);
  _updater.setUpdateCheckInterval(on ? UPDATE_CHECK_INTERVAL : 0);
}

void CRUpdateManager::showFeatures() {
  if (!_updateItem) return;
  // The features are those of the version now running: an item for a newer version, not yet
  // installed, shows nothing.
  if (_environment.shortVersion == _updateItem->versionString() && _updateItem->showsReleaseFeatures()) {
    _updater.showReleaseFeatures(*_updateItem);
  }
}

// Translates the SDK's keys into the updater's item keys. The version serves as both title and
// enclosure version, and missing texts become empty strings. No information or an empty dictionary
// gives no item.
std::optional<CRUpdateManager::UpdateItem> CRUpdateManager::covertUpdateItem(
    const std::optional<Dictionary>& info) const {
  if (!info || info->empty()) return std::nullopt;
  const std::string version = TextOf(*info, "latestversion");
  std::string url = TextOf(*info, "downloadurl");
  if (!_environment.distributionChannel.empty()) {
    url = ChannelDownloadURL(url, _environment.distributionChannel);
    CR_LOG_INFO("channel download url : %s", url.c_str());
  }
  Dictionary item;
  item[keys::kItemTitleKey] = version;
  item[keys::kItemDescriptionKey] = TextOf(*info, "whatsnew");
  item[keys::kItemEnclosureKey] = Dictionary{{keys::kEnclosureURLKey, url}, {keys::kEnclosureVersionKey, version}};
  item[keys::kItemShowFeaturesKey] = FlagOf(*info, "showfeatures");
  return UpdateItem::FromDictionary(item);
}

void CRUpdateManager::checkForUpdateItem(Updater&, ItemListCompletion completion) {
  // Assigning to a thread that is still joinable would end the program, so the earlier query is
  // joined first. This blocks the caller until that query returns.
  if (_backgroundQueue.joinable()) _backgroundQueue.join();
  _pendingCompletion = std::move(completion);
  {
    std::lock_guard<std::mutex> lock(_answerMutex);
    // Cleared only after the join, so that a late answer to the previous question can't be taken
    // for the new one.
    _answer.reset();
  }
  _answerPoll.start();
  // The worker gets its own copy of the function and makes the query without holding the lock, so
  // the timer's look at _answer never waits for the query.
  _backgroundQueue = std::thread([this, fetch = _environment.updateInformation] {
    std::optional<Dictionary> info = fetch ? fetch() : std::nullopt;
    CR_LOG_DEBG("updateInfo : %s", info ? DescribeForLog(Value(*info)).c_str() : "(null)");
    std::lock_guard<std::mutex> lock(_answerMutex);
    _answer = std::move(info);
  });
}

void CRUpdateManager::takeUpdateInformation() {
  // The outer optional tells whether the worker has answered, the inner one whether it got any
  // information. An answer without information therefore still stops the timer and completes the
  // check with false.
  std::optional<std::optional<Dictionary>> answer;
  {
    std::lock_guard<std::mutex> lock(_answerMutex);
    // Swapping takes the answer and leaves _answer empty in one step under the lock.
    answer.swap(_answer);
  }
  if (!answer) return;
  _answerPoll.stop();
  const std::optional<Dictionary>& info = *answer;
  std::vector<UpdateItem> list;
  if (info) {
    // A failed write only loses the cache.
    std::string error;
    if (!CRKeptList::write(_updateInfoPath, Value(*info), kMaxUpdateInfoBytes, "the update information", &error)) {
      CR_LOG_ERRO("update information not kept: %s", error.c_str());
    }
    // In automatic download mode only a forced update is offered. Any other gives an empty list
    // with a true result, and _updateItem keeps its former value.
    if (FlagOf(*info, "forceupdate") || !_updater.automaticallyDownloadsUpdates()) {
      _updateItem = covertUpdateItem(info);
      if (_updateItem) list.push_back(*_updateItem);
    }
  }
  // Moved out and cleared before the call, so a completion that starts another check can set its
  // own without it being wiped afterwards.
  ItemListCompletion completion = std::move(_pendingCompletion);
  _pendingCompletion = nullptr;
  if (completion) completion(info.has_value(), list);
}

// The block is emptied before it is called, so it runs once and may itself set a new one.
// Automatic download is switched off after it returns.
void CRUpdateManager::finishWith(bool found) {
  if (_loadingBlock) {
    LoadingBlock block = std::move(_loadingBlock);
    _loadingBlock = nullptr;
    block(found);
  }
  _updater.setAutomaticallyDownloadsUpdates(false);
}

void CRUpdateManager::updaterDidNotFindUpdate(Updater&) { finishWith(false); }

void CRUpdateManager::didFindValidUpdate(Updater&, const UpdateItem&) { finishWith(true); }

// A waiting block is told false and the application goes on. Without one, the error is handled
// like a cancelled update.
void CRUpdateManager::didAbortWithError(Updater&, const UpdateError& error) {
  CR_LOG_ERRO("update error : %s", error.message.c_str());
  if (_loadingBlock) {
    LoadingBlock block = std::move(_loadingBlock);
    _loadingBlock = nullptr;
    block(false);
    return;
  }
  userCancelAction();
}

void CRUpdateManager::userDidCancelDownload(Updater&) { userCancelAction(); }

void CRUpdateManager::failedToDownloadUpdate(Updater&, const UpdateItem&, const UpdateError&) { userCancelAction(); }

void CRUpdateManager::userCancelAction() {
  // A forced update runs with automatic download on: refusing it ends the
  // application.
  if (_updater.automaticallyDownloadsUpdates() && _environment.terminate) _environment.terminate();
}

void CRUpdateManager::onGameFinished(const CREvent&) { setAutomaticallyCheckForUpdates(true); }

void CRUpdateManager::onGameStarted(const CREvent&) { setAutomaticallyCheckForUpdates(false); }
