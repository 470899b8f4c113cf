/*
 * Samples CPU load and Wi-Fi figures on one background thread and appends them in batches to a
 * file named after the local day. Starting and stopping change a flag under the mutex and wake the
 * condition variable; Run waits on both, takes the samples and passes the batch to saveData, which
 * decides whether it is time to write. The lock is let go while a sample is taken, but held while
 * a batch is written. A folder or file that cannot be opened sets the stop flag too, which parks
 * the thread until sampling is resumed.
 */
#include "Logs/CRPerformaceMonitor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "CRLog.h"
#include "CRMainBundle.h"
#include "CRNetworkCheck.h"
#include "Logs/CRCpuUsage.h"
#include "Logs/CRWifiSignal.h"
#include "kept_file.h"
#include "scoped_fd.h"
#include "whole_write.h"

namespace {

// localtime_r fills the caller's own struct; localtime would share one buffer between threads.
std::string LocalTime(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof(text), format, &local);
  return text;
}

CRPerformaceItem MachineSample(const CRPerformaceMonitor::Pause& pause, std::time_t now) {
  CRPerformaceItem item;
  // Taken before the CPU figures, so the line carries the time at which the sample began.
  item.logTime = LocalTime(now, "%H:%M:%S");
  // A fraction becomes a percentage: 0.25 is logged as 25, and a result of -1 as the -100 that
  // marks an unmeasured value.
  item.cpuUsage = 100 * processCpuUsage();
  double system = 0, user = 0;
  hostCpuUsage(&system, &user, pause);
  item.sysTotalUsage = static_cast<float>(system);
  item.userTotalUsage = static_cast<float>(user);
  const CRWifiSignal wifi = CurrentWifiSignal();
  item.noiseMeasurement = wifi.noiseMeasurement;
  item.rssiValue = wifi.rssiValue;
  return item;
}

}  // namespace

std::string CRPerformaceMonitor::DefaultLogPath() {
  return CRMainBundle::HomeFolder() + "/Library/Caches/" + CRMainBundle::InfoValue("CFBundleIdentifier") + "/logs";
}

CRPerformaceMonitor& CRPerformaceMonitor::sharedInstance() {
  // Built on the first call, by one thread even if several arrive together; its destructor joins
  // the sampling thread when the program exits.
  static CRPerformaceMonitor monitor([] {
    Options options;
    options.logPath = DefaultLogPath();
    return options;
  }());
  return monitor;
}

CRPerformaceMonitor::CRPerformaceMonitor(Options options) : options_(std::move(options)) {
  if (!options_.now) options_.now = [] { return std::time(nullptr); };
  if (!options_.interfaceType) options_.interfaceType = [] { return CRNetworkCheck::sharedInstance().interfaceType(); };
  if (!options_.sample) {
    // The sampler gets its own copy of the clock, so a clock given in the options also stamps the
    // samples.
    auto now = options_.now;
    options_.sample = [now](const Pause& pause) { return MachineSample(pause, now()); };
  }
}

CRPerformaceMonitor::~CRPerformaceMonitor() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  // Joined without the lock held: Run has to take the mutex again before it can see quit_ and
  // return. A monitor that was never started has no thread to join.
  if (thread_.joinable()) thread_.join();
}

void CRPerformaceMonitor::startLog() {
  // Done before the lock is taken, so the file work holds up neither the sampling thread nor the
  // setters.
  cleanOldFile();
  {
    std::lock_guard lock(mutex_);
    _stop = false;
    // The one sampling thread resumes; a second start makes no second chain.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

void CRPerformaceMonitor::stopLog() {
  {
    std::lock_guard lock(mutex_);
    // The flag goes up before the save: with it set, saveData writes even a single sample instead
    // of waiting for a full batch.
    _stop = true;
    saveData();
  }
  changed_.notify_all();
}

void CRPerformaceMonitor::setGameId(const std::optional<std::string>& gameId) {
  std::lock_guard lock(mutex_);
  // The ids are read when a batch is written, not when a sample is taken, so a change also applies
  // to samples still waiting.
  _gameId = gameId;
}

void CRPerformaceMonitor::setUserId(const std::optional<std::string>& userId) {
  std::lock_guard lock(mutex_);
  _userId = userId;
}

std::optional<std::string> CRPerformaceMonitor::gameId() const {
  std::lock_guard lock(mutex_);
  return _gameId;
}

std::optional<std::string> CRPerformaceMonitor::userId() const {
  std::lock_guard lock(mutex_);
  return _userId;
}

bool CRPerformaceMonitor::stop() const {
  std::lock_guard lock(mutex_);
  return _stop;
}

// Unlike stopLog this writes nothing, and pending samples stay in the batch for a later save.
// Clearing the flag resumes an existing thread but starts none.
void CRPerformaceMonitor::setStop(bool stop) {
  {
    std::lock_guard lock(mutex_);
    _stop = stop;
  }
  changed_.notify_all();
}

bool CRPerformaceMonitor::WaitUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so this is true after the full duration and false once
  // a stop or the destructor ends the wait. The mutex is taken here: the caller must not hold it.
  return !changed_.wait_for(lock, duration, [this] { return quit_ || _stop; });
}

void CRPerformaceMonitor::Run() {
  // Linux refuses thread names longer than 15 characters.
  pthread_setname_np(pthread_self(), "Perfromace");
  const CRPerformaceMonitor::Pause pause = [this](std::chrono::milliseconds d) { return WaitUnlessStopped(d); };
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !_stop; });
    if (quit_) return;
    // True means a stop or quit came during the interval, and the top of the loop then parks or
    // returns. A timeout gives false and goes on to the sample.
    if (changed_.wait_for(lock, options_.interval, [this] { return quit_ || _stop; })) continue;
    // The pause takes the mutex itself, and stopLog must be able to get in while the sample is
    // running.
    lock.unlock();
    CRPerformaceItem item = collectData(pause);
    lock.lock();
    // A stop during the sample has already written the batch; this sample
    // comes too late for it.
    if (quit_ || _stop) continue;
    _dataArray.push_back(std::move(item));
    saveData();
  }
}

CRPerformaceItem CRPerformaceMonitor::collectData(const CRPerformaceMonitor::Pause& pause) {
  return options_.sample(pause);
}

void CRPerformaceMonitor::saveData() {
  // Needs the mutex held. While sampling goes on, 60 samples still wait and the 61st writes all
  // 61; once _stop is set, whatever is there is written.
  if (_dataArray.empty() || (_dataArray.size() <= kBatch && !_stop)) return;
  saveDataToFile(_dataArray);
  // Cleared whether or not the write succeeded, so a failing disk cannot make the batch grow.
  _dataArray.clear();
}

void CRPerformaceMonitor::saveDataToFile(const std::vector<CRPerformaceItem>& items) {
  std::error_code error;
  // The return value is false for a folder that already exists, so the error code and the check on
  // the path decide instead.
  std::filesystem::create_directories(options_.logPath, error);
  if (error || !std::filesystem::is_directory(options_.logPath)) {
    CR_LOG_ERRO("create dir err : %s", error ? error.message().c_str() : "not a folder");
    _stop = true;
    return;
  }
  // The log holds the user id: the user's own.
  ::chmod(options_.logPath.c_str(), 0700);
  // The day is that of the write, so a batch that spans midnight goes whole into the new day's
  // file.
  const std::string file = options_.logPath + "/" + LocalTime(options_.now(), "%Y-%m-%d") + ".log";
  // Never waited on, never through a link: what else stands there goes
  // aside for a fresh file.
  std::string moved_note;
  orbion_platform::KeptFile kept =
      orbion_platform::OpenKeptFileForWritingMovingAside(file, O_WRONLY | O_APPEND | O_CREAT, 0600, &moved_note);
  if (!moved_note.empty()) CR_LOG_WARN("the performance log %s", moved_note.c_str());
  if (!kept.ok()) {
    CR_LOG_ERRO("create file err");
    _stop = true;
    return;
  }
  const orbion_platform::ScopedFd fd = std::move(kept.fd);
  const int64_t interfaceType = options_.interfaceType();
  const std::string userId = _userId.value_or("(null)");
  const std::string gameId = _gameId.value_or("(null)");
  std::string lines;
  for (const auto& item : items) lines += PerformaceLogLine(item, interfaceType, userId, gameId);
  // A line the file takes only part of (a full disk) is cut off again, so
  // that the next batch's first line does not continue it; the samples
  // lost are said in the program's log (the file's lines have no room for
  // it).
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    CR_LOG_ERRO("write performance log err : %s", std::strerror(errno));
    return;
  }
  const orbion_platform::WholeWrite written =
      orbion_platform::WriteWholeLines(fd.get(), static_cast<uint64_t>(info.st_size), lines);
  if (!written.complete()) {
    // With 61 samples and 58 records written, this reports 3 of 61 lost.
    CR_LOG_ERRO("write performance log err : %s (%zu of %zu samples lost)", std::strerror(written.error),
                items.size() - written.records, items.size());
  }
}

void CRPerformaceMonitor::cleanOldFile() {
  const std::time_t cutoff = options_.now() - kKeepSeconds;
  std::error_code error;
  std::vector<std::string> old;
  // A folder that does not exist yet sets the error, and the loop ends before its first pass.
  for (std::filesystem::directory_iterator it(options_.logPath, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".log") continue;
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || info.st_mtime >= cutoff) continue;
    // Collected first and moved after the loop, because an iterator need not cope with a folder
    // that changes under it.
    old.push_back(it->path().string());
  }
  if (old.empty()) return;
  // The desktop's Trash lies in the user's data folder, which a fresh
  // account may not have yet.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!data.isEmpty()) std::filesystem::create_directories(data.toStdString(), error);
  for (const auto& path : old) {
    // A file that cannot be moved stays where it is and is tried again at the next start.
    if (!QFile::moveToTrash(QString::fromStdString(path))) CR_LOG_DEBG("recycleURLs error : %s", path.c_str());
  }
}
