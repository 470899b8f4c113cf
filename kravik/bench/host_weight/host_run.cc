/*
 * Starts one program as a child process, waits for the first message in which it gives its own
 * pid, and turns that moment into a start time. RunOnce sets folders and environment first, then
 * opens the socket, then spawns, so that the child inherits the variables and finds the socket
 * listening. Client and plug-in notices are read on the calling thread; game hellos arrive through
 * GameParent's callback and wait in a list guarded by a mutex. Notices carry a steady time for
 * durations and a wall time to compare with strace's stamps. An untraced run then reads /proc, a
 * traced one counts syncs in the log.
 */
#include "host_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "orbion_data_ob_gs.pb.h"
#include "orbion_data_ob_ui.pb.h"
#include "test_support/child_process.h"
#include "test_support/local_socket.h"
#include "test_support/temp_dir.h"

namespace host_weight {

namespace {

using Clock = std::chrono::steady_clock;

// The command number didReceiveData accepts as a hello; data under other numbers is dropped.
constexpr std::uint32_t kHelloCommand = 1;
// A start slower than this is a failed run, not a figure.
constexpr auto kNoticeDeadline = std::chrono::seconds(60);
// Counted from the SIGTERM; a program still running after it makes the run a failed one and gets
// SIGKILL.
constexpr auto kExitDeadline = std::chrono::seconds(20);
// The bench's main looks for strace at this same path before the first run, so the two must change
// together.
constexpr char kStrace[] = "/usr/bin/strace";

// Seconds since the epoch, the scale of strace's -ttt stamps. At today's values a double still
// resolves about a quarter of a microsecond.
double WallSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A pid left at 0 means that the message named none; RunOnce treats that as no notice.
struct Notice {
  pid_t pid = 0;
  Clock::time_point at;
  double wall_seconds = 0;
};

// The folders of one run, removed with it.
class RunFolders {
 public:
  RunFolders(const std::string& work_folder, const std::string& home) {
    // mkdtemp writes the final name over the X's, so it needs a buffer of its own that it may
    // change.
    std::string pattern = work_folder + "/run-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no run folder under " + work_folder);
    root_ = pattern;
    // A home given by the caller lies outside root_ and so outlives this object. On its later runs
    // mkdir finds the folder there and leaves its contents alone.
    home_ = home.empty() ? root_ + "/home" : home;
    ::mkdir(home_.c_str(), 0700);
    ::mkdir(sockets().c_str(), 0700);
  }
  ~RunFolders() {
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would remove the same folders a second time, possibly while the other object still uses
  // them.
  RunFolders(const RunFolders&) = delete;
  RunFolders& operator=(const RunFolders&) = delete;

  const std::string& home() const { return home_; }
  // Kept to one letter because a Unix socket path has room for only about 108 bytes on Linux.
  std::string sockets() const { return root_ + "/s"; }
  std::string File(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
  std::string home_;
};

// The variables every program of the run reads; the rest is the bench's.
void SetRunEnvironment(const RunSetup& setup, const RunFolders& folders) {
  ::setenv("HOME", folders.home().c_str(), 1);
  ::setenv("ORBION_SOCKET_DIR", folders.sockets().c_str(), 1);
  ::setenv("ORBION_CRASH_URL", setup.crash_url.c_str(), 1);
  // Nothing listens there: the client's QoS records fail at once, alike
  // with the reporter on and off.
  ::setenv("ORBION_QOS_ENDPOINT", "127.0.0.1:9", 1);
  ::setenv("ORBION_CRASH_REPORTER", setup.reporter_on ? "on" : "off", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The client's inited notice or the plug-in program's ready notice: the
// first frame of that command on the socket the program connects to.
std::optional<Notice> AwaitSocketNotice(Program program, test_support::LocalListener& listener,
                                        test_support::LocalConnection& connection, Clock::time_point deadline) {
  // One deadline covers the accept and all reads together: if accepting takes 2 of 60 seconds, the
  // first read gets about 58. The floor of 1 ms keeps the timeout positive once the deadline has
  // passed.
  auto remaining = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  // Stored in the caller's object, so the connection stays open after this function returns.
  connection = listener.Accept(remaining());
  if (!connection.valid()) return std::nullopt;
  for (;;) {
    std::string frame;
    if (connection.ReadFrame(&frame, remaining()) != test_support::LocalConnection::ReadStatus::kFrame) {
      return std::nullopt;
    }
    // Stamped before parsing, so that decoding the message does not count as start time.
    Notice notice{0, Clock::now(), WallSeconds()};
    if (program == Program::kClient) {
      orbion_data::ob_ui::OrbionMessage message;
      if (message.ParseFromString(frame) && message.cmd() == orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY) {
        notice.pid = static_cast<pid_t>(message.inited_notify().pid());
        return notice;
      }
    } else {
      orbion_data::ob_gs::GSOrbionMessage message;
      if (message.ParseFromString(frame) && message.cmd() == orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY) {
        notice.pid = static_cast<pid_t>(message.inited_notify().pid());
        return notice;
      }
    }
  }
}

struct ProcessSample {
  long rss_kib = 0;
  long anon_kib = 0;
  long file_kib = 0;
  int threads = 0;
};

// Gives nothing when the status file cannot be opened, as when the process is gone. A field the
// file lacks stays 0.
std::optional<ProcessSample> SampleProcess(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ProcessSample sample;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    long value = 0;
    // "VmRSS:   51200 kB" gives the name "VmRSS:" and 51200, with the unit left unread. Lines
    // whose second word is no number, such as "State:", are skipped.
    if (!(fields >> name >> value)) continue;
    if (name == "VmRSS:") sample.rss_kib = value;
    if (name == "RssAnon:") sample.anon_kib = value;
    if (name == "RssFile:") sample.file_kib = value;
    if (name == "Threads:") sample.threads = static_cast<int>(value);
  }
  return sample;
}

// The CPU time of one thread now (schedstat: nanoseconds on a CPU).
double ThreadCpuMilliseconds(const std::filesystem::path& task) {
  std::ifstream stat(task / "schedstat");
  double on_cpu_ns = 0;
  // The first field is the time on a CPU: 12500000 ns becomes 12.5 ms. A thread that ended
  // meanwhile counts as 0.
  return stat >> on_cpu_ns ? on_cpu_ns / 1e6 : 0;
}

// The CPU time of every thread of `pid` now.
double CpuMilliseconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    total += ThreadCpuMilliseconds(task.path());
  }
  return total;
}

// The last `count` lines of `text` (all of it when shorter; empty stays empty).
std::string LastLines(const std::string& text, size_t count) {
  std::deque<std::string> kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    kept.push_back(std::move(line));
    // Keeps a sliding window: with count 2, "a", "b", "c" leaves "b" and "c".
    if (kept.size() > count) kept.pop_front();
  }
  std::string out;
  for (const std::string& line : kept) out += line + "\n";
  return out;
}

}  // namespace

const char* ProgramName(Program program) {
  switch (program) {
    case Program::kClient: return "OrbionMac";
    case Program::kPlugin: return "Cirra4Orbion";
    case Program::kGame: return "CRGame";
  }
  return "?";
}

std::string ExecutableInBuild(const std::string& build_folder, Program program) {
  // The other two bundles are nested in the client's, so one build folder leads to all three.
  const std::string macos = build_folder + "/OrbionMac.app/Contents/MacOS";
  switch (program) {
    case Program::kClient: return macos + "/OrbionMac";
    case Program::kPlugin: return macos + "/CloudPlugin/Cirra4Orbion.app/Contents/MacOS/Cirra4Orbion";
    case Program::kGame: return macos + "/CloudPlugin/CRGame.app/Contents/MacOS/CRGame";
  }
  return std::string();
}

// ---- the game window program's parent ----

GameParent::GameParent()
    : server_(std::make_unique<orbion_platform::cirraipc::Server>(
          "cirraipc" + std::to_string(::getpid()), [](std::function<void()> call) { call(); })) {
  // Set before Start, so that the first hello already has its receiver. The function given to the
  // server runs each call in place, on the thread that hands it over.
  server_->setDelegate(this);
  server_->setLogSink([](const char*, const std::string&) {});
}

// Members go in reverse order, server_ last. Stopping it here comes before the list and the mutex
// its callback uses are destroyed.
GameParent::~GameParent() { server_->stop(); }

bool GameParent::Start(std::string* error) { return server_->start(error); }

void GameParent::didReceiveData(const std::optional<orbion_platform::cirraipc::Payload>& payload, std::uint32_t cmd,
                                const std::string&) {
  if (cmd != kHelloCommand) return;
  // Stamped before the payload is read and the lock taken, so neither adds to the start time.
  Hello hello{0, Clock::now(), WallSeconds()};
  const auto* fields = payload ? payload->AsDictionary() : nullptr;
  if (fields != nullptr) {
    auto it = fields->find("pid");
    // A hello without a pid is still recorded, with 0: RunOnce then fails at once instead of
    // waiting out its deadline.
    if (it != fields->end() && it->second.AsInteger() != nullptr) hello.pid = static_cast<pid_t>(*it->second.AsInteger());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hellos_.push_back(hello);
  }
  heard_.notify_all();
}

std::optional<GameParent::Hello> GameParent::AwaitHello(Clock::time_point since, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Hello> found;
  // The condition is tested before the first wait, so a hello that came early is found too. Those
  // older than `since` belong to earlier runs and are passed over; the one found is erased, so it
  // is handed out once.
  heard_.wait_until(lock, deadline, [&] {
    for (auto it = hellos_.begin(); it != hellos_.end(); ++it) {
      if (it->at < since) continue;
      found = *it;
      hellos_.erase(it);
      return true;
    }
    return false;
  });
  return found;
}

// ---- one run ----

RunResult RunOnce(const RunSetup& setup, GameParent& parent) {
  RunResult result;
  // Declared ahead of the listener, child and connection, so it is destroyed after them and the
  // folders outlast their users.
  RunFolders folders(setup.work_folder, setup.home);
  SetRunEnvironment(setup, folders);
  std::unique_ptr<test_support::LocalListener> listener;
  if (setup.program == Program::kClient) {
    listener = std::make_unique<test_support::LocalListener>(folders.sockets() + "/ob_ui.socket");
  } else if (setup.program == Program::kPlugin) {
    listener = std::make_unique<test_support::LocalListener>(folders.sockets() + "/ob_gs.socket");
  }
  std::vector<std::string> argv;
  const std::string strace_log = folders.File("strace.log");
  if (setup.traced) {
    // -f follows threads and children and puts a pid before each line, -ttt stamps lines with
    // epoch seconds, and -o keeps the log apart from the program's own stderr.
    argv = {kStrace, "-f", "-qq", "-ttt", "-e", "trace=fsync,fdatasync,syncfs,sync,sync_file_range,msync",
            "-o", strace_log};
  }
  argv.push_back(setup.executable);
  if (setup.program != Program::kClient) {
    argv.push_back("-ppid");
    // The bench's pid even when strace stands in between; GameParent's server name ends in the
    // same number.
    argv.push_back(std::to_string(::getpid()));
  }

  // Taken before the spawn, so creating the process counts, and no hello of this run can be older.
  const Clock::time_point spawned = Clock::now();
  test_support::ChildProcess child(argv, folders.File("out"), folders.File("err"));
  test_support::LocalConnection connection;  // kept open: the client ends when its UI goes
  std::optional<Notice> notice;
  if (listener) {
    notice = AwaitSocketNotice(setup.program, *listener, connection, spawned + kNoticeDeadline);
  } else if (std::optional<GameParent::Hello> hello = parent.AwaitHello(spawned, spawned + kNoticeDeadline)) {
    notice = Notice{hello->pid, hello->at, hello->wall_seconds};
  }
  // The pid goes to kill below, where 0 or a negative number would address a whole process group.
  if (!notice || notice->pid <= 0) {
    result.problem = std::string("no notice from ") + ProgramName(setup.program) + "; its last words: " +
                     LastLines(test_support::ReadFile(folders.File("err")), 5);
    return result;
  }
  result.start_ms = std::chrono::duration<double, std::milli>(notice->at - spawned).count();
  if (!setup.traced) {
    // Read at once, before the idle wait adds to it. A process's main thread has the process's pid
    // as its thread id, hence the number twice in the path.
    result.main_cpu_ms =
        ThreadCpuMilliseconds("/proc/" + std::to_string(notice->pid) + "/task/" + std::to_string(notice->pid));
    result.cpu_ms = CpuMilliseconds(notice->pid);
  }
  if (!setup.traced) {
    std::this_thread::sleep_for(setup.settle);
    std::optional<ProcessSample> sample = SampleProcess(notice->pid);
    if (!sample) {
      result.problem = std::string(ProgramName(setup.program)) + " ended before it was sampled";
      return result;
    }
    result.rss_kib = sample->rss_kib;
    result.anon_kib = sample->anon_kib;
    result.file_kib = sample->file_kib;
    result.threads = sample->threads;
  }
  // The program itself (under strace, the traced child): strace ends with it.
  ::kill(notice->pid, SIGTERM);
  if (child.Wait(kExitDeadline) == -1) {
    result.problem = std::string(ProgramName(setup.program)) + " did not end on SIGTERM";
    ::kill(notice->pid, SIGKILL);
    return result;
  }
  // Read after strace has ended, when its log is complete.
  if (setup.traced) result.fsyncs = CountSyncsBefore(strace_log, notice->wall_seconds);
  result.ok = true;
  return result;
}

int CountSyncsBefore(const std::string& strace_log, double wall_seconds) {
  // The parenthesis makes each prefix a whole call name: "sync(" does not match "syncfs(2)". A
  // call strace splits in two counts once, since its second line starts with "<...".
  static const char* const kSyncs[] = {"fsync(", "fdatasync(", "syncfs(", "sync(", "sync_file_range(", "msync("};
  std::ifstream log(strace_log);
  std::string line;
  int count = 0;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string pid, stamp, call;
    // "4321 1700000000.25 fsync(7) = 0" gives pid, stamp and "fsync(7)"; with a notice at
    // 1700000000.5 it counts. A missing log gives 0.
    if (!(fields >> pid >> stamp >> call)) continue;
    double at = std::strtod(stamp.c_str(), nullptr);
    if (at >= wall_seconds) continue;
    for (const char* name : kSyncs) {
      if (call.rfind(name, 0) == 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace host_weight
