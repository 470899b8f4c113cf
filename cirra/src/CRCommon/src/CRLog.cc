#include "CRLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <span>

#include "CRFormat.h"
#include "CRMainBundle.h"
#include "kept_file.h"
#include "user_defaults.h"
#include "line_budget.h"
#include "whole_write.h"

namespace {

constexpr const char* kLogLevelToString[] = {"VERB", "DEBG", "INFO", "WARN", "ERRO", "FATA"};
constexpr uint64_t kMaxLevel = 5;
// The cap of one log file's records: a record that would pass it moves the
// file aside to its one old file (replacing the one before) and begins a
// fresh file, as the client's own log does; the log's disk use stays
// bounded however much a program logs.
constexpr uint64_t kSizeGuard = 0x800000;
// The most one record may take of a file; a longer one is cut to it. Were
// a record allowed near the cap, it would move aside a file that holds
// little, over the old file's history, and the next record would move the
// giant itself over what was left. With records this short a file is moved
// only once it holds more than the cap less this: the old file keeps over
// 7 MiB of the records before, whatever one record holds.
constexpr uint64_t kRecordCap = kSizeGuard / 8;
constexpr const char* kLogBegin = "Log Begin...\r\n";
// Ends a record cut to the record cap.
constexpr const char* kCutMark = " [...]\r\n";
// The client's own log folder, spelled as the client spells it (capital
// C). Where the desktop platform tells no case apart, "...Orbion.client"
// names the same folder; this file system tells them apart, and a
// lower-case folder is one nobody makes, so no log file would ever be
// written.
constexpr const char* kLogFolder = "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/";

// Writes all of `bytes` with as few calls as the system allows (one, as a
// rule); false when the descriptor refuses.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What a file took of the records written to it: a record the file could
// take only part of (a full disk) is cut off again, so the file always ends
// with a whole record; the records it did not take are counted, and the
// first record it takes again is preceded by one that says how many.
struct FileLosses {
  uint64_t end = 0;  // the bytes of whole records in the file
  orbion_platform::LossTally tally;

  // Writes one record, or two; returns the bytes that stayed. `tell`: the
  // count of records lost goes first (a file's opening lines go without it:
  // it follows them, with the next record).
  uint64_t Write(int fd, std::string_view record, std::string_view next = {}, bool tell = true) {
    const bool telling = tell && tally.lost() != 0;
    std::array<size_t, 3> ends{};
    size_t count = 0;
    std::string joined;
    if (telling) {
      joined = CRLog::FileRecord(CRLog::getCurrentTime(), CRLog::getFileName(__FILE__), __LINE__, "ERRO",
                                 "the log file could not take " + std::to_string(tally.lost()) + " records (" +
                                     tally.Reason() + ")");
      ends[count++] = joined.size();
    }
    if (telling || !next.empty()) {
      joined.append(record);
      ends[count++] = joined.size();
      if (!next.empty()) {
        joined.append(next);
        ends[count++] = joined.size();
      }
    } else {
      ends[count++] = record.size();
    }
    const std::string_view bytes = joined.empty() ? record : std::string_view(joined);
    const orbion_platform::WholeWrite written =
        orbion_platform::WriteWholeRecords(fd, end, bytes, std::span<const size_t>(ends.data(), count));
    end += written.bytes;
    tally.Count(written, count, telling);
    return written.bytes;
  }
};

// A fresh, empty file (0600) that begins with the opening line; -1 when it
// cannot be made (its folder is missing, say), and `error` then says why.
// Whatever else stands at the path (a FIFO, whose buffer would stop every
// statement once full; a link, whose target would be emptied; a directory)
// is moved aside first, and the new file says so on its second line.
int BeginFile(const std::string& path, FileLosses* losses, int* error = nullptr) {
  std::string moved_note;
  errno = 0;
  orbion_platform::KeptFile file =
      orbion_platform::OpenKeptFileForWritingMovingAside(path, O_RDWR | O_APPEND | O_CREAT | O_TRUNC, 0600, &moved_note);
  if (!file.ok()) {
    if (error != nullptr) *error = errno != 0 ? errno : EIO;
    return -1;
  }
  const int fd = file.fd.Release();
  fchmod(fd, 0600);
  const std::string moved_record =
      moved_note.empty() ? std::string()
                         : CRLog::FileRecord(CRLog::getCurrentTime(), CRLog::getFileName(__FILE__), __LINE__, "WARN",
                                             "the log file " + moved_note);
  losses->end = 0;
  losses->Write(fd, kLogBegin, moved_record, false);
  return fd;
}

// A record longer than the record cap, cut to fit it (not inside a UTF-8
// sequence).
std::string CutToRecordCap(const std::string& record) {
  size_t keep = kRecordCap - std::strlen(kCutMark);
  while (keep > 0 && (static_cast<unsigned char>(record[keep]) & 0xC0) == 0x80) --keep;
  return record.substr(0, keep) + kCutMark;
}

}  // namespace

struct CRLog::Pimpl {
  std::string path;
  std::atomic<uint64_t> min_level{kInfo};

  std::mutex handler_mutex;
  std::shared_ptr<const Handler> handler;

  // The file: the handle and the byte counts change together under this lock.
  std::mutex file_mutex;
  int fd = -1;
  uint64_t current_size = 0;
  FileLosses losses;
  // The file reached its cap: it is moved aside and a fresh one begun.
  // What could not be done is tried again at each record until a file is
  // begun (a move that keeps failing is given up then, as at once before).
  bool move_due = false;
  bool begin_due = false;
  // Whether records reach a file (one is open, or is begun again at the
  // next record), for statements that look without the lock.
  std::atomic<bool> writes_file{false};
};

CRLog& CRLog::sharedInstance() {
  // Made once and never destroyed: statements made while the process exits
  // (from other threads or static destructors) still find their logger.
  static CRLog* instance = [] {
    auto* log = new CRLog(LogFilePath());
    // The platform layers without a logger of their own say their lines
    // here: user defaults, when a suite does not read or is moved aside.
    orbion_platform::UserDefaults::SetLogSink([log](const char* level, const std::string& line) {
      log->logStatement(std::string(level) == "WARN" ? kWarn : kErro, __FILE__, __LINE__, "%s", line.c_str());
    });
    return log;
  }();
  return *instance;
}

CRLog::CRLog(const std::string& path) : pimpl_(std::make_unique<Pimpl>()) {
  pimpl_->path = path;
  pimpl_->fd = BeginFile(path, &pimpl_->losses);
  pimpl_->writes_file = pimpl_->fd >= 0;
}

CRLog::~CRLog() {
  if (pimpl_->fd >= 0) ::close(pimpl_->fd);
}

void CRLog::setMinimumLogLevel(uint64_t level) { pimpl_->min_level = level > kMaxLevel ? kMaxLevel : level; }

uint64_t CRLog::minimumLogLevel() const { return pimpl_->min_level; }

bool CRLog::takesConsole(uint64_t level) const { return level <= kMaxLevel && level >= pimpl_->min_level; }

bool CRLog::takesStatement(uint64_t level) const { return pimpl_->writes_file || takesConsole(level); }

void CRLog::logFormat(uint64_t level, const char* format, ...) {
  if (!takesConsole(level)) return;
  va_list args;
  va_start(args, format);
  std::string message = cr_internal::FormatV(format, args);
  va_end(args);
  logMessage(message, LevelName(level));
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard<std::mutex> lock(pimpl_->handler_mutex);
    handler = pimpl_->handler;
  }
  if (handler) (*handler)(static_cast<int32_t>(level), message);
}

void CRLog::logMessage(const std::string& message, const std::string& level) {
  std::string line = "[" + level + "] " + message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
}

void CRLog::setLogHandler(Handler handler) {
  auto copy = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> lock(pimpl_->handler_mutex);
  pimpl_->handler = std::move(copy);
}

void CRLog::writeLog2File(const std::string& record) {
  std::string cut;
  if (record.size() > kRecordCap) cut = CutToRecordCap(record);
  const std::string& bytes = cut.empty() ? record : cut;
  Pimpl& p = *pimpl_;
  std::lock_guard<std::mutex> lock(p.file_mutex);
  if (p.fd >= 0 && p.current_size + bytes.size() > kSizeGuard) {
    ::close(p.fd);
    p.fd = -1;
    p.current_size = 0;
    p.move_due = true;
    p.begin_due = true;
  }
  if (p.fd < 0) {
    if (!p.begin_due) return;  // no file from the start: its folder is missing
    if (p.move_due && ::rename(p.path.c_str(), OldLogFilePath(p.path).c_str()) == 0) p.move_due = false;
    // A failed move leaves the file to be begun afresh all the same.
    int error = 0;
    p.fd = BeginFile(p.path, &p.losses, &error);
    if (p.fd < 0) {
      // Counted, and told once a file takes records again.
      p.losses.tally.Count(orbion_platform::WholeWrite{0, 0, error}, 1, false);
      return;
    }
    p.move_due = false;
    p.begin_due = false;
  }
  p.current_size += p.losses.Write(p.fd, bytes);
}

std::string CRLog::OldLogFilePath(const std::string& path) {
  constexpr std::string_view kExtension = ".log";
  if (path.size() > kExtension.size() && path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
    return path.substr(0, path.size() - kExtension.size()) + ".old.log";
  }
  return path + ".old";
}

std::size_t CRLog::logStatement(uint64_t level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = cr_internal::FormatV(format, args);
  va_end(args);
  logFormat(level, "%s", message.c_str());
  const std::string record = FileRecord(getCurrentTime(), getFileName(file), line, LevelName(level), message);
  writeLog2File(record);
  // The console's copy: "[<level>] <message>" and a line end.
  const std::size_t console = takesConsole(level) ? LevelName(level).size() + 4 + message.size() : 0;
  return record.size() + console;
}

// The family's budget of log bytes (orbion_platform::LineBudget). While
// it is in debt every time is held back, and until the debt is paid a time
// is only counted, here, without the lock (a flood of messages passes three
// limited lines each).
struct CRLogLimit::Pimpl {
  explicit Pimpl(std::function<Clock::time_point()> clock) : now(std::move(clock)), budget(Now()) {}
  // The caller's clock, or the coarse one.
  Clock::time_point Now() const;
  // Until this (ticks of Clock), every time is held back.
  void QuietUntil(Clock::time_point until) {
    quiet_until.store(until.time_since_epoch().count(), std::memory_order_relaxed);
  }

  const std::function<Clock::time_point()> now;
  std::mutex mutex;
  orbion_platform::LineBudget budget;
  std::atomic<Clock::rep> quiet_until{std::numeric_limits<Clock::rep>::min()};
  std::atomic<uint64_t> quiet_held{0};
};

CRLogLimit::CRLogLimit(std::function<Clock::time_point()> now) : pimpl_(std::make_unique<Pimpl>(std::move(now))) {}

CRLogLimit::~CRLogLimit() = default;

CRLogLimit::Clock::time_point CRLogLimit::Pimpl::Now() const {
  return now ? now() : orbion_platform::LineBudget::Now();
}

bool CRLogLimit::pass(uint64_t* held_back) {
  Pimpl& p = *pimpl_;
  const Clock::time_point now = p.Now();
  if (now.time_since_epoch().count() < p.quiet_until.load(std::memory_order_relaxed)) {
    p.quiet_held.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.budget.Admit(now)) {
    p.QuietUntil(p.budget.OpenAt(now));
    return false;
  }
  p.budget.Held(p.quiet_held.exchange(0, std::memory_order_relaxed));
  const std::optional<orbion_platform::LineBudget::Tally> due = p.budget.TakeDue(now);
  *held_back = due ? due->Held() : 0;
  return true;
}

void CRLogLimit::spent(std::size_t bytes) {
  Pimpl& p = *pimpl_;
  const Clock::time_point now = p.Now();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.budget.Spent(bytes, now);
  p.QuietUntil(p.budget.OpenAt(now));
}

std::string CRLog::getFileName(const char* path) {
  if (path == nullptr) return {};
  std::string p(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return p.substr(slash + 1);
}

std::string CRLog::getCurrentTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  localtime_r(&tv.tv_sec, &local);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H-%M-%S", &local);
  return cr_internal::Format("%s.%03d", buf, static_cast<int>(tv.tv_usec / 1000));
}

std::string CRLog::LevelName(uint64_t level) { return level > kMaxLevel ? std::string() : kLogLevelToString[level]; }

std::string CRLog::FileRecord(const std::string& time, const std::string& file_name, int line,
                              const std::string& level_name, const std::string& message) {
  return cr_internal::Format("[%s][%s(%d)][%s] ", time.c_str(), file_name.c_str(), line, level_name.c_str()) +
         message + "\r\n";
}

std::string CRLog::LogFilePath() {
  std::string id = CRMainBundle::InfoValue("CFBundleIdentifier");
  if (id.empty()) {
    // Outside a bundle the program's own name stands in for its identifier.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    id = n > 0 ? getFileName(std::string(buf, static_cast<size_t>(n)).c_str()) : "program";
  }
  return CRMainBundle::HomeFolder() + kLogFolder + id + ".log";
}
