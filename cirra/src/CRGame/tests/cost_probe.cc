/*
 * Runs a program as a child process and measures it from outside, while feeding its peer socket at
 * a set pace. The spawned child writes its output to files whose sizes are read later, its
 * processor time and memory come from /proc, and a descriptor on the process tells when it has
 * ended. The log watcher and the paced writer each run a thread: the watcher shares its list of
 * open files under a mutex, and the writer hands its results over through the join.
 */
#include "cost_probe.h"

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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace crgame_cost {
namespace {

using orbion_platform::ScopedFd;

std::uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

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
  // Starting after the last parenthesis makes the first field read the 3rd, hence the count from
  // 3. At 100 ticks a second, a utime of 250 and an stime of 50 give 3.0 seconds.
  std::istringstream fields(after + 1);
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && (fields >> field); ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

MemoryKib ProcMemoryKib(pid_t pid) {
  MemoryKib kib;
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return kib;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib.peak) == 1) continue;
    // The kernel prints VmHWM before VmRSS, so both are known here and the rest is left unread.
    if (std::sscanf(line, "VmRSS: %ld kB", &kib.resident) == 1) break;
  }
  std::fclose(file);
  return kib;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // The socket may take just part of the bytes, so the loop drops what went out and sends the
    // rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool PollIn(int fd, Clock::time_point until) {
  for (;;) {
    // Rounded down to whole milliseconds: with 0.9 ms left this is 0, which counts as the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    // Poll also reports a hang-up or an error this way, so true can mean that the next read finds
    // the end of the stream.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

LogWatch::LogWatch(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}

LogWatch::~LogWatch() {
  stop_ = true;
  thread_.join();
}

std::uint64_t LogWatch::Bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks once more, so that a file created since the thread's last round is counted too.
  Look();
  std::uint64_t total = 0;
  for (const ScopedFd& fd : files_) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

void LogWatch::Run() {
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Look();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void LogWatch::Look() {
  struct stat st {};
  // The last file found is still open in files_, so its inode number cannot pass to a new file,
  // and an equal number means the same file.
  if (::stat(path_.c_str(), &st) != 0 || st.st_ino == inode_) return;
  ScopedFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  // The path may have come to name another file between stat and open, so the inode is taken from
  // the descriptor itself.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return;
  inode_ = st.st_ino;
  files_.push_back(std::move(fd));
}

Program::Program(const std::string& path, const std::vector<std::string>& args, const std::string& folder,
                 const std::map<std::string, std::optional<std::string>>& set_env) {
  out_ = folder + "/program.out";
  err_ = folder + "/program.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // This process's environment, with the caller's settings for the
  // program alone.
  std::vector<std::string> env_lines;
  for (char** line = environ; *line != nullptr; ++line) {
    const std::string text = *line;
    // Every variable named in set_env is left out here; those with a value are added below, so
    // none appears twice.
    if (set_env.count(text.substr(0, text.find('='))) == 0) env_lines.push_back(text);
  }
  for (const auto& [name, value] : set_env) {
    if (value) env_lines.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // Pointers are taken once env_lines is complete, since a later push_back could move the strings.
  for (std::string& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ > 0) pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

Program::~Program() {
  if (pid_ > 0 && !reaped_) Kill();
}

std::uint64_t Program::OutputBytes() const { return FileBytes(out_) + FileBytes(err_); }

// A pidfd turns readable when its process ends. Asking with no wait leaves the child unreaped, so
// Reap can still collect its status and usage.
bool Program::Ended() const {
  pollfd p{pidfd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

int Program::Reap(rusage* usage) {
  int status = 0;
  rusage ignored{};
  while (::wait4(pid_, &status, 0, usage != nullptr ? usage : &ignored) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

void Program::Kill() {
  ::kill(pid_, SIGKILL);
  Reap(nullptr);
}

// `pieces` is held by reference and must outlive the thread. began_ gets its full size before the
// thread starts, so each time is stored in place.
PacedWriter::PacedWriter(int fd, const std::vector<std::string>& pieces, std::chrono::microseconds pace,
                         std::function<void()> before_end)
    : began_(pieces.size()), thread_([this, fd, &pieces, pace, before_end = std::move(before_end)] {
        const Clock::time_point first = Clock::now();
        Clock::time_point last = first;
        bool whole = true;
        for (std::size_t i = 0; i < pieces.size() && whole; ++i) {
          // With a pace of 20 ms, piece 3 is due 60 ms after the first; if piece 2 took until 75
          // ms, piece 3 goes out at once.
          if (i > 0 && pace.count() > 0) std::this_thread::sleep_until(first + pace * static_cast<long>(i));
          began_[i] = Clock::now();
          whole = WriteAll(fd, pieces[i]);
          last = Clock::now();
        }
        seconds_ = std::chrono::duration<double>(last - first).count();
        // After a failed write neither this nor the shutdown runs; an empty list counts as whole
        // and runs both.
        if (whole && before_end) before_end();
        if (whole) ::shutdown(fd, SHUT_WR);
      }) {}

PacedWriter::~PacedWriter() { Finish(); }

// The join makes the thread's seconds_ and began_ visible to the caller; joined_ lets the
// destructor call this again.
double PacedWriter::Finish() {
  if (!joined_) {
    thread_.join();
    joined_ = true;
  }
  return seconds_;
}

}  // namespace crgame_cost
