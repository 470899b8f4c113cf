#pragma once

// The per-user console store: our stand-in for the system log. Every
// program of the user appends its records (one line each) to one file,
// mode 0600 in a 0700 folder, under an exclusive lock; a reader picks out
// the records of one process. The file is bounded: a record that would
// take it past kMaxBytes first makes it "<path>.old" and begins a new one
// (a record's message is cut at half a MiB), so the reader, bounded at
// kMaxBytes too, reads every file the writers leave. Opened as a kept file
// (platform/keptfile): what stands at the path and is not a regular file
// (a FIFO, a directory, a link) is moved aside at the next record, which
// the line saying so precedes.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kravik {

struct KRVConsoleRecord {
  int64_t timeSeconds = 0;
  int64_t timeNanoseconds = 0;
  std::string sender;
  std::string message;
  int64_t messageID = 0;  // the record's offset in its file
  std::string pid;
  int level = 5;
  std::string readUID;
};

class KRVConsoleStore {
 public:
  static constexpr int64_t kMaxBytes = 4 * 1024 * 1024;

  // $HOME/Library/Logs/com.brinmoor.kravik.console/console.log
  static std::string defaultPath();

  // Appends one record of this process; false when the store cannot be
  // written, or when this thread is writing one already (a throw inside
  // that writing asked for the line).
  static bool append(int level, const std::string& message, const std::string& path = defaultPath());
  // The records of process `pid`, oldest first.
  static std::vector<KRVConsoleRecord> recordsForProcess(pid_t pid, const std::string& path = defaultPath());

  // One record as a line of the file and back (pure; for tests).
  static std::string encodeLine(const KRVConsoleRecord& record);
  static bool decodeLine(const std::string& line, KRVConsoleRecord& record);

 private:
  static bool appendMarked(int level, const std::string& message, const std::string& path);
};

// The reporter's own diagnostics ("[Kravik][Error] ..."): to standard error
// and the console store, as the platform's system log would take them.
void KRVPrint(const std::string& line);
// Only while the debug switch is on.
void KRVDebugPrint(const std::string& line);

}  // namespace kravik
