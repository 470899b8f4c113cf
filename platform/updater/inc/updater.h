#pragma once

// A small software-update framework for an application bundle. The
// delegate supplies the item list; the updater takes the newest item above
// the running version and above an update already staged (the order of
// version_order.h; a version it cannot read refuses the offer with
// kVersionRefused), downloads its archive and the detached signature
// beside it over HTTPS into the caches folder, checks the signature with
// the configured public key, unpacks the bundle into a staging folder
// beside the running one, keeps it only when its own version is the
// offered one and newer than the running one, and swaps it in when the
// program quits.
//
// Threads: every call and every delegate notification is on the main
// thread (the application object's); the download and unpacking run on a
// worker thread of the updater's own, joined before the next one starts
// and when the updater goes away. The worker leaves its result under a
// lock and a main-thread timer picks it up, so nothing crosses threads
// through the (uninstrumented) Qt event queue.
//
// A user check reports "found" as soon as the item is chosen, then
// downloads. A background check with automatic download downloads first
// and reports "found" only once the update is staged, so that a failing
// download is reported while automatic download is still on.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "update_item.h"
#include "update_steps.h"

namespace orbion_platform::updater {

class Updater;

struct UpdateError {
  enum Code { kInsecureAddress = 1, kSignatureInvalid = 2, kUnpackFailed = 3, kInstallFailed = 4, kVersionRefused = 5 };
  int code = 0;
  std::string message;
};

class UpdaterDelegate {
 public:
  using ItemListCompletion = std::function<void(bool found, const std::vector<UpdateItem>& items)>;
  virtual ~UpdaterDelegate() = default;
  // The item list of one check; the completion is called once, on the main
  // thread. Without a delegate a check finds nothing.
  virtual void checkForUpdateItem(Updater& updater, ItemListCompletion completion) = 0;
  virtual void didFinishLoadingItemList(Updater&, const std::vector<UpdateItem>&) {}
  virtual void updaterDidNotFindUpdate(Updater&) {}
  virtual void didFindValidUpdate(Updater&, const UpdateItem&) {}
  virtual void didAbortWithError(Updater&, const UpdateError&) {}
  virtual void userDidCancelDownload(Updater&) {}
  virtual void failedToDownloadUpdate(Updater&, const UpdateItem&, const UpdateError&) {}
  virtual void willRelaunchApplication(Updater&) {}
};

class Updater : public QObject {
 public:
  struct Config {
    std::string bundle_path;        // the running bundle (".app" folder); empty: nothing is installed
    std::string bundle_identifier;  // the identifier a staged bundle must carry
    std::string running_version;    // the running short version
    std::string caches_folder;      // where archives are downloaded (made when missing)
    std::string public_key_pem;     // the archives' signing public key
    std::string ca_file;            // CA bundle for the downloads; empty: the system's
    uint64_t max_archive_bytes = uint64_t{1} << 30;
    // The archive's download ends when slower than this many bytes a second
    // for `archive_floor_seconds`.
    long archive_floor_bytes_per_second = 1024;
    long archive_floor_seconds = 60;
    // And it ends when it takes longer than its size allows: this many
    // seconds, and one more for every `archive_time_bytes_per_second` of
    // it (1 GiB: about 18 hours). The floor alone let a 1 GiB archive take
    // 12 days.
    long archive_time_base_seconds = 300;
    long archive_time_bytes_per_second = 16 * 1024;
    // The detached signature (a few hundred bytes) comes within this many
    // seconds or not at all.
    long signature_time_limit_seconds = 30;
  };

  // The process's updater, configured by the first call (later configs are
  // ignored); it installs a staged update when the application quits.
  static Updater& sharedUpdater(const Config& config);
  static Updater& sharedUpdater();

  explicit Updater(Config config);
  ~Updater() override;

  void setDelegate(UpdaterDelegate* delegate) { _delegate = delegate; }
  UpdaterDelegate* delegate() const { return _delegate; }

  void checkForUpdates();
  void checkForUpdatesInBackground();
  bool isChecking() const { return _checking; }

  bool automaticallyChecksForUpdates() const { return _automaticChecks; }
  void setAutomaticallyChecksForUpdates(bool on);
  double updateCheckInterval() const { return _checkInterval; }
  // Seconds between scheduled background checks; 0 schedules none.
  void setUpdateCheckInterval(double seconds);
  bool automaticallyDownloadsUpdates() const { return _automaticDownload; }
  void setAutomaticallyDownloadsUpdates(bool on) { _automaticDownload = on; }

  // A menu item that starts a check is enabled while no check runs.
  bool validateMenuItem(const void* item) const;
  // Hands the item's title and description to the presenter (by default
  // written to standard error: this framework has no windows).
  void showReleaseFeatures(const UpdateItem& item);
  void setReleaseFeaturesPresenter(std::function<void(const UpdateItem&)> presenter);

  // Ends the running download; the delegate hears userDidCancelDownload.
  void cancelDownload() { _cancel = true; }
  // Called once a check has ended, whatever its result (after the
  // delegate's notification).
  void setCycleFinishedHandler(std::function<void()> handler) { _cycleFinished = std::move(handler); }

  bool hasStagedUpdate() const { return _staged.has_value(); }
  // Swaps a staged bundle in (also done when the application quits).
  StepResult installStagedUpdate();

  const Config& config() const { return _config; }

 private:
  void startCheck(bool background);
  void onItemList(bool found, const std::vector<UpdateItem>& items);
  void startDownload(const UpdateItem& item);
  void finishDownload(const UpdateItem& item, const StepResult& result, int error_code);
  void endCycle();
  void takeWorkerResult();
  void rescheduleTimer();

  Config _config;
  UpdaterDelegate* _delegate = nullptr;
  bool _checking = false;
  bool _backgroundCheck = false;
  bool _automaticChecks = false;
  bool _automaticDownload = false;
  double _checkInterval = 0;
  uint64_t _generation = 0;  // a check's completions after a newer check are dropped
  QTimer _timer;
  std::atomic<bool> _cancel{false};
  std::thread _worker;
  struct WorkerResult {
    UpdateItem item;
    StepResult result;
    int error_code = 0;
  };
  std::mutex _resultMutex;
  std::optional<WorkerResult> _workerResult;  // under _resultMutex
  QTimer _resultPoll;
  std::optional<UpdateItem> _staged;
  std::function<void(const UpdateItem&)> _presenter;
  std::function<void()> _cycleFinished;
};

}  // namespace orbion_platform::updater
