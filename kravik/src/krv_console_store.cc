#include "kravik/krv_console_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "kravik/krv_config.h"
#include "krv_files.h"
#include "whole_write.h"

namespace kravik {

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

bool ParseInt(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

}  // namespace

std::string KRVConsoleStore::defaultPath() {
  return files::HomeFolder() + "/Library/Logs/com.brinmoor.kravik.console/console.log";
}

std::string KRVConsoleStore::encodeLine(const KRVConsoleRecord& r) {
  return std::to_string(r.timeSeconds) + "\t" + std::to_string(r.timeNanoseconds) + "\t" + Escape(r.pid) + "\t" +
         Escape(r.readUID) + "\t" + std::to_string(r.level) + "\t" + Escape(r.sender) + "\t" + Escape(r.message) +
         "\n";
}

bool KRVConsoleStore::decodeLine(const std::string& line, KRVConsoleRecord& r) {
  std::vector<std::string> parts = SplitTabs(line);
  if (parts.size() != 7) return false;
  int64_t level = 0;
  if (!ParseInt(parts[0], r.timeSeconds) || !ParseInt(parts[1], r.timeNanoseconds) || !ParseInt(parts[4], level)) {
    return false;
  }
  r.pid = Unescape(parts[2]);
  r.readUID = Unescape(parts[3]);
  r.level = static_cast<int>(level);
  r.sender = Unescape(parts[5]);
  r.message = Unescape(parts[6]);
  return true;
}

bool KRVConsoleStore::append(int level, const std::string& message, const std::string& path) {
  // A line asked for while this thread writes one (the throw routine says
  // every throw in debug mode, also one inside this writing) is dropped:
  // it would wait for the file lock this thread holds.
  thread_local bool writing = false;
  if (writing) return false;
  struct Writing {
    Writing() { writing = true; }
    ~Writing() { writing = false; }
  } marked;
  return appendMarked(level, message, path);
}

namespace {

// A record longer than this has its message cut: the file stays within its
// reader's bound with room for many records.
constexpr size_t kMaxLineBytes = 1u << 20;

KRVConsoleRecord RecordOfThisProcess(int level, const std::string& message) {
  KRVConsoleRecord r;
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  r.timeSeconds = ts.tv_sec;
  r.timeNanoseconds = ts.tv_nsec;
  r.pid = std::to_string(::getpid());
  r.readUID = std::to_string(::geteuid());
  r.level = level;
  r.sender = program_invocation_short_name;
  r.message = message.size() > kMaxLineBytes / 2 ? message.substr(0, kMaxLineBytes / 2) : message;
  return r;
}

// Moves what stands at `path` aside, says so on standard error and gives
// the record that says it in the store (nothing when nothing was moved).
std::string MovedAside(const std::string& path, const std::string& why) {
  bool moved = false;
  std::optional<std::string> said = orbion_platform::MoveKeptFileAsideWithLine(path, why, &moved);
  if (!said) return std::string();
  const std::string line = "[Kravik][Error] " + *said;
  std::fprintf(stderr, "%s\n", line.c_str());
  return moved ? KRVConsoleStore::encodeLine(RecordOfThisProcess(5, line)) : std::string();
}

// The records this process could not write (a full disk), until the
// record that tells of them is in the store. Used under the store's lock,
// which the threads of this process take each on a descriptor of its own.
struct Losses {
  std::mutex mutex;
  orbion_platform::LossTally tally;
};
Losses& ProcessLosses() {
  static Losses* losses = new Losses;  // never destroyed: records may come while the process exits
  return *losses;
}

}  // namespace

bool KRVConsoleStore::appendMarked(int level, const std::string& message, const std::string& path) {
  if (!files::MakeFolders(files::ParentFolder(path))) return false;
  const std::string line = encodeLine(RecordOfThisProcess(level, message));
  std::string notice;  // the line of a file moved aside, written first
  // Each turn either writes or moves one thing out of the way: what stood
  // at the path, the file past its bound (to "<path>.old"), and what stood
  // at "<path>.old" in its way.
  for (int turn = 0; turn < 4; ++turn) {
    orbion_platform::KeptFile file = orbion_platform::OpenKeptFileForWriting(path, O_WRONLY | O_CREAT | O_APPEND);
    if (file.state == files::KeptFileState::kRefused) {
      notice += MovedAside(path, file.reason);
      continue;
    }
    if (!file.ok()) return false;
    files::FileLock lock(file.fd.get());
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) return false;
    Losses& losses = ProcessLosses();
    std::lock_guard<std::mutex> counting(losses.mutex);
    // Records this process lost are told first, once the store takes bytes.
    const bool telling = losses.tally.lost() != 0;
    const std::string told =
        telling ? encodeLine(RecordOfThisProcess(5, "[Kravik][Error] The console store could not take " +
                                                        std::to_string(losses.tally.lost()) + " records (" +
                                                        losses.tally.Reason() + ")"))
                : std::string();
    const size_t adding = told.size() + notice.size() + line.size();
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) + adding > static_cast<uint64_t>(kMaxBytes)) {
      // Another writer may have rotated meanwhile: rotate only the file we hold.
      struct stat now {};
      if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
          ::rename(path.c_str(), (path + ".old").c_str()) != 0) {
        notice += MovedAside(path + ".old", path + ".old: " + std::strerror(errno));
      }
      continue;
    }
    // A record the file takes only part of is cut off again: a torn line
    // would make the next writer's record unreadable too.
    const std::string records = told + notice + line;
    const orbion_platform::WholeWrite written =
        orbion_platform::WriteWholeLines(file.fd.get(), static_cast<uint64_t>(st.st_size), records);
    losses.tally.Count(written, static_cast<size_t>(std::count(records.begin(), records.end(), '\n')), telling);
    return written.complete();
  }
  return false;
}

std::vector<KRVConsoleRecord> KRVConsoleStore::recordsForProcess(pid_t pid, const std::string& path) {
  std::vector<KRVConsoleRecord> records;
  std::string bytes;
  std::string reason;
  const files::KeptFileState state = files::ReadKeptBytes(path, kMaxBytes, bytes, &reason);
  // Said after the reading: the line goes to this store, whose next write
  // moves a refused file aside.
  if (state != files::KeptFileState::kOk) {
    if (state != files::KeptFileState::kMissing) KRVPrint("[Kravik][Error] " + reason);
    return records;
  }
  std::string wanted = std::to_string(pid);
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t end = bytes.find('\n', offset);
    if (end == std::string::npos) break;  // a line still being written
    KRVConsoleRecord r;
    if (decodeLine(bytes.substr(offset, end - offset), r) && r.pid == wanted) {
      r.messageID = static_cast<int64_t>(offset);
      records.push_back(std::move(r));
    }
    offset = end + 1;
  }
  return records;
}

void KRVPrint(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  KRVConsoleStore::append(5, line);
}

void KRVDebugPrint(const std::string& line) {
  if (KRVConstants::isDebugLogEnabled()) KRVPrint(line);
}

}  // namespace kravik
