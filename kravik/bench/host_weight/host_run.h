#pragma once

// One start of one of the three programs, timed from its spawn to its first
// notice, then sampled while idle (resident memory, threads) or, traced by
// strace, counted for the file syncs it made before that notice.
//
// The notices: the client's inited notice on the UI socket, the plug-in
// program's ready notice on the plug-in socket, the game window program's
// hello on its command link (the bench is its parent). Each start gets a
// fresh $HOME and socket folder.
//
// Threads: the bench's main thread; the command link's delegate records
// hellos on the link's own thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cirraipc.h"

namespace host_weight {

enum class Program { kClient, kPlugin, kGame };

const char* ProgramName(Program program);

// The three executables inside a build folder.
std::string ExecutableInBuild(const std::string& build_folder, Program program);

// The game window program's parent: serves "cirraipc<bench pid>" and
// notes when each process said hello.
class GameParent : public orbion_platform::cirraipc::ServerDelegate {
 public:
  GameParent();
  ~GameParent() override;
  // False (reason in *error) when the link cannot be served.
  bool Start(std::string* error);

  struct Hello {
    pid_t pid;
    std::chrono::steady_clock::time_point at;
    double wall_seconds;
  };
  // The first hello heard after `since`, waiting until `deadline`.
  std::optional<Hello> AwaitHello(std::chrono::steady_clock::time_point since,
                                  std::chrono::steady_clock::time_point deadline);

  void clientConnected(const std::string&) override {}
  void clientDisconnected(const std::string&, const std::string&) override {}
  void didReceiveData(const std::optional<orbion_platform::cirraipc::Payload>& payload, std::uint32_t cmd,
                      const std::string& clientId) override;

 private:
  std::unique_ptr<orbion_platform::cirraipc::Server> server_;
  std::mutex mutex_;
  std::condition_variable heard_;
  std::vector<Hello> hellos_;
};

struct RunSetup {
  Program program = Program::kClient;
  std::string executable;
  bool reporter_on = true;
  // Under strace: counts file syncs, takes no memory sample.
  bool traced = false;
  // Fresh folders of the run go below it (sockets, and $HOME unless given).
  std::string work_folder;
  // A $HOME kept from run to run (a program's usual start, which finds what
  // its earlier starts stored); empty: a fresh one.
  std::string home;
  std::string crash_url;
  std::chrono::milliseconds settle{8000};
};

struct RunResult {
  bool ok = false;
  std::string problem;
  double start_ms = 0;
  long rss_kib = 0;
  long anon_kib = 0;
  long file_kib = 0;
  int threads = 0;
  // CPU time the program's threads had used when the notice came (its
  // threads that ended before are not counted).
  double cpu_ms = 0;
  // ... and of that, the main thread's (the start's own path).
  double main_cpu_ms = 0;
  int fsyncs = 0;
};

RunResult RunOnce(const RunSetup& setup, GameParent& parent);

// The file syncs (fsync, fdatasync, syncfs, sync, sync_file_range, msync)
// an `strace -f -ttt` log shows before `wall_seconds`.
int CountSyncsBefore(const std::string& strace_log, double wall_seconds);

}  // namespace host_weight
