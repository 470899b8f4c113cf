/*
 * Runs update checks from offer to installation, one at a time. A check asks the delegate for
 * items, chooses one, and hands it to a worker thread that downloads, verifies, unpacks and stages
 * it. The worker calls no delegate: it leaves its outcome in a slot under a mutex, and a polling
 * timer picks it up on the Qt side. _checking stays set from the start of a check until endCycle,
 * so every path must end there. A staged bundle replaces the installed one when the application
 * quits, or when installStagedUpdate is called.
 */
#include "updater.h"

#include <sys/stat.h>

#include <QCoreApplication>

#include <climits>
#include <filesystem>
#include <iostream>

#include "update_rules.h"

namespace orbion_platform::updater {

namespace {

// A detached signature is a few hundred bytes.
constexpr uint64_t kMaxSignatureDownloadBytes = 64 * 1024;

// Errors are dropped here: a folder that could not be made shows up when DownloadFile fails to
// create its file. Only the last folder is set to 0700, also when it existed before.
void MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  chmod(path.c_str(), 0700);
}

}  // namespace

// Only the first call's config is used; later calls get the same updater and their config is
// ignored.
Updater& Updater::sharedUpdater(const Config& config) {
  // Kept for the whole process, like the application it updates.
  static Updater* shared = new Updater(config);
  return *shared;
}

Updater& Updater::sharedUpdater() { return sharedUpdater(Config{}); }

Updater::Updater(Config config) : _config(std::move(config)) {
  _timer.setSingleShot(false);
  // Every 20 ms while a download runs, this looks for the worker's outcome, so that _staged and
  // the delegate are touched outside the worker thread.
  _resultPoll.setInterval(20);
  QObject::connect(&_resultPoll, &QTimer::timeout, this, [this] { takeWorkerResult(); });
  QObject::connect(&_timer, &QTimer::timeout, this, [this] { checkForUpdatesInBackground(); });
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      // A download still running is ended: no worker outlives the program's
      // last moments, and a half-done update is not installed.
      _cancel = true;
      // The join comes before the install because the worker may still be exchanging the staging
      // folder that the install reads.
      if (_worker.joinable()) _worker.join();
      if (!_staged) return;
      const StepResult r = installStagedUpdate();
      if (!r.ok) std::cerr << "update not installed: " << r.message << "\n";
    });
  }
}

// The worker uses this object's members, and destroying a std::thread that is still joinable would
// end the program.
Updater::~Updater() {
  _cancel = true;
  if (_worker.joinable()) _worker.join();
}

void Updater::checkForUpdates() { startCheck(false); }

void Updater::checkForUpdatesInBackground() { startCheck(true); }

void Updater::setAutomaticallyChecksForUpdates(bool on) {
  _automaticChecks = on;
  rescheduleTimer();
}

void Updater::setUpdateCheckInterval(double seconds) {
  _checkInterval = seconds > 0 ? seconds : 0;
  rescheduleTimer();
}

// Starting the timer again restarts its countdown, so each change of setting counts from now.
// QTimer takes an int of milliseconds: 30 days would be 2,592,000,000, above INT_MAX, and is cut
// to 2,147,483,647, about 24.8 days.
void Updater::rescheduleTimer() {
  if (!_automaticChecks || _checkInterval <= 0) {
    _timer.stop();
    return;
  }
  const double ms = _checkInterval * 1000.0;
  _timer.start(ms >= INT_MAX ? INT_MAX : static_cast<int>(ms));
}

bool Updater::validateMenuItem(const void*) const { return !_checking; }

void Updater::setReleaseFeaturesPresenter(std::function<void(const UpdateItem&)> presenter) {
  _presenter = std::move(presenter);
}

void Updater::showReleaseFeatures(const UpdateItem& item) {
  if (_presenter) {
    _presenter(item);
    return;
  }
  std::cerr << item.title() << "\n" << item.itemDescription() << "\n";
}

// A request made while a check or its download runs is dropped, not queued. Without a delegate the
// check goes through onItemList with nothing found, which ends the cycle.
void Updater::startCheck(bool background) {
  if (_checking) return;
  _checking = true;
  _backgroundCheck = background;
  const uint64_t generation = ++_generation;
  if (_delegate == nullptr) {
    onItemList(false, {});
    return;
  }
  _delegate->checkForUpdateItem(*this, [this, generation](bool found, const std::vector<UpdateItem>& items) {
    // A completion called twice, or after its check ended, is dropped.
    if (generation != _generation || !_checking) return;
    // Moving the number on spends this completion: if the check took 7, the number is now 8, and a
    // second call still holding 7 no longer matches, even once a later check has begun.
    ++_generation;
    onItemList(found, items);
  });
}

void Updater::onItemList(bool found, const std::vector<UpdateItem>& items) {
  if (_delegate) _delegate->didFinishLoadingItemList(*this, items);
  // The staged version raises the bar: with 1.0 running and 1.2 staged, an offered 1.1 yields no
  // item and is reported as no update found.
  const ItemChoice choice =
      found ? ChooseItem(items, _config.running_version,
                         _staged ? std::optional<std::string>(_staged->versionString()) : std::nullopt)
            : ItemChoice{};
  if (!choice.refusal.empty()) {
    if (_delegate) _delegate->didAbortWithError(*this, {UpdateError::kVersionRefused, choice.refusal});
    endCycle();
    return;
  }
  const std::optional<UpdateItem>& item = choice.item;
  if (!item) {
    if (_delegate) _delegate->updaterDidNotFindUpdate(*this);
    endCycle();
    return;
  }
  // A silent check tells the delegate of the update only once it is staged, in finishDownload;
  // other checks tell it here, before the download.
  const bool silent = _backgroundCheck && _automaticDownload;
  if (!silent && _delegate) _delegate->didFindValidUpdate(*this, *item);
  if (!IsSecureDownloadURL(item->fileURL())) {
    // Downloaded code comes over a verified channel or not at all.
    if (_delegate) {
      _delegate->didAbortWithError(*this, {UpdateError::kInsecureAddress,
                                           "refused an update address that is not https: " + item->fileURL()});
    }
    endCycle();
    return;
  }
  startDownload(*item);
}

void Updater::startDownload(const UpdateItem& item) {
  // The previous worker has delivered its outcome by now but its thread still needs joining:
  // assigning to a joinable std::thread would end the program. Only then may _cancel be cleared
  // for the new one.
  if (_worker.joinable()) _worker.join();
  _cancel = false;
  _resultPoll.start();
  // The item and the config are copied into the thread, so it shares only _cancel and the result
  // slot with the rest of the updater.
  _worker = std::thread([this, item, config = _config] {
    const std::string folder = config.caches_folder + "/Updates";
    MakeFolders(folder);
    const std::string archive = folder + "/" + ArchiveFileNameFor(item.versionString());
    const std::string signature = archive + ".sig";
    StepResult result;
    // Stays 0 while downloading; finishDownload reads 0 as a failed download and any other code as
    // an abort.
    int error_code = 0;
    DownloadLimits archive_limits;
    archive_limits.max_bytes = config.max_archive_bytes;
    archive_limits.floor_bytes_per_second = config.archive_floor_bytes_per_second;
    archive_limits.floor_seconds = config.archive_floor_seconds;
    archive_limits.size_time_base_seconds = config.archive_time_base_seconds;
    archive_limits.size_time_bytes_per_second = config.archive_time_bytes_per_second;
    DownloadLimits signature_limits = archive_limits;
    signature_limits.max_bytes = kMaxSignatureDownloadBytes;
    signature_limits.time_limit_seconds = config.signature_time_limit_seconds;
    result = DownloadFile(item.fileURL(), archive, archive_limits, config.ca_file, &_cancel);
    if (result.ok) result = DownloadFile(SignatureURLOf(item.fileURL()), signature, signature_limits, config.ca_file, &_cancel);
    // Holds the sealed copy of the bytes that were verified. Unpacking reads this descriptor, not
    // the archive's path, so it must stay open until UnpackBundle returns.
    ScopedFd verified;
    if (result.ok) {
      result = VerifyFileSignature(archive, signature, config.public_key_pem, &verified);
      if (!result.ok) error_code = UpdateError::kSignatureInvalid;
    }
    if (result.ok && config.bundle_path.empty()) {
      result = {false, false, "no bundle to update"};
      error_code = UpdateError::kUnpackFailed;
    }
    if (result.ok) {
      const std::string name = std::filesystem::path(config.bundle_path).filename().string();
      // Unpacked and checked beside the staging folder: an update staged
      // by an earlier check stays whole, and is installed at quit, unless
      // this one takes its place.
      const std::string staging = StagingFolderOf(config.bundle_path);
      // For /opt/App this is /opt/.App.update.incoming, next to /opt/.App.update: renames cannot
      // cross file systems, and both staging and the final swap depend on them.
      const std::string incoming = staging + ".incoming";
      result = UnpackBundle(verified.get(), incoming, name, config.bundle_identifier);
      if (!result.ok) error_code = UpdateError::kUnpackFailed;
      if (result.ok) {
        result = CheckStagedVersion(incoming, name, item.versionString(), config.running_version);
        if (!result.ok) error_code = UpdateError::kVersionRefused;
      }
      if (result.ok) {
        result = ReplaceStagedUpdate(incoming, staging);
        if (!result.ok) error_code = UpdateError::kUnpackFailed;
      }
    }
    std::error_code ec;
    // Both downloads go whatever the outcome; the error code keeps a file that was never created
    // from throwing.
    std::filesystem::remove(archive, ec);
    std::filesystem::remove(signature, ec);
    std::lock_guard<std::mutex> lock(_resultMutex);
    _workerResult = WorkerResult{item, result, error_code};
  });
}

void Updater::takeWorkerResult() {
  std::optional<WorkerResult> taken;
  {
    // The lock covers only the swap, so delegate calls made by finishDownload do not run under it.
    std::lock_guard<std::mutex> lock(_resultMutex);
    taken.swap(_workerResult);
  }
  if (!taken) return;
  _resultPoll.stop();
  finishDownload(taken->item, taken->result, taken->error_code);
}

void Updater::finishDownload(const UpdateItem& item, const StepResult& result, int error_code) {
  if (result.ok) {
    _staged = item;
    if (_backgroundCheck && _automaticDownload && _delegate) _delegate->didFindValidUpdate(*this, item);
  } else if (result.cancelled) {
    if (_delegate) _delegate->userDidCancelDownload(*this);
  } else if (error_code == 0) {
    if (_delegate) _delegate->failedToDownloadUpdate(*this, item, {0, result.message});
  } else {
    if (_delegate) _delegate->didAbortWithError(*this, {error_code, result.message});
  }
  endCycle();
}

// _checking is cleared first, so the callback may start another check at once.
void Updater::endCycle() {
  _checking = false;
  if (_cycleFinished) _cycleFinished();
}

// Waits for a running worker, which could otherwise replace the staging folder during the swap.
// After a failed swap _staged is kept, so the install can be tried again.
StepResult Updater::installStagedUpdate() {
  if (!_staged) return {false, false, "no staged update"};
  if (_worker.joinable()) _worker.join();
  StepResult r = SwapInStagedBundle(_config.bundle_path, StagingFolderOf(_config.bundle_path));
  if (r.ok) _staged.reset();
  return r;
}

}  // namespace orbion_platform::updater
