#include "link_cost.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "cirraipc.h"
#include "cost_probe.h"
#include "hold_count.h"
#include "descriptor_handoff.h"
#include "keyed_archive.h"
#include "loopback.h"
#include "orbion_data_ob_gs.pb.h"
#include "registry.h"
#include "scoped_fd.h"
#include "test_support/local_socket.h"
#include "test_support/temp_dir.h"

namespace crgame_cost {
namespace {

using orbion_platform::ScopedFd;
namespace ipc = orbion_platform::cirraipc::internal;
namespace gs = orbion_data::ob_gs;
namespace fs = std::filesystem;

constexpr std::uint32_t kHello = 1;
constexpr std::uint32_t kChannelDataCommand = 12;
constexpr auto kStartPatience = std::chrono::seconds(60);
constexpr auto kSampleEvery = std::chrono::milliseconds(20);
constexpr char kBuiltPluginBundleId[] = "com.brinmoor.cirra.mac.orbion.Cirra4Orbion";
constexpr char kLogFolder[] = "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/";

// How the messages a program sends are cut from its stream.
enum class Framing {
  kLink,          // the command link: 4-byte little-endian length, then the command
  kPluginSocket,  // the client's socket: 4-byte big-endian length, then an envelope
};

// A message the program sent: when it came, its command and, for a status
// on the link, its status_id.
struct Arrival {
  Clock::time_point at;
  std::uint32_t cmd;
  std::optional<std::int64_t> status_id;
};

// Reads what the program sends on one socket, to its end, and counts its
// messages by command, and when each came (with its status, `keep_arrivals`).
class Incoming {
 public:
  Incoming(int fd, Framing framing, bool keep_arrivals = false)
      : fd_(fd), framing_(framing), keep_arrivals_(keep_arrivals), thread_([this] { Run(); }) {}
  // The socket must be shut first.
  ~Incoming() { thread_.join(); }
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  // Waits for a message of `cmd`; false at the deadline or the end.
  bool Await(std::uint32_t cmd, Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, until, [&] { return counts_[cmd] > 0 || ended_; });
    return counts_[cmd] > 0;
  }
  std::map<std::uint32_t, std::uint64_t> Counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }
  // When the `nth` message of `cmd` (from 1) arrived; none at the deadline
  // or the end.
  std::optional<Clock::time_point> AwaitArrival(std::uint32_t cmd, std::uint64_t nth, Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, until, [&] { return counts_[cmd] >= nth || ended_; });
    std::uint64_t seen = 0;
    for (const Arrival& arrival : arrivals_) {
      if (arrival.cmd == cmd && ++seen == nth) return arrival.at;
    }
    return std::nullopt;
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }
  // Waits until what arrived makes `done` true; false at the deadline or
  // the end.
  bool AwaitArrivals(const std::function<bool(const std::vector<Arrival>&)>& done, Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, until, [&] { return done(arrivals_) || ended_; }) && done(arrivals_);
  }

 private:
  // The command of the message of `body` (none for a keep-alive or a body
  // that tells none).
  std::optional<std::uint32_t> CommandOf(std::string_view body) const {
    if (framing_ == Framing::kPluginSocket) {
      gs::GSOrbionMessage message;
      if (!message.ParseFromArray(body.data(), static_cast<int>(body.size()))) return std::nullopt;
      return static_cast<std::uint32_t>(message.cmd());
    }
    if (body.size() < 4) return std::nullopt;
    std::uint32_t cmd = 0;
    std::memcpy(&cmd, body.data(), 4);
    return cmd;
  }
  std::uint32_t LengthAt(const char* header) const {
    const auto* b = reinterpret_cast<const unsigned char*>(header);
    if (framing_ == Framing::kPluginSocket) return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }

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
        const std::uint32_t length = LengthAt(pending.data() + at);
        if (pending.size() - at - 4 < length) break;
        const std::string_view body = std::string_view(pending).substr(at + 4, length);
        if (auto cmd = CommandOf(body)) {
          const Clock::time_point now = Clock::now();
          std::optional<std::int64_t> status_id;
          if (keep_arrivals_ && framing_ == Framing::kLink && *cmd == 5) status_id = StatusIdOf(body.substr(4));
          std::lock_guard<std::mutex> lock(mutex_);
          ++counts_[*cmd];
          arrivals_.push_back({now, *cmd, status_id});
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

  static std::optional<std::int64_t> StatusIdOf(std::string_view archive) {
    const std::optional<orbion_platform::plist::Value> payload = orbion_platform::plist::DecodeKeyedArchive(archive);
    const orbion_platform::plist::Value* status = payload ? payload->Find("status_id") : nullptr;
    const std::int64_t* id = status != nullptr ? status->AsInteger() : nullptr;
    return id != nullptr ? std::optional<std::int64_t>(*id) : std::nullopt;
  }

  const int fd_;
  const Framing framing_;
  const bool keep_arrivals_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::uint64_t> counts_;
  std::vector<Arrival> arrivals_;
  bool ended_ = false;
  std::thread thread_;
};

// The registry entry and listening socket of the window program's parent.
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

// Waits until the program's processor time grew by less than 10 ms over a
// second (it has taken in what it was sent), or it ended, or `until`, or
// `done` says so.
void AwaitIdle(pid_t pid, Clock::time_point until, const std::function<bool()>& done = {}) {
  constexpr auto kWindow = std::chrono::seconds(1);
  constexpr double kIdleSeconds = 0.01;
  std::vector<std::pair<Clock::time_point, double>> samples;
  while (Clock::now() < until) {
    if (done && done()) return;
    const std::optional<double> cpu = ProcCpuSeconds(pid);
    if (!cpu) return;
    const Clock::time_point now = Clock::now();
    samples.emplace_back(now, *cpu);
    while (samples.size() > 1 && now - samples[1].first >= kWindow) samples.erase(samples.begin());
    if (now - samples.front().first >= kWindow && *cpu - samples.front().second < kIdleSeconds) return;
    std::this_thread::sleep_for(kSampleEvery);
  }
}

// Makes the connections to the launcher's link of the plug-in program
// `pid` (its registry entry names the port and the key); false when the
// link could not be reached.
bool MakeConnections(pid_t pid, const Connections& connections, Clock::time_point until) {
  std::string error;
  const std::string folder = orbion_platform::cirraipc::RegistryFolder(&error);
  const auto entry = ipc::ReadRegistryEntry(folder, "cirraipc" + std::to_string(pid), &error);
  if (!entry) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(entry->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::size_t i = 0; i < connections.count && Clock::now() < until; ++i) {
    ScopedFd link(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!link.valid() || ::connect(link.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    if (connections.greeted) {
      if (!WriteAll(link.get(), entry->key.substr(0, ipc::kKeyHalfBytes))) return false;
      std::size_t heard = 0;
      while (heard < ipc::kKeyHalfBytes && PollIn(link.get(), until)) {
        char buffer[ipc::kKeyHalfBytes];
        const ssize_t n = ::recv(link.get(), buffer, ipc::kKeyHalfBytes - heard, 0);
        if (n <= 0) break;
        heard += static_cast<std::size_t>(n);
      }
      if (heard < ipc::kKeyHalfBytes) return false;
    }
    if (!connections.each.empty() && !WriteAll(link.get(), connections.each)) return false;
  }
  return true;
}

// A connection handed over by the child stand-in; invalid when none came.
ScopedFd ReceiveHandedLink(int from, Clock::time_point until) {
  if (!PollIn(from, until)) return {};
  return ReceiveDescriptor(from);
}

}  // namespace

std::string LaunchRequestFrame() {
  gs::GSOrbionMessage launch;
  launch.set_cmd(gs::CMD_O2G_LAUNCH_GAME_REQUEST);
  auto* request = launch.mutable_launch_game_req();
  request->set_game_id(1001);
  request->set_game_name("Road Game");
  request->mutable_user_info()->set_account_id("open-65");
  request->mutable_certi_info_oba()->set_channeled_znl_ticket("road-ticket");
  return test_support::Frame(launch.SerializeAsString());
}

namespace {

// <folder>/CloudPlugin/Cirra4Orbion.app, a copy of the built bundle (under
// `bundle_id` when given), with the child stand-in as the game program
// beside it; made once per folder. Its executable, empty on failure.
std::string PluginCopy(const RunOptions& options, std::string* error) {
  const fs::path plugin_folder = fs::path(options.folder) / "CloudPlugin";
  const fs::path copy = plugin_folder / "Cirra4Orbion.app";
  const fs::path executable = copy / "Contents/MacOS/Cirra4Orbion";
  if (fs::exists(executable)) return executable.string();
  std::error_code failed;
  const fs::path built = fs::path(options.plugin_program).parent_path().parent_path().parent_path();
  fs::create_directories(plugin_folder, failed);
  fs::copy(built, copy, fs::copy_options::recursive, failed);
  const fs::path game = plugin_folder / "CRGame.app/Contents/MacOS";
  fs::create_directories(game, failed);
  fs::copy_file(options.child, game / "CRGame", fs::copy_options::overwrite_existing, failed);
  if (failed) {
    *error = "cannot copy the plug-in program: " + failed.message();
    return "";
  }
  if (!options.plugin_bundle_id.empty()) {
    const std::string info_path = (copy / "Contents/Info.plist").string();
    std::string info = test_support::ReadFile(info_path);
    const std::string built_id = std::string("<string>") + kBuiltPluginBundleId + "</string>";
    const size_t at = info.find(built_id);
    if (at == std::string::npos) {
      *error = "no bundle identifier in " + info_path;
      return "";
    }
    info.replace(at, built_id.size(), "<string>" + options.plugin_bundle_id + "</string>");
    test_support::WriteFile(info_path, info);
  }
  return executable.string();
}

// The peer's end of one run: the program, the socket the stream goes to
// and what reads the program's messages there; for the plug-in program
// also the client's socket, whose messages are read (and dropped) so
// that the program never waits to write them.
struct Played {
  std::string log_path;
  std::unique_ptr<LogWatch> logs;
  Served served;
  std::unique_ptr<test_support::LocalListener> listener, handoff;
  test_support::LocalConnection client, handed_by_child;
  std::unique_ptr<Program> program;
  ScopedFd link;  // the stream's way when it is not the client's socket
  std::unique_ptr<Incoming> incoming, from_client_socket;

  bool to_client = true;  // the stream goes on the client's socket
  int stream_fd() const { return to_client ? client.fd() : link.get(); }
  // Ends the peer's sockets, so that their readers end.
  ~Played() {
    if (link.valid()) ::shutdown(link.get(), SHUT_RDWR);
    if (client.valid()) ::shutdown(client.fd(), SHUT_RDWR);
    incoming.reset();
    from_client_socket.reset();
  }
};

void StartLogWatch(Played* played, const std::string& log_path) {
  played->log_path = log_path;
  ::unlink(log_path.c_str());
  ::unlink((log_path.substr(0, log_path.size() - 4) + ".old.log").c_str());
  played->logs = std::make_unique<LogWatch>(log_path);
}

bool PlayParent(const RunOptions& options, Played* played, bool keep_arrivals, std::string* error) {
  StartLogWatch(played, ProgramLogPath());
  if (!Serve(&played->served, error)) return false;
  played->program = std::make_unique<Program>(options.program, std::vector<std::string>{"-ppid", std::to_string(getpid())},
                                              options.folder, options.environment);
  if (!played->program->started()) {
    *error = "cannot start " + options.program;
    return false;
  }
  played->link = Greet(played->served, Clock::now() + kStartPatience, error);
  if (!played->link.valid()) return false;
  played->incoming = std::make_unique<Incoming>(played->link.get(), Framing::kLink, keep_arrivals);
  if (!played->incoming->Await(kHello, Clock::now() + kStartPatience)) {
    *error = "no hello from the program";
    return false;
  }
  return true;
}

bool PlayClient(const RunOptions& options, Played* played, bool launch, std::string* error) {
  const std::string executable = PluginCopy(options, error);
  if (executable.empty()) return false;
  const char* socket_dir = std::getenv("ORBION_SOCKET_DIR");
  if (socket_dir == nullptr) {
    *error = "no ORBION_SOCKET_DIR";
    return false;
  }
  StartLogWatch(played, PluginLogPath(options.plugin_bundle_id.empty() ? kBuiltPluginBundleId : options.plugin_bundle_id));
  std::map<std::string, std::optional<std::string>> environment = options.environment;
  // The launcher plug-in plays the launch (the game stand-in plug-in
  // stands down), and the child hands its link to this process.
  environment["GAME_STANDIN_JOURNAL"] = std::nullopt;
  const std::string handoff_path = options.folder + "/handoff.socket";
  try {
    played->listener = std::make_unique<test_support::LocalListener>(std::string(socket_dir) + "/ob_gs.socket");
    if (launch) played->handoff = std::make_unique<test_support::LocalListener>(handoff_path);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  if (launch) environment["CRGAME_COST_HANDOFF"] = handoff_path;
  played->program = std::make_unique<Program>(executable, std::vector<std::string>{"-ppid", std::to_string(getpid())},
                                              options.folder, environment);
  if (!played->program->started()) {
    *error = "cannot start " + executable;
    return false;
  }
  played->client = played->listener->Accept(kStartPatience);
  if (!played->client.valid()) {
    *error = "the plug-in program did not connect";
    return false;
  }
  auto& from_client_socket = launch ? played->from_client_socket : played->incoming;
  from_client_socket = std::make_unique<Incoming>(played->client.fd(), Framing::kPluginSocket);
  if (!from_client_socket->Await(gs::CMD_G2O_INITED_NOTIFY, Clock::now() + kStartPatience)) {
    *error = "no ready notice from the plug-in program";
    return false;
  }
  if (!launch) return true;
  if (!played->client.WriteAll(LaunchRequestFrame())) {
    *error = "cannot send the launch";
    return false;
  }
  played->handed_by_child = played->handoff->Accept(kStartPatience);
  if (!played->handed_by_child.valid()) {
    *error = "no game program started";
    return false;
  }
  played->link = ReceiveHandedLink(played->handed_by_child.fd(), Clock::now() + kStartPatience);
  if (!played->link.valid()) {
    *error = "no link handed over by the game program";
    return false;
  }
  played->incoming = std::make_unique<Incoming>(played->link.get(), Framing::kLink);
  // The launcher's answer to the hello: the game is started and played.
  if (!played->incoming->Await(11, Clock::now() + kStartPatience)) {
    *error = "no play command from the launcher";
    return false;
  }
  return true;
}

}  // namespace

double GoalCpuSeconds(std::uint64_t sent_bytes, double send_seconds) {
  return std::max(static_cast<double>(sent_bytes) / (16 << 20), 0.02 * send_seconds);
}

std::string ProgramLogPath() {
  return std::string(std::getenv("HOME")) + kLogFolder + "com.brinmoor.cirra.mac.orbion.CRGame.log";
}

std::string PluginLogPath(const std::string& bundle_id) {
  return std::string(std::getenv("HOME")) + kLogFolder + bundle_id + ".log";
}

namespace {

// The answer of each timed piece: the first arrival that matches after the
// piece began to be written.
std::vector<double> AnswerSeconds(const std::vector<Timed>& timed, const std::vector<Clock::time_point>& began,
                                  const std::vector<Arrival>& arrivals) {
  std::vector<double> seconds;
  for (const Timed& t : timed) {
    double answer = -1;
    if (t.piece < began.size() && began[t.piece] != Clock::time_point()) {
      for (const Arrival& arrival : arrivals) {
        if (arrival.at < began[t.piece] || (t.cmd != 0 && arrival.cmd != t.cmd)) continue;
        if (t.status_id && arrival.status_id != t.status_id) continue;
        answer = std::chrono::duration<double>(arrival.at - began[t.piece]).count();
        break;
      }
    }
    seconds.push_back(answer);
  }
  return seconds;
}

}  // namespace

Cost MeasureStream(const RunOptions& options, Reader reader, const std::vector<std::string>& pieces,
                   std::chrono::microseconds pace, const std::vector<Timed>& timed, Lingering lingering,
                   const Connections& connections) {
  Cost cost;
  for (const std::string& piece : pieces) cost.sent_bytes += piece.size();
  cost.sent_bytes += connections.count * connections.each.size();
  Played played;
  played.to_client = reader == Reader::kPluginFromClient || reader == Reader::kPluginFromClientInGame;
  const bool ready = reader == Reader::kCRGame ? PlayParent(options, &played, !timed.empty(), &cost.failure)
                                               : PlayClient(options, &played, reader != Reader::kPluginFromClient,
                                                            &cost.failure);
  if (!ready) return cost;
  Program& program = *played.program;
  const std::map<std::uint32_t, std::uint64_t> before = played.incoming->Counts();
  const double cpu_before = ProcCpuSeconds(program.pid()).value_or(0);
  cost.peak_before_kib = ProcMemoryKib(program.pid()).peak;
  const std::uint64_t logged_before = played.logs->Bytes() + program.OutputBytes();

  const auto until = Clock::now() + options.patience;
  std::atomic<bool> connected{true};
  std::thread connecting;
  if (connections.count > 0) {
    connecting = std::thread([&] { connected = MakeConnections(program.pid(), connections, until); });
  }
  PacedWriter writer(played.stream_fd(), pieces, pace, [&] {
    // The other connections made (and taken in: the program goes idle).
    if (connecting.joinable()) {
      connecting.join();
      AwaitIdle(program.pid(), until);
    }
    // Relayed, or idle: what the launcher drops for a game program that
    // reads too slowly never comes.
    if (lingering.relayed > 0) {
      const std::uint64_t relayed_before = before.count(kChannelDataCommand) ? before.at(kChannelDataCommand) : 0;
      AwaitIdle(program.pid(), until, [&] {
        return played.incoming->Counts()[kChannelDataCommand] >= relayed_before + lingering.relayed;
      });
    }
    if (lingering.idle) AwaitIdle(program.pid(), until);
    // Every timed piece answered: the program ends once the peer goes,
    // ahead of an answer still to come, however slowly it comes.
    if (!timed.empty()) {
      played.incoming->AwaitArrivals(
          [&](const std::vector<Arrival>& arrivals) {
            const std::vector<double> seconds = AnswerSeconds(timed, writer.Began(), arrivals);
            return std::all_of(seconds.begin(), seconds.end(), [](double answer) { return answer >= 0; });
          },
          until);
    }
  });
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
    program.Kill();
  }
  ::shutdown(played.stream_fd(), SHUT_RDWR);
  cost.send_seconds = writer.Finish();
  if (connecting.joinable()) connecting.join();  // the writer ended early
  if (!connected && cost.failure.empty()) cost.failure = "the launcher's link could not be reached";
  // What the program sent after the start.
  for (const auto& [cmd, count] : played.incoming->Counts()) {
    auto earlier = before.find(cmd);
    const std::uint64_t then = earlier != before.end() ? earlier->second : 0;
    if (count > then) cost.received[cmd] = count - then;
  }
  if (!timed.empty()) cost.answer_seconds = AnswerSeconds(timed, writer.Began(), played.incoming->Arrivals());
  cost.cpu_seconds = cpu - cpu_before;
  cost.peak_kib = peak;
  cost.logged_bytes = played.logs->Bytes() + program.OutputBytes() - logged_before;
  return cost;
}

Answer MeasureAnswer(const RunOptions& options, const AnswerRow& row) {
  Answer answer;
  Played played;
  played.to_client = true;
  if (!PlayClient(options, &played, row.in_game, &answer.failure)) return answer;
  Incoming& from_program = row.in_game ? *played.from_client_socket : *played.incoming;
  const int fd = played.client.fd();
  if (row.send_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &row.send_buffer, sizeof row.send_buffer);
  const std::uint64_t answered_before = from_program.Counts()[row.answer];
  std::mutex mutex;
  std::optional<Clock::time_point> written;
  std::thread writer([&] {
    if (!WriteAll(fd, row.flood) || !WriteAll(fd, row.last)) return;
    std::lock_guard<std::mutex> lock(mutex);
    written = Clock::now();
  });
  const auto arrival = from_program.AwaitArrival(row.answer, answered_before + 1, Clock::now() + options.patience);
  if (!arrival) ::shutdown(fd, SHUT_RDWR);  // the writer ends
  writer.join();
  Program& program = *played.program;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!arrival || !written) {
      answer.failure = !written ? "the client could not write" : "no answer";
    } else {
      // The answer may come before the writer took the time.
      answer.seconds = std::max(0.0, std::chrono::duration<double>(*arrival - *written).count());
    }
  }
  // Its end: by itself after a stop; after a launch once the client goes.
  if (answer.failure.empty() && row.answer == gs::CMD_G2O_LAUNCH_GAME_RESPONSE) ::shutdown(fd, SHUT_WR);
  if (PollIn(program.pidfd(), Clock::now() + options.patience)) {
    if (answer.failure.empty()) {
      answer.ended_seconds = std::chrono::duration<double>(Clock::now() - *written).count();
    }
    program.Reap(nullptr);
    // Told on standard error (the log's lines and the library's own).
    const std::string errors = test_support::ReadFile(program.ErrorPath());
    const auto pump = orbion_platform::ReadHolds(errors, "[StreamcoreManager]pump");
    const auto reading = orbion_platform::ReadHolds(errors, "[GsLink]ob_gs.socket");
    if (pump && reading) answer.held = static_cast<long long>(pump->times + reading->times);
  } else {
    program.Kill();
  }
  ::shutdown(fd, SHUT_RDWR);
  return answer;
}

}  // namespace crgame_cost
