#include "link_cost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "cirraipc.h"
#include "loopback.h"
#include "registry.h"
#include "scoped_fd.h"

extern char** environ;

namespace crgame_cost {
namespace {

using orbion_platform::ScopedFd;
using Clock = std::chrono::steady_clock;
namespace ipc = orbion_platform::cirraipc::internal;

constexpr std::uint32_t kHello = 1;
constexpr auto kStartPatience = std::chrono::seconds(60);
constexpr auto kSampleEvery = std::chrono::milliseconds(20);

std::uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Processor time of a live process (all its threads), from /proc.
std::optional<double> ProcCpuSeconds(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return std::nullopt;
  char text[2048];
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = '\0';
  // Fields after the name, which may hold blanks and parentheses: state is
  // the 3rd field, utime the 14th and stime the 15th.
  const char* after = std::strrchr(text, ')');
  if (after == nullptr) return std::nullopt;
  std::istringstream fields(after + 1);
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && (fields >> field); ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The memory figures of /proc/<pid>/status, in KiB (0 when gone), from one
// read: a sample costs the sampled program as little as it can.
struct MemoryKib {
  long peak = 0;      // VmHWM
  long resident = 0;  // VmRSS
};
MemoryKib ProcMemoryKib(pid_t pid) {
  MemoryKib kib;
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return kib;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib.peak) == 1) continue;
    if (std::sscanf(line, "VmRSS: %ld kB", &kib.resident) == 1) break;
  }
  std::fclose(file);
  return kib;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits until `fd` is readable, up to `until`; false at the deadline.
bool PollIn(int fd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Every file that held the log's path: kept open, so a file moved aside
// (and even one replaced after that) still tells how much it took.
class LogWatch {
 public:
  explicit LogWatch(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~LogWatch() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    Look();
    std::uint64_t total = 0;
    for (const ScopedFd& fd : files_) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
  }

 private:
  void Run() {
    while (!stop_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Look();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Under mutex_.
  void Look() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || st.st_ino == inode_) return;
    ScopedFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return;
    inode_ = st.st_ino;
    files_.push_back(std::move(fd));
  }

  const std::string path_;
  std::mutex mutex_;
  ino_t inode_ = 0;
  std::vector<ScopedFd> files_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The parent's end of the link: reads what the program sends and counts
// its messages by command.
class Incoming {
 public:
  explicit Incoming(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Incoming() { thread_.join(); }

  bool AwaitHello(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, until, [this] { return counts_[kHello] > 0 || ended_; }) &&
           counts_[kHello] > 0;
  }
  std::map<std::uint32_t, std::uint64_t> Counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  void Run() {
    std::string pending;
    char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t at = 0;
      while (pending.size() - at >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, pending.data() + at, 4);
        if (pending.size() - at - 4 < length) break;
        if (length >= 4) {
          std::uint32_t cmd = 0;
          std::memcpy(&cmd, pending.data() + at + 4, 4);
          std::lock_guard<std::mutex> lock(mutex_);
          ++counts_[cmd];
          changed_.notify_all();
        }
        at += 4 + length;
      }
      pending.erase(0, at);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::uint64_t> counts_;
  bool ended_ = false;
  std::thread thread_;
};

// The program as a child, standard output and error to files.
class Program {
 public:
  Program(const std::string& path, const std::string& folder, const std::map<std::string, std::string>& set_env) {
    out_ = folder + "/program.out";
    err_ = folder + "/program.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string ppid = std::to_string(::getpid());
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>("-ppid"),
                            const_cast<char*>(ppid.c_str()), nullptr};
    // This process's environment, with the caller's settings for the
    // program alone.
    std::vector<std::string> env_lines;
    for (char** line = environ; *line != nullptr; ++line) {
      const std::string text = *line;
      if (set_env.count(text.substr(0, text.find('='))) == 0) env_lines.push_back(text);
    }
    for (const auto& [name, value] : set_env) env_lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Reap(nullptr);
    }
  }
  bool started() const { return pid_ > 0 && pidfd_.valid(); }
  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  std::uint64_t OutputBytes() const { return FileBytes(out_) + FileBytes(err_); }
  bool Ended() const {
    pollfd p{pidfd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  int Reap(rusage* usage) {
    int status = 0;
    rusage ignored{};
    while (::wait4(pid_, &status, 0, usage != nullptr ? usage : &ignored) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  ScopedFd pidfd_;
  bool reaped_ = false;
  std::string out_, err_;
};

// The registry entry and listening socket of the parent's end.
struct Served {
  std::string folder, id, key;
  int port = 0;
  ScopedFd listener, entry;
  ~Served() {
    if (entry.valid()) ipc::RemoveRegistryEntry(folder, id, port);
  }
};

bool Serve(Served* served, std::string* error) {
  served->folder = orbion_platform::cirraipc::RegistryFolder(error);
  if (served->folder.empty()) return false;
  served->id = "cirraipc" + std::to_string(::getpid());
  served->key = ipc::NewLinkKey();
  if (served->key.empty()) {
    *error = "no random key";
    return false;
  }
  served->listener = ipc::ListenLoopback(&served->port, error);
  if (!served->listener.valid()) return false;
  served->entry = ipc::WriteRegistryEntry(served->folder, served->id, {served->port, served->key}, error);
  return served->entry.valid();
}

// Takes the program's connection and key and answers it; blocking from
// then on.
ScopedFd Greet(const Served& served, Clock::time_point until, std::string* error) {
  if (!PollIn(served.listener.get(), until)) {
    *error = "the program did not connect";
    return {};
  }
  ScopedFd link(::accept4(served.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!link.valid()) {
    *error = std::string("accept: ") + std::strerror(errno);
    return {};
  }
  std::string heard;
  while (heard.size() < ipc::kKeyHalfBytes) {
    if (!PollIn(link.get(), until)) break;
    char buffer[ipc::kKeyHalfBytes];
    ssize_t n = ::recv(link.get(), buffer, ipc::kKeyHalfBytes - heard.size(), 0);
    if (n <= 0) break;
    heard.append(buffer, static_cast<size_t>(n));
  }
  if (heard != served.key.substr(0, ipc::kKeyHalfBytes) || !WriteAll(link.get(), served.key.substr(ipc::kKeyHalfBytes))) {
    *error = "no key from the program";
    return {};
  }
  return link;
}

}  // namespace

std::string ProgramLogPath() {
  return std::string(std::getenv("HOME")) +
         "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/com.brinmoor.cirra.mac.orbion.CRGame.log";
}

Cost MeasureStream(const RunOptions& options, const std::string& stream) {
  Cost cost;
  cost.sent_bytes = stream.size();
  const std::string log = ProgramLogPath();
  ::unlink(log.c_str());
  ::unlink((log.substr(0, log.size() - 4) + ".old.log").c_str());

  Served served;
  if (!Serve(&served, &cost.failure)) return cost;
  LogWatch logs(log);
  Program program(options.program, options.folder, options.environment);
  if (!program.started()) {
    cost.failure = "cannot start " + options.program;
    return cost;
  }
  ScopedFd link = Greet(served, Clock::now() + kStartPatience, &cost.failure);
  if (!link.valid()) return cost;
  auto incoming = std::make_unique<Incoming>(link.get());
  if (!incoming->AwaitHello(Clock::now() + kStartPatience)) {
    cost.failure = "no hello from the program";
    ::shutdown(link.get(), SHUT_RDWR);
    return cost;
  }
  const std::map<std::uint32_t, std::uint64_t> before = incoming->Counts();
  const double cpu_before = ProcCpuSeconds(program.pid()).value_or(0);
  cost.peak_before_kib = ProcMemoryKib(program.pid()).peak;
  const std::uint64_t logged_before = logs.Bytes() + program.OutputBytes();

  std::thread writer([&] {
    if (WriteAll(link.get(), stream)) ::shutdown(link.get(), SHUT_WR);
  });
  const auto until = Clock::now() + options.patience;
  double cpu = cpu_before;
  long peak = cost.peak_before_kib;
  // VmHWM only grows: its last reading before the end is the peak, less
  // what the program took in its last moments.
  while (!program.Ended()) {
    if (Clock::now() >= until) {
      cost.cut = "unfinished after " + std::to_string(options.patience.count()) + " s";
      break;
    }
    const MemoryKib memory = ProcMemoryKib(program.pid());
    cpu = ProcCpuSeconds(program.pid()).value_or(cpu);
    peak = std::max(peak, memory.peak);
    if (memory.resident > options.memory_cap_kib) {
      cost.cut = "killed at " + std::to_string(memory.resident >> 10) + " MiB resident";
      break;
    }
    pollfd p{program.pidfd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kSampleEvery.count()));
  }
  if (cost.cut.empty()) {
    rusage usage{};
    cost.exit_status = program.Reap(&usage);
    cost.finished = true;
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Not wait4's maximum: it holds what the spawning process held when
    // the program was started (its memory until the exec).
  } else {
    ::kill(program.pid(), SIGKILL);
    program.Reap(nullptr);
  }
  ::shutdown(link.get(), SHUT_RDWR);
  writer.join();
  // What the program sent after its hello.
  for (const auto& [cmd, count] : incoming->Counts()) {
    auto earlier = before.find(cmd);
    const std::uint64_t then = earlier != before.end() ? earlier->second : 0;
    if (count > then) cost.received[cmd] = count - then;
  }
  incoming.reset();
  cost.cpu_seconds = cpu - cpu_before;
  cost.peak_kib = peak;
  cost.logged_bytes = logs.Bytes() + program.OutputBytes() - logged_before;
  return cost;
}

}  // namespace crgame_cost
