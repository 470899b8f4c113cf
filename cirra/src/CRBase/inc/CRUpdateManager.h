#pragma once

// Connects the application to the update framework (platform/updater). The
// update information comes from the cloud-gaming SDK instead of a feed: the
// manager caches it in the update information file, turns it into the
// framework's item and answers the framework's request for the item list.
// Scheduled checks run only between games; a refused forced update ends
// the application.
//
// Threads: the SDK is asked on a background thread of the manager's own
// (joined before the next question and when the manager goes away); its
// answer is left under a lock for a main-thread timer. Every other call,
// callback and notification is on the main thread.

#include <QTimer>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>

#include "CREventCenter.h"
#include "plist_value.h"
#include "updater.h"

// The scheduled checks' interval in seconds.
extern const double UPDATE_CHECK_INTERVAL;

class CRUpdateManager : public orbion_platform::updater::UpdaterDelegate {
 public:
  using Dictionary = orbion_platform::plist::Value::Dictionary;
  using Updater = orbion_platform::updater::Updater;
  using UpdateItem = orbion_platform::updater::UpdateItem;
  using LoadingBlock = std::function<void(bool found)>;

  // What the manager reads of its program and the SDK.
  struct Environment {
    std::string shortVersion;         // the main bundle's short version
    std::string distributionChannel;  // the main bundle's "CIRRADistributionChannel"
    std::string updateInfoPath;       // the update information file
    // The SDK's update information (called on a pool thread).
    std::function<std::optional<Dictionary>()> updateInformation;
    // Ends the application (a refused forced update).
    std::function<void()> terminate;
  };

  static CRUpdateManager& sharedInstance();
  // The environment of the running program: its bundle, the user's Caches
  // folder, the SDK object of CirraSdkManager, and the application's quit.
  static Environment ProgramEnvironment();
  // The shared updater configured for the running bundle.
  static Updater& ProgramUpdater();

  CRUpdateManager(Updater& updater, Environment environment, CREventCenter& events);
  ~CRUpdateManager() override;
  CRUpdateManager(const CRUpdateManager&) = delete;
  CRUpdateManager& operator=(const CRUpdateManager&) = delete;

  void checkForUpdates();
  void checkForUpdatesWithBlock(LoadingBlock block);
  void checkForUpdatesAndInstall(LoadingBlock block);
  bool validateMenuItem() const;
  bool automaticallyCheckForUpdates() const { return _automaticallyCheckForUpdates; }
  void setAutomaticallyCheckForUpdates(bool on);
  void showFeatures();
  const std::optional<UpdateItem>& updateItem() const { return _updateItem; }

  std::optional<UpdateItem> covertUpdateItem(const std::optional<Dictionary>& info) const;

  // The download address for a distribution channel C: the last path
  // component N.ext becomes C/N-C.ext; host, query and the rest stay.
  static std::string ChannelDownloadURL(const std::string& url, const std::string& channel);
  // "<home>/Library/Caches/<bundle id>/update"
  static std::string UpdateInfoPath(const std::string& home, const std::string& bundleIdentifier);
  // The update information is a few texts; a larger file is refused unread,
  // and larger information is not kept.
  static constexpr std::size_t kMaxUpdateInfoBytes = 1u << 20;

  // The framework's delegate.
  void checkForUpdateItem(Updater& updater, ItemListCompletion completion) override;
  void updaterDidNotFindUpdate(Updater& updater) override;
  void didFindValidUpdate(Updater& updater, const UpdateItem& item) override;
  void didAbortWithError(Updater& updater, const orbion_platform::updater::UpdateError& error) override;
  void userDidCancelDownload(Updater& updater) override;
  void failedToDownloadUpdate(Updater& updater, const UpdateItem& item,
                              const orbion_platform::updater::UpdateError& error) override;

 private:
  void onGameFinished(const CREvent& event);
  void onGameStarted(const CREvent& event);
  void finishWith(bool found);
  void userCancelAction();

  Updater& _updater;
  Environment _environment;
  CREventCenter& _events;
  LoadingBlock _loadingBlock;
  std::optional<UpdateItem> _updateItem;
  std::string _updateInfoPath;
  bool _automaticallyCheckForUpdates = false;
  CREventCenter::Token _finishedToken = 0;
  CREventCenter::Token _startedToken = 0;
  void takeUpdateInformation();
  std::thread _backgroundQueue;
  std::mutex _answerMutex;
  std::optional<std::optional<Dictionary>> _answer;  // under _answerMutex
  ItemListCompletion _pendingCompletion;
  QTimer _answerPoll;
};
