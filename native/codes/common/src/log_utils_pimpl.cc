#include "log_utils_pimpl.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "kept_file.h"
#include "kravik/krv_crash_handler.h"

using base::log_crypt::LogCrypt;

namespace {

constexpr std::string_view kByteOrderMarkLine = "\xEF\xBB\xBF\n";
constexpr std::string_view kShutdownLine = "\nLOG SHUTDOWN...\n";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Creates `folder` and every missing parent. Existing folders keep their
// mode; failures show later as a file that cannot be opened.
void CreateFolders(const std::string& folder) {
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == '/') {
      std::string part = folder.substr(0, pos);
      if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return;
    }
  }
}

// What stands at `path` and is not a regular file (a FIFO, a directory, a
// link) goes aside, under a name that replaces none; `moved` hears the line
// that says so.
void MoveAsideUnlessRegular(const std::string& path, std::vector<std::string>* moved) {
  if (std::optional<std::string> line = orbion_platform::MoveKeptFileAsideUnlessRegular(path)) moved->push_back(*line);
}

// Opens `path` for reading and writing, created with mode 0600; truncated
// or appended to. The mode is also forced on a file that already existed.
// Opened as a kept file: never blocking, never through a last link; what
// stands there otherwise is moved aside first.
FILE* OpenLogFile(const std::string& path, bool truncate, std::vector<std::string>* moved) {
  MoveAsideUnlessRegular(path, moved);
  const int flags = O_RDWR | O_CREAT | (truncate ? O_TRUNC : O_APPEND);
  orbion_platform::KeptFile file = orbion_platform::OpenKeptFileForWriting(path, flags, kFileMode);
  if (!file.ok()) return nullptr;
  fchmod(file.fd.get(), kFileMode);
  FILE* f = fdopen(file.fd.get(), truncate ? "w+" : "a+");
  if (f != nullptr) file.fd.Release();
  return f;
}

}  // namespace

LogUtils::Pimpl::Pimpl() : Pimpl(StandardCipher) {}

LogUtils::Pimpl::Pimpl(CipherFactory make_cipher) : make_cipher_(std::move(make_cipher)) {
  writer_ = std::thread([this] { WriterLoop(); });
}

LogUtils::Pimpl::~Pimpl() {
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    stop_ = true;
  }
  wake_cv_.notify_all();
  // Callers waiting for room go on: what they log now is written below.
  written_cv_.notify_all();
  if (writer_.joinable()) writer_.join();

  // Under the cipher lock nothing more is enciphered: what is queued is
  // written, then the closing line continues the same stream and is the
  // last thing in the file.
  std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
  const bool live = file_live_;
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    dropped = std::exchange(dropped_lines_, 0);
  }
  if (live && dropped != 0) QueueLine(DroppedLinesLine(dropped) + "\n");
  file_live_ = false;
  WriteLog2File();
  std::lock_guard<std::mutex> file_lock(file_mu_);
  if (live && file_ && file_generation_ == generation_ && enciphered_file_) {
    std::string out;
    if (cipher_->EncryptLogBuff(kShutdownLine, &out, true)) {
      out.append(cipher_->closing_record());
      std::fwrite(out.data(), 1, out.size(), file_.get());
      std::fflush(file_.get());
    }
  }
  file_.reset();
}

std::shared_ptr<LogCrypt> LogUtils::Pimpl::StandardCipher() {
  auto cipher = std::make_shared<LogCrypt>();
  cipher->initial();
  return cipher;
}

void LogUtils::Pimpl::SetLogFilePath(std::string folder, std::string base_name) {
  std::lock_guard<std::mutex> lk(file_mu_);
  folder_path_ = folder + "/";
  new_log_path_ = fmt::format("{}/{}_release_new.log", folder, base_name);
  old_log_path_ = fmt::format("{}/{}_release_old.log", folder, base_name);
  CreateFolders(folder);
}

std::string LogUtils::Pimpl::new_log_path() const {
  std::lock_guard<std::mutex> lk(file_mu_);
  return new_log_path_;
}

std::string LogUtils::Pimpl::old_log_path() const {
  std::lock_guard<std::mutex> lk(file_mu_);
  return old_log_path_;
}

bool LogUtils::Pimpl::InitLogFile() {
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    if (new_log_path_.empty() || old_log_path_.empty()) return false;
  }
  // Key agreement costs a key pair: done before any lock is taken.
  std::shared_ptr<LogCrypt> fresh = make_cipher_();
  // Lines of what was moved aside, logged once the file is open.
  std::vector<std::string> moved;
  {
    std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
    std::lock_guard<std::mutex> file_lock(file_mu_);
    file_.reset();
    // Lines queued so far belong to no file of the new generation.
    ++generation_;
    file_generation_ = generation_;
    file_live_ = false;

    // The previous run's new log becomes the old log (on the first run
    // there is none). One rename: a temporary name on the way would be one
    // more path that something else may stand on.
    MoveAsideUnlessRegular(old_log_path_, &moved);
    MoveAsideUnlessRegular(new_log_path_, &moved);
    std::rename(new_log_path_.c_str(), old_log_path_.c_str());

    file_.reset(OpenLogFile(new_log_path_, true, &moved));
    if (FILE* old_log = OpenLogFile(old_log_path_, false, &moved)) std::fclose(old_log);
    if (!file_) return false;

    current_path_ = new_log_path_;
    file_live_ = true;
    queued_bytes_ = 0;
    cipher_ = std::move(fresh);
    std::string start;
    enciphered_file_ = BeginFile(&start);
    if (!start.empty()) {
      std::fwrite(start.data(), 1, start.size(), file_.get());
      std::fflush(file_.get());
    }
  }
  for (const std::string& line : moved) {
    WriteLog(fmt::format("[{}] [ERROR] [{}({})][{}][LogUtils::Pimpl]InitLogFile, {}", GetCurrentLocalTime(),
                         GetFileName(__FILE__), __LINE__, __func__, line));
  }
  return true;
}

bool LogUtils::Pimpl::BeginFile(std::string* start) {
  std::string bom;
  if (!cipher_ || !cipher_->EncryptLogBuff(kByteOrderMarkLine, &bom, false)) return false;
  start->assign(cipher_->header());
  start->append(bom);
  return true;
}

void LogUtils::Pimpl::Renew(std::shared_ptr<LogCrypt> fresh) {
  // Nobody else is inside the old cipher: every user holds the cipher lock.
  cipher_ = std::move(fresh);
  ++generation_;
  queued_bytes_ = 0;
  QueuedBytes restart{generation_, true, {}};
  enciphered_file_ = BeginFile(&restart.bytes);
  Enqueue(std::move(restart));
}

size_t LogUtils::Pimpl::HeldBytes(const QueuedBytes& item) { return sizeof(QueuedBytes) + item.bytes.size(); }

void LogUtils::Pimpl::Enqueue(QueuedBytes item) {
  std::lock_guard<std::mutex> lk(queue_mu_);
  waiting_bytes_ += HeldBytes(item);
  queue_.push_back(std::move(item));
  ++queued_count_;
}

std::string LogUtils::Pimpl::DroppedLinesLine(uint64_t count) {
  return fmt::format("[{}] [{}] [{}({})][{}][LogUtils::Pimpl]WriteLog, {} lines dropped: the log file took none",
                     GetCurrentLocalTime(), "ERROR", GetFileName(__FILE__), __LINE__, "WriteLog", count);
}

bool LogUtils::Pimpl::TakeTurn(uint64_t* dropped_before) {
  // The bound: the writer is woken and given a short while. Checked before
  // the cipher lock, so that the writer never waits for a waiting caller.
  std::unique_lock<std::mutex> lk(queue_mu_);
  if (waiting_bytes_ >= kMaxWaitingBytes && !stop_) {
    // A file that takes nothing (a stalled disk) must not stop the threads
    // that serve the client's peers: once one caller waited in vain, the
    // others drop their lines at once until the writer has caught up.
    if (dropping_) {
      ++dropped_lines_;
      return false;
    }
    wake_cv_.notify_all();
    if (!written_cv_.wait_for(lk, kRoomWait, [this] { return waiting_bytes_ < kMaxWaitingBytes || stop_; })) {
      dropping_ = true;
      ++dropped_lines_;
      return false;
    }
  }
  dropping_ = false;
  *dropped_before = std::exchange(dropped_lines_, 0);
  return true;
}

void LogUtils::Pimpl::WriteLog(std::string_view text) {
  uint64_t dropped_before = 0;
  if (!TakeTurn(&dropped_before)) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');

  std::shared_ptr<LogCrypt> fresh;
  for (;;) {
    std::unique_lock<std::mutex> cipher_lock(cipher_mu_);
    if (!file_live_) return;  // no file could ever take this line
    if (queued_bytes_ > kRenewLimit) {
      // The file begins again under a new cipher, decided here so that this
      // line and all later ones are enciphered under the cipher whose header
      // precedes them. The cipher is built outside the lock; another thread
      // may have renewed meanwhile, then the check fails and it is dropped.
      if (!fresh) {
        cipher_lock.unlock();
        fresh = make_cipher_();
        continue;
      }
      Renew(std::move(fresh));
    }
    // The lines dropped before this one are told first, in their place.
    if (dropped_before != 0) QueueLine(DroppedLinesLine(dropped_before) + "\n");
    QueueLine(std::move(line));
    return;
  }
}

void LogUtils::Pimpl::QueueLine(std::string line) {
  QueuedBytes item{generation_, false, {}};
  if (enciphered_file_) {
    // A line the cipher refuses is dropped: plain text inside an
    // enciphered file would break the reading of everything after it.
    if (!cipher_->EncryptLogBuff(line, &item.bytes, false)) return;
  } else {
    item.bytes = std::move(line);
  }
  queued_bytes_ += item.bytes.size();
  Enqueue(std::move(item));
}

void LogUtils::Pimpl::WriterLoop() {
  pthread_setname_np(pthread_self(), "log writer");
  // A stack overflow here is reported only with an alternate signal stack.
  kravik::KRVCrashThreadStack crash_stack;
  for (;;) {
    WriteLog2File();
    std::unique_lock<std::mutex> lk(queue_mu_);
    wake_cv_.wait_for(lk, kDrainPeriod, [this] { return stop_.load() || waiting_bytes_ >= kMaxWaitingBytes; });
    if (stop_) return;
  }
}

void LogUtils::Pimpl::WriteLog2File() {
  std::vector<QueuedBytes> batch;
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  size_t bytes = 0;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    for (const QueuedBytes& item : batch) {
      WriteLog2File(item);
      bytes += HeldBytes(item);
    }
    // One flush for the batch: a flush per line was a system call per
    // line, slower than the lines came in a flood.
    if (file_) std::fflush(file_.get());
  }
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    written_count_ += batch.size();
    waiting_bytes_ -= bytes;
  }
  written_cv_.notify_all();
}

void LogUtils::Pimpl::WriteLog2File(const QueuedBytes& item) {
  if (item.restart) {
    // A renewal newer than the open file: the same file is truncated and
    // begins with the new header. A stale one (InitLogFile ran since) is
    // dropped with the lines of its generation.
    if (item.generation <= file_generation_ || current_path_.empty()) return;
    // The file held is emptied in place, not opened again by its path:
    // whatever came to stand there meanwhile is never written to.
    if (file_ && (std::fflush(file_.get()) != 0 || ftruncate(fileno(file_.get()), 0) != 0)) file_.reset();
    if (file_) std::rewind(file_.get());
    file_generation_ = item.generation;
  }
  if (!file_ || item.generation != file_generation_ || item.bytes.empty()) return;
  std::fwrite(item.bytes.data(), 1, item.bytes.size(), file_.get());
}

bool LogUtils::Pimpl::WaitUntilWritten(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(queue_mu_);
  const uint64_t target = queued_count_;
  return written_cv_.wait_for(lk, timeout, [&] { return written_count_ >= target; });
}

size_t LogUtils::Pimpl::WaitingBytes() {
  std::lock_guard<std::mutex> lk(queue_mu_);
  return waiting_bytes_;
}
