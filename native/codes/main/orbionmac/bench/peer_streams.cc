/*
 * Plays the two local peers of a client program, the UI and the plug-in, and measures its process
 * from outside through /proc. The builders make streams of length-prefixed frames; PeeredClient
 * starts the program with its own environment, connects as both peers and waits until it writes
 * nothing more. A run then takes a mark, sends, waits on a Reader for the answer that ends it, and
 * subtracts the mark from a second one. Each Reader's thread counts incoming frames under a mutex,
 * and these counts run for the client's whole life, so most waits compare with a count taken just
 * before the request.
 */
#include "peer_streams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "orbion_data_ob_gs.pb.h"
#include "orbion_data_ob_ui.pb.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace orbionmac_bench {

namespace {

namespace ui = orbion_data::ob_ui;
namespace gs = orbion_data::ob_gs;
using Clock = std::chrono::steady_clock;
using test_support::LocalConnection;

// Not a command of either side's schema.
constexpr int kUnknownCommand = 99;
// The game id of the stop request that closes a UI stream: the answer
// carries it back.
constexpr uint64_t kClosingStopGameId = 4242424242;
// The UI's sign-in and the plug-in's inited notice both carry this user and ticket, so the two
// peers speak for one user.
constexpr uint64_t kUserId = 10086;
constexpr char kTicket[] = "bench-ticket";
// Applies to each step of the start on its own (UI connection, inited notice, plug-in connection,
// first answer), so a start may take several times this long before it fails.
constexpr auto kStartDeadline = std::chrono::seconds(60);
// The client counts as quiet once it has written nothing for this long:
// its log writer flushes every 50 ms.
constexpr auto kQuietFor = std::chrono::milliseconds(400);
// Reaching this limit is no error: AwaitQuiet just returns and the figures are taken as they
// stand.
constexpr auto kQuietDeadline = std::chrono::seconds(60);

// The payload length in the header of the frame at `at`.
std::size_t FrameLength(const std::string& bytes, std::size_t at) {
  // The length is big-endian: 00 00 01 02 gives 258. Read as unsigned char, since a plain char of
  // 0x80 or more could widen to a negative number. The caller makes sure that four bytes are
  // there.
  const auto* header = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
         header[3];
}

// MessageLite is the base both schemas' messages share, so one function serves the UI's and the
// plug-in's.
std::string Serialized(const google::protobuf::MessageLite& message) {
  std::string bytes;
  message.SerializeToString(&bytes);
  return bytes;
}

// Repeats `unit` (whole frames) until about `bytes` are reached.
std::string RepeatFrames(const std::string& unit, std::size_t bytes) {
  // Only whole units are added, so the result may pass `bytes` by less than one unit: 10-byte
  // frames for 25 bytes give 30. An empty unit would never end the loop.
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// Repeats the frame of `payload` until about `bytes` are reached.
std::string Repeat(const std::string& payload, std::size_t bytes) {
  return RepeatFrames(test_support::Frame(payload), bytes);
}

// An envelope whose one string holds the byte 0xff, which no UTF-8 text
// holds. Built with a marker and patched, so that this process's protobuf
// does not complain of it.
std::string WithInvalidByte(std::string serialized) {
  // Replaces the first 0x23 byte, so nothing before the string may hold that value, neither a tag
  // nor a length. One byte for one byte keeps every length in the envelope right.
  std::size_t at = serialized.find('#');
  if (at == std::string::npos) throw std::logic_error("no marker in the envelope");
  serialized[at] = '\xff';
  return serialized;
}

// The UI signs a user in.
std::string TicketInitPayload() {
  // A payload without its header: SendUi and Repeat add that. The request builders below return
  // whole frames instead, ready for Reader::Write.
  ui::OrbionMessage message;
  message.set_cmd(ui::CMD_UI2OB_TICKET_INIT_NOTIFY);
  message.mutable_ticket_init_notify()->set_znl_id(kUserId);
  message.mutable_ticket_init_notify()->set_znl_ticket(kTicket);
  return Serialized(message);
}

std::string GameInfoRequestFrame() {
  ui::OrbionMessage message;
  message.set_cmd(ui::CMD_UI2OB_GAME_INFO_REQUEST);
  return test_support::Frame(Serialized(message));
}

std::string GameAssistRequestFrame(uint64_t game_id) {
  ui::OrbionMessage message;
  message.set_cmd(ui::CMD_UI2OB_GAME_ASSIST_REQUEST);
  message.mutable_game_assist_req()->set_game_id(game_id);
  return test_support::Frame(Serialized(message));
}

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the waits by value because it sorts them. The seconds are the span from `first` to `last`,
// pauses between the asks included, not the sum of the waits. With no waits, the median, mean and
// slowest keep their initial values.
AnswerTimes Summarize(std::vector<double> waits_us, Clock::time_point first, Clock::time_point last,
                      bool finished) {
  AnswerTimes times;
  times.answered = waits_us.size();
  times.seconds = std::chrono::duration<double>(last - first).count();
  times.finished = finished;
  if (!waits_us.empty()) {
    std::sort(waits_us.begin(), waits_us.end());
    // For an even number this is the upper of the two middle waits: of 20 sorted waits, the one at
    // index 10.
    times.median_us = waits_us[waits_us.size() / 2];
    double sum = 0;
    for (double wait : waits_us) sum += wait;
    times.mean_us = sum / static_cast<double>(waits_us.size());
    times.slowest_us = waits_us.back();
  }
  return times;
}

uint64_t FileSize(const std::string& path) {
  // Opened at its end, so the position is the size. A file that cannot be opened counts as 0
  // bytes.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// Sets environment variables for the life of the object (the spawn of a
// child), restoring what was there before.
class ScopedEnvironment {
 public:
  // An empty value means "leave it": the child then inherits whatever this process has. The name
  // is kept as a pointer, so it must outlive the object, as a literal does.
  void Set(const char* name, const std::string& value) {
    if (value.empty()) return;
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may free or overwrite the text getenv pointed
    // to.
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Newest first, so that a name set twice gets its first value back: a, then b, then c is
    // undone to b, then to a.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name, it->value.c_str(), 1);
      } else {
        unsetenv(it->name);
      }
    }
  }

 private:
  struct Saved {
    // `had` tells a variable that was unset from one that was set to an empty text; the destructor
    // must restore each as it was.
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

}  // namespace

// Empty only when the stat line cannot be read or taken apart. A missing status or io file leaves
// its fields at their initial values, as when the process may not be inspected.
std::optional<ProcessFigures> ReadProcessFigures(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/";
  ProcessFigures figures;
  {
    std::ifstream stat(base + "stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The fields after the command name, which may hold spaces.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The last parenthesis is the right one even if the command name holds others; two characters
    // on, past it and a space, the state begins.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    uint64_t ticks = 0;
    // Field 3 (the state) is the first here; utime and stime are 14 and 15,
    // cutime and cstime (children it waited for: the zip of a log upload)
    // 16 and 17.
    for (int number = 3; number <= 17 && fields >> field; ++number) {
      if (number >= 14) ticks += std::stoull(field);
    }
    // The ticks become seconds here: 120 + 30 of its own and 0 + 50 of its children make 200
    // ticks, which is 2 s at 100 ticks a second.
    figures.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  {
    std::ifstream status(base + "status");
    std::string line;
    while (std::getline(status, line)) {
      // rfind with position 0 tests only the line's beginning. stoull skips the blanks after the
      // colon and stops before the unit, kB.
      if (line.rfind("VmHWM:", 0) == 0) figures.vm_hwm_kib = std::stoull(line.substr(6));
      if (line.rfind("VmRSS:", 0) == 0) figures.vm_rss_kib = std::stoull(line.substr(6));
    }
  }
  {
    std::ifstream io(base + "io");
    std::string line;
    while (std::getline(io, line)) {
      // wchar counts the bytes passed to write calls whether or not they reached a disk.
      // AwaitQuiet watches it grow, and Figures derives the log's size from it.
      if (line.rfind("wchar:", 0) == 0) figures.written_bytes = std::stoull(line.substr(6));
    }
  }
  return figures;
}

// Binds a port but never listens on it: connections are refused, while the bound socket keeps
// other programs from taking the number. Port 0 in the address lets the kernel choose a free one,
// which getsockname then reads back.
RefusingPort::RefusingPort() {
  // Close-on-exec keeps the started client from inheriting the socket.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // A constructor that throws gets no destructor call, so the descriptor is closed here.
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot bind a port on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

// From here on another program may get the port, so the object has to outlive the client that was
// given it.
RefusingPort::~RefusingPort() { close(fd_); }

std::string RefusingPort::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

// Each side has its own message type, so the envelope is built with the one the client will parse
// on that connection.
Stream UnknownCommands(Side side, std::size_t bytes) {
  std::string payload;
  if (side == Side::kUi) {
    ui::OrbionMessage message;
    message.set_cmd(static_cast<ui::OrbionCmd>(kUnknownCommand));
    payload = Serialized(message);
  } else {
    gs::GSOrbionMessage message;
    message.set_cmd(static_cast<gs::OrbionCmd>(kUnknownCommand));
    payload = Serialized(message);
  }
  return {"unknown commands", side, Repeat(payload, bytes)};
}

// With its four-byte header each frame takes 5 bytes, so 16 MiB hold 3,355,444 of them: nearly all
// the cost is per frame, not per byte.
Stream FramesThatDoNotParse(Side side, std::size_t bytes) {
  // A field tag whose varint never ends.
  return {"frames that do not parse", side, Repeat("\xff", bytes)};
}

// Apart from the one byte these frames are well formed: tags and lengths are right, so a parser
// gets as far as the string itself.
Stream InvalidUtf8Strings(Side side, std::size_t bytes) {
  std::string payload;
  if (side == Side::kUi) {
    ui::OrbionMessage message;
    message.set_cmd(ui::CMD_UI2OB_TICKET_UPDATE_NOTIFY);
    message.mutable_ticket_update_notify()->set_znl_ticket("#");
    payload = WithInvalidByte(Serialized(message));
  } else {
    gs::GSOrbionMessage message;
    message.set_cmd(gs::CMD_G2O_INITED_NOTIFY);
    message.mutable_inited_notify()->set_znl_ticket("#");
    payload = WithInvalidByte(Serialized(message));
  }
  return {"strings that are not UTF-8", side, Repeat(payload, bytes)};
}

Stream TicketInits(std::size_t bytes) { return {"ticket-init notices", Side::kUi, Repeat(TicketInitPayload(), bytes)}; }

Stream GameInfoRequests(std::size_t bytes) {
  ui::OrbionMessage message;
  message.set_cmd(ui::CMD_UI2OB_GAME_INFO_REQUEST);
  return {"game-info requests", Side::kUi, Repeat(Serialized(message), bytes)};
}

Stream UploadLogRequests(std::size_t bytes) {
  // Each for a feedback of its own, as a UI would ask for them.
  std::string out;
  // Repeat would not do here, since the number in the id changes every frame and sometimes its
  // length: fb-10 is a byte longer than fb-9. The extra 64 bytes leave room for the frame that
  // passes the limit.
  out.reserve(bytes + 64);
  for (uint64_t n = 0; out.size() < bytes; ++n) {
    ui::OrbionMessage message;
    message.set_cmd(ui::CMD_UI2OB_UPLOAD_LOG_REQUEST);
    message.mutable_upload_log_req()->set_app_id_in_trace_sys("app");
    message.mutable_upload_log_req()->set_feedback_id_in_trace_sys("fb-" + std::to_string(n));
    out += test_support::Frame(Serialized(message));
  }
  return {"upload-log requests", Side::kUi, std::move(out)};
}

// Alternates two requests for one game with both switches turned over, so that each one asks for
// other settings than the one before it. The pair is repeated as a unit, which keeps the
// alternation over the whole stream.
Stream SettingsStores(std::size_t bytes) {
  std::string pair;
  for (bool battle_stats : {true, false}) {
    ui::OrbionMessage message;
    message.set_cmd(ui::CMD_UI2OB_GAME_ASSIST_SET_REQ);
    message.mutable_game_assist_set_req()->set_game_id(2);
    ui::MRTAssistInfo* settings = message.mutable_game_assist_set_req()->mutable_mrt_assist_info();
    settings->set_battlestats(battle_stats);
    settings->set_hiteffect(!battle_stats);
    pair += test_support::Frame(Serialized(message));
  }
  return {"settings-set requests", Side::kUi, RepeatFrames(pair, bytes)};
}

// Both ids have the full length, so a frame is a little over twice `id_bytes`: 12 requests with
// ids of 7 MiB come to about 168 MiB.
Stream UploadLogRequestsWithLongIds(std::size_t count, std::size_t id_bytes) {
  std::string out;
  for (std::size_t n = 0; n < count; ++n) {
    ui::OrbionMessage message;
    message.set_cmd(ui::CMD_UI2OB_UPLOAD_LOG_REQUEST);
    std::string app_id(id_bytes, 'a');
    std::string feedback_id(id_bytes, 'f');
    // Each ask for a feedback of its own.
    const std::string number = std::to_string(n);
    // Overwrites the leading characters, so the id keeps its length: number 11 gives "11fff...".
    // This holds while the id has at least as many characters as the number has digits.
    feedback_id.replace(0, number.size(), number);
    message.mutable_upload_log_req()->set_app_id_in_trace_sys(app_id);
    message.mutable_upload_log_req()->set_feedback_id_in_trace_sys(feedback_id);
    out += test_support::Frame(Serialized(message));
  }
  return {"upload-log requests with ids of " + std::to_string(id_bytes >> 20) + " MiB", Side::kUi, std::move(out)};
}

// Cuts the stream down to a prefix of whole frames and notes the pace; WriteStream does the
// waiting. The pace must not be zero, as the duration is divided by it. 10 s at 100 us ask for
// 100,000 frames, but a stream that holds fewer just ends sooner.
Stream Paced(Stream stream, std::chrono::microseconds pace, std::chrono::milliseconds duration) {
  // The frames of the stream, as many as the duration takes at the pace.
  const std::size_t wanted = std::max<std::size_t>(1, static_cast<std::size_t>(duration / pace));
  std::string frames;
  std::size_t at = 0;
  // A header is read only where four bytes are left, as FrameLength requires.
  for (std::size_t n = 0; n < wanted && at + 4 <= stream.bytes.size(); ++n) {
    const std::size_t length = FrameLength(stream.bytes, at);
    frames.append(stream.bytes, at, 4 + length);
    at += 4 + length;
  }
  stream.bytes = std::move(frames);
  stream.pace = pace;
  const auto us = pace.count();
  // Whole milliseconds are named as such: 10000 us reads "10 ms", 100 us stays "100 us".
  stream.name += ", one every " + (us % 1000 == 0 ? std::to_string(us / 1000) + " ms" : std::to_string(us) + " us");
  return stream;
}

// Only notes the size, which RunStream sets on the socket before the first byte. The name counts
// whole MiB: 32 << 20 reads "32 MiB".
Stream WithSendBuffer(Stream stream, int bytes) {
  stream.send_buffer = bytes;
  stream.name += ", into a " + std::to_string(bytes >> 20) + " MiB send buffer";
  return stream;
}

Stream AddMoreTimeRequests(std::size_t bytes) {
  // For game 0, the pending game of a client that launched nothing.
  gs::GSOrbionMessage message;
  message.set_cmd(gs::CMD_G2O_NEED_ADD_MORE_TIME);
  // The call alone marks the notice as present in the envelope, with all its fields at their
  // defaults.
  message.mutable_add_more_time_notify();
  Stream stream{"add-more-time requests", Side::kPlugin, Repeat(Serialized(message), bytes)};
  // RunStream then signs the user in before it takes its first mark, so that the sign-in's own
  // work is not charged to the stream.
  stream.sign_in_first = true;
  return stream;
}

Stream ConsumingStartNotices(std::size_t bytes) {
  gs::GSOrbionMessage message;
  message.set_cmd(gs::CMD_G2O_CONSUMING_START_NOTIFY);
  message.mutable_consuming_start_notify();
  return {"consumption-start notices", Side::kPlugin, Repeat(Serialized(message), bytes)};
}

// Reads one side's frames until the connection ends and keeps what the
// runs wait for.
class PeeredClient::Reader {
 public:
  Reader(LocalConnection connection, Side side) : connection_(std::move(connection)), side_(side) {
    // Started in the body, when every other member is ready: Run uses the connection, the mutex
    // and the counts at once.
    thread_ = std::thread([this] { Run(); });
  }
  ~Reader() {
    // The client's end (or a shut-down here) ends the read.
    Shutdown();
    // Joined in the destructor's body, while the members that Run touches still exist.
    thread_.join();
  }

  // Takes no lock: a write held up by a full socket must not keep the reading thread from counting
  // answers. Two threads writing at once could mix their frames, so each connection has one writer
  // at a time.
  bool Write(const std::string& bytes) { return connection_.WriteAll(bytes); }
  // Past net.core.wmem_max where the process may (SO_SNDBUFFORCE).
  void SetSendBuffer(int bytes) {
    // Forcing the size needs a privilege. The plain option is capped by the system's limit without
    // an error, so the buffer may end up smaller than the stream's name says.
    if (setsockopt(connection_.fd(), SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0) {
      setsockopt(connection_.fd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
  }
  // No more frames from us: the client sees the connection end.
  void EndWriting() { shutdown(connection_.fd(), SHUT_WR); }
  // Ends the connection both ways: a write waiting on it fails.
  void Shutdown() { shutdown(connection_.fd(), SHUT_RDWR); }

  // Waits until `done` holds for what was read, at most until `deadline`.
  bool WaitUntil(const std::function<bool(const Reader&)>& done, Clock::time_point deadline) {
    // `done` is tried before the first sleep, so a frame that came earlier is not missed, and
    // again after every notification. It runs with the mutex held: it may use Count and kept, but
    // CountNow would lock the same mutex again. The result is what `done` last said.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return done(*this); });
  }

  // What was counted so far, outside WaitUntil.
  uint64_t CountNow(int command) {
    std::lock_guard<std::mutex> guard(mutex_);
    return Count(command);
  }

  // Under the reader's lock (inside WaitUntil).
  uint64_t Count(int command) const {
    auto it = counts_.find(command);
    return it == counts_.end() ? 0 : it->second;
  }
  bool closed() const { return closed_; }
  // Refers to a vector the reading thread appends to, so use it only inside WaitUntil's condition
  // and copy whatever must last longer.
  const std::vector<ui::OrbionMessage>& kept() const { return kept_; }
  // When each consumption-start notice arrived (the stalled-log run's).
  const std::vector<Clock::time_point>& starts() const { return starts_; }

 private:
  void Run() {
    for (;;) {
      std::string payload;
      // The long timeout stands for none: what ends the loop is the connection's end, from the
      // client or from Shutdown. A status other than a whole frame counts as that end.
      if (connection_.ReadFrame(&payload, std::chrono::hours(24)) != LocalConnection::ReadStatus::kFrame) break;
      int command = 0;
      ui::OrbionMessage message;
      if (side_ == Side::kUi) {
        message.ParseFromString(payload);
        command = message.cmd();
      } else {
        gs::GSOrbionMessage plugin_message;
        plugin_message.ParseFromString(payload);
        command = plugin_message.cmd();
      }
      // Locked only after the parsing, so that big or frequent frames hold up the waiting side as
      // little as possible.
      std::lock_guard<std::mutex> guard(mutex_);
      ++counts_[command];
      if (side_ == Side::kUi && command == ui::CMD_OB2UI_CONSUMING_START_NOTIFY) starts_.push_back(Clock::now());
      // The answers a run ends on.
      if (command == ui::CMD_OB2UI_STOP_GAME_RESPONSE || command == ui::CMD_OB2UI_GAME_END_NOTIFY ||
          command == ui::CMD_OB2UI_GAME_ASSIST_RESPONSE) {
        // The commands compared above are the UI schema's. The plug-in's are a separate
        // enumeration in which the same number may mean something else, so its frames are counted
        // but not kept.
        if (side_ == Side::kUi) kept_.push_back(std::move(message));
      }
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Wakes the waits whose condition also asks for closed(), so that they end now and not at
    // their deadline.
    closed_ = true;
    changed_.notify_all();
  }

  LocalConnection connection_;
  const Side side_;
  // Guards the counts, the kept messages, the arrival times and the closed flag, but not the
  // connection.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, uint64_t> counts_;
  // Only the few kinds a run ends on are stored. The other answers, which can be many thousands in
  // one stream, are merely counted.
  std::vector<ui::OrbionMessage> kept_;
  std::vector<Clock::time_point> starts_;
  bool closed_ = false;
  std::thread thread_;
};

// The client's log writer stalled as a disk that takes nothing would stall
// it: its thread ("log writer") is stopped alone through ptrace (this
// process started the client), every other thread running on, and goes on
// when the run lets it. It is stopped only inside a system call (waiting
// for lines, or writing them), never holding a lock its callers need, as a
// write to a stalled disk would hold it.
class PeeredClient::LogStall {
 public:
  explicit LogStall(pid_t client) : client_(client) {}
  // Detaching lets the thread run on, so a run that throws while holding it does not leave the
  // client's log stopped.
  ~LogStall() { Hold(false); }
  LogStall(const LogStall&) = delete;
  LogStall& operator=(const LogStall&) = delete;

  // Asking for the state it is already in does nothing. The kernel takes ptrace requests only from
  // the thread that attached, so holding and letting go must happen on the same thread of this
  // process.
  void Hold(bool held) {
    if (held == (tid_ > 0)) return;
    if (!held) {
      ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
      tid_ = 0;
      return;
    }
    const pid_t writer = FindWriter();
    if (writer <= 0) throw std::runtime_error("the client has no log writer thread");
    // Each failed try pauses 200 us, so this gives up after 0.2 s at the earliest.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      // Seizing attaches without stopping the thread; the interrupt below stops it, and no stop
      // signal is sent that the whole process would feel.
      if (ptrace(PTRACE_SEIZE, writer, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("cannot hold the client's log writer: ") + std::strerror(errno));
      }
      int status = 0;
      // The wait returns once the thread has really stopped; its state in /proc means little
      // before that. __WALL is needed because the thread is no ordinary child of this process.
      if (ptrace(PTRACE_INTERRUPT, writer, nullptr, nullptr) != 0 || waitpid(writer, &status, __WALL) != writer) {
        throw std::runtime_error("cannot stop the client's log writer");
      }
      if (InSystemCall(writer)) {
        tid_ = writer;
        return;
      }
      // Stopped in its own code, it might hold a lock that its callers need, so it is let go for a
      // moment and tried again.
      ptrace(PTRACE_DETACH, writer, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    throw std::runtime_error("the client's log writer was never stopped in a system call");
  }

 private:
  // Polls, since the thread may not have started or named itself yet. The result is 0 if it never
  // appears.
  pid_t FindWriter() const {
    pid_t found = 0;
    test_support::AwaitCondition([&] {
      std::error_code error;
      // With the error code, a folder that cannot be opened gives an empty listing instead of an
      // exception, and the next poll looks again.
      for (const auto& task :
           std::filesystem::directory_iterator("/proc/" + std::to_string(client_) + "/task", error)) {
        if (test_support::ReadFile(task.path().string() + "/comm") == "log writer\n") {
          found = static_cast<pid_t>(std::stol(task.path().filename().string()));
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // A stopped thread's /proc "syscall" begins with the call it is in, or
  // with -1 when it was stopped running its own code.
  bool InSystemCall(pid_t tid) const {
    std::istringstream call(test_support::ReadFile("/proc/" + std::to_string(client_) + "/task/" +
                                                   std::to_string(tid) + "/syscall"));
    long number = -1;
    // A thread that is not stopped shows a word here in place of a number, so the extraction fails
    // and the answer is no. Zero counts as a call because it is a real call number on some
    // processors.
    return call >> number && number >= 0;
  }

  pid_t client_;
  // Above zero only while the thread is held; Hold reads its state from this.
  pid_t tid_ = 0;
};

PeeredClient::PeeredClient(ClientSettings settings) : settings_(std::move(settings)) {
  {
    // The block ends as soon as the child is spawned: it has its own copy of the variables by
    // then, and this process gets its own back. No reader thread runs yet that could look at the
    // environment meanwhile.
    ScopedEnvironment environment;
    environment.Set("HOME", settings_.home);
    environment.Set("ORBION_SOCKET_DIR", settings_.socket_dir);
    environment.Set("ORBION_WEBAPI_ROOT", settings_.webapi_root);
    environment.Set("ORBION_QOS_ENDPOINT", settings_.qos_endpoint);
    environment.Set("ORBION_CA_FILE", settings_.ca_file);
    // The crash reporter is no peer of these runs.
    environment.Set("ORBION_CRASH_REPORTER", "off");
#ifdef ORBION_ADDRESS_SANITIZER
    // The client's freed memory would wait in AddressSanitizer's quarantine
    // (256 MiB) before its reuse: its peak would show the quarantine, not
    // what the client holds. A small one keeps the peak the client's.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string asan_options = inherited != nullptr ? inherited : "";
    asan_options += std::string(asan_options.empty() ? "" : ":") +
                    "quarantine_size_mb=4:thread_local_quarantine_size_kb=256";
    environment.Set("ASAN_OPTIONS", asan_options);
#endif
    // Made before the client starts, because the client is the one that connects to this socket.
    ui_listener_ = std::make_unique<test_support::LocalListener>(SocketFolder() + "/ob_ui.socket");
    process_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{settings_.program},
                                                            settings_.out_dir + "/stdout",
                                                            settings_.out_dir + "/stderr");
  }
  // Only notes the process id; nothing is attached until a run calls Hold.
  log_stall_ = std::make_unique<LogStall>(process_->pid());
  LocalConnection ui_connection = ui_listener_->Accept(kStartDeadline);
  if (!ui_connection.valid()) throw std::runtime_error("the client never connected to the UI socket");
  ui_ = std::make_unique<Reader>(std::move(ui_connection), Side::kUi);
  if (!ui_->WaitUntil([](const Reader& r) { return r.Count(ui::CMD_OB2UI_INITED_NOTIFY) > 0; },
                      Clock::now() + kStartDeadline)) {
    throw std::runtime_error("no inited notice from the client");
  }
  LocalConnection plugin_connection;
  // On this socket the client is the listening side, and it may not be listening yet, so the
  // connection is tried again until it holds.
  test_support::AwaitCondition(
      [&] {
        plugin_connection = LocalConnection::Connect(SocketFolder() + "/ob_gs.socket");
        return plugin_connection.valid();
      },
      kStartDeadline);
  if (!plugin_connection.valid()) throw std::runtime_error("cannot connect to the client's plug-in socket");
  plugin_ = std::make_unique<Reader>(std::move(plugin_connection), Side::kPlugin);
  // Through its start: its first answer on the UI.
  SendUi([] {
    ui::OrbionMessage message;
    message.set_cmd(ui::CMD_UI2OB_GAME_INFO_REQUEST);
    return Serialized(message);
  }());
  if (!ui_->WaitUntil([](const Reader& r) { return r.Count(ui::CMD_OB2UI_GAME_INFO_RESPONSE) > 0; },
                      Clock::now() + kStartDeadline)) {
    throw std::runtime_error("no game-info answer from the client");
  }
  // Lets the lines of the start be written first, so that they do not fall into the first run's
  // figures.
  AwaitQuiet(Clock::now() + kQuietDeadline);
}

PeeredClient::~PeeredClient() {
  // The client goes first: its exit closes the connections, and the readers' threads can then end
  // and be joined.
  End(std::chrono::seconds(60));
  ui_.reset();
  plugin_.reset();
}

int PeeredClient::End(std::chrono::milliseconds deadline) {
  // Its last lines must have somewhere to go.
  log_stall_.reset();
  process_->Kill(SIGTERM);
  return process_->Wait(deadline);
}

std::string PeeredClient::LogFile() const {
  const char* inherited = std::getenv("HOME");
  // Follows what the client was given: an empty setting left the inherited HOME in its
  // environment, so the same one is used here.
  const std::string home = !settings_.home.empty() ? settings_.home : inherited != nullptr ? inherited : "";
  return home + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/orbionmac_release_new.log";
}

std::string PeeredClient::SocketFolder() const {
  // The setting first, then the inherited variable, then /tmp. This must come to the folder the
  // client itself uses, or the two never meet and the constructor runs into its start deadline.
  if (!settings_.socket_dir.empty()) return settings_.socket_dir;
  const char* inherited = std::getenv("ORBION_SOCKET_DIR");
  return inherited != nullptr && *inherited != '\0' ? inherited : "/tmp";
}

void PeeredClient::SendUi(const std::string& payload) { ui_->Write(test_support::Frame(payload)); }

bool PeeredClient::WriteStream(Reader& target, const Stream& stream) {
  if (stream.pace.count() == 0) return target.Write(stream.bytes);
  // Frame n is due at begin + n * pace. At 10 ms, if frame 3 is held until 45 ms, frame 4 (due at
  // 40) goes at once and frame 5 is back on time at 50.
  const Clock::time_point begin = Clock::now();
  std::size_t at = 0;
  for (std::size_t n = 0; at + 4 <= stream.bytes.size(); ++n) {
    // On the pace's schedule: a write that was held is followed by the
    // next one at once, not a pace later.
    std::this_thread::sleep_until(begin + n * stream.pace);
    const std::size_t length = FrameLength(stream.bytes, at);
    // A failed write ends the stream early, and RunStream then sends no closing request.
    if (!target.Write(stream.bytes.substr(at, 4 + length))) return false;
    at += 4 + length;
  }
  return true;
}

PeeredClient::Mark PeeredClient::TakeMark() const {
  Mark mark;
  // A process that is already gone gives initial figures here, not an exception.
  mark.figures = ReadProcessFigures(pid()).value_or(ProcessFigures{});
  mark.stdout_bytes = FileSize(settings_.out_dir + "/stdout");
  mark.stderr_bytes = FileSize(settings_.out_dir + "/stderr");
  return mark;
}

// Looks every 50 ms and returns once the count of written bytes has stood still for 400 ms: a last
// change seen at 200 ms gives a return at about 600. Callers therefore note the time of the answer
// before they call this. While the log writer is held its silence says nothing, so it must be let
// go first.
void PeeredClient::AwaitQuiet(Clock::time_point deadline) const {
  uint64_t last = ReadProcessFigures(pid()).value_or(ProcessFigures{}).written_bytes;
  Clock::time_point since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t now = ReadProcessFigures(pid()).value_or(ProcessFigures{}).written_bytes;
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= kQuietFor) {
      return;
    }
  }
}

RunFigures PeeredClient::Figures(const Mark& before, Clock::time_point started, Clock::time_point answered,
                                 bool finished) const {
  const Mark after = TakeMark();
  RunFigures figures;
  figures.cpu_seconds = after.figures.cpu_seconds - before.figures.cpu_seconds;
  figures.peak_mib = static_cast<double>(after.figures.vm_hwm_kib) / 1024.0;
  // The peak belongs to the client's whole life, the memory before it to the run's start: 51200
  // KiB before and a peak of 81920 print as 80.0 MiB, grown by 30.0.
  figures.growth_mib =
      (static_cast<double>(after.figures.vm_hwm_kib) - static_cast<double>(before.figures.vm_rss_kib)) / 1024.0;
  figures.stderr_bytes = after.stderr_bytes - before.stderr_bytes;
  const uint64_t written = after.figures.written_bytes - before.figures.written_bytes;
  const uint64_t streams = figures.stderr_bytes + (after.stdout_bytes - before.stdout_bytes);
  // What was written and went to neither stdout nor stderr counts as log: 900,000 bytes in all,
  // less 1,000 and 4,000, leave 895,000. The files are measured just after the total, so they can
  // be ahead of it; the test keeps the unsigned difference from wrapping around.
  figures.log_bytes = written > streams ? written - streams : 0;
  figures.seconds = std::chrono::duration<double>(answered - started).count();
  figures.finished = finished;
  return figures;
}

RunFigures PeeredClient::RunStream(const Stream& stream, std::chrono::milliseconds deadline) {
  if (stream.sign_in_first) {
    SendUi(TicketInitPayload());
    // Its settings reads start and end like any other web calls; the run
    // begins once the client is quiet again.
    AwaitQuiet(Clock::now() + kQuietDeadline);
  }
  // Taken before the log writer is held and before the first byte, so that the whole run lies
  // between the two marks.
  const Mark before = TakeMark();
  const Clock::time_point started = Clock::now();
  if (stream.log_held) log_stall_->Hold(true);
  Reader& target = stream.side == Side::kUi ? *ui_ : *plugin_;
  if (stream.send_buffer > 0) target.SetSendBuffer(stream.send_buffer);
  // Written from a thread of its own, so that a client that stops reading
  // does not hold the run past its deadline. The run ends on the answer to
  // a stop request after a UI stream, on the game-end notice that follows
  // the end of the plug-in connection after a plug-in stream.
  std::thread writer([&] {
    if (!WriteStream(target, stream)) return;
    if (stream.side == Side::kPlugin) {
      // Only our direction is closed: the client sees the end of the stream after its last byte,
      // while our reader can still take its answers.
      target.EndWriting();
      return;
    }
    ui::OrbionMessage stop;
    stop.set_cmd(ui::CMD_UI2OB_STOP_GAME_REQUEST);
    // Sent last on the same connection, so it arrives behind the whole stream; the unusual id
    // tells its answer from that of any other stop request.
    stop.mutable_stop_game_req()->set_game_id(kClosingStopGameId);
    target.Write(test_support::Frame(Serialized(stop)));
  });
  // Both kinds of stream are awaited on the UI connection, where the game-end notice arrives too.
  // That notice is counted over the client's whole life and the plug-in connection is used up by
  // its stream, so a plug-in stream needs a client of its own.
  const bool finished = ui_->WaitUntil(
      [&](const Reader& r) {
        if (stream.side == Side::kPlugin) return r.Count(ui::CMD_OB2UI_GAME_END_NOTIFY) > 0 || r.closed();
        for (const ui::OrbionMessage& m : r.kept()) {
          if (m.cmd() == ui::CMD_OB2UI_STOP_GAME_RESPONSE && m.stop_game_rsp().game_id() == kClosingStopGameId) {
            return true;
          }
        }
        return r.closed();
      },
      started + deadline);
  const Clock::time_point answered = Clock::now();
  // Let go before AwaitQuiet, so that the lines held back are written and counted within the run.
  if (stream.log_held) log_stall_->Hold(false);
  RunFigures figures;
  if (finished) {
    // Work that goes on after the answer still counts towards processor time and log, while the
    // run's seconds stop at `answered`.
    AwaitQuiet(answered + kQuietDeadline);
    figures = Figures(before, started, answered, true);
  } else {
    // Still at it: what it took so far, then the writer is let go.
    figures = Figures(before, started, answered, false);
    figures.note = "not through within the deadline";
    // A write blocked on a client that no longer reads fails now; without this the join below
    // could wait forever.
    target.Shutdown();
  }
  writer.join();
  // The stream alone: the sign-in and the closing stop request are not counted.
  figures.sent_bytes = stream.bytes.size();
  return figures;
}

RunFigures PeeredClient::RunConnections(std::size_t count, std::chrono::microseconds pace,
                                        std::chrono::milliseconds deadline) {
  const Mark before = TakeMark();
  const Clock::time_point started = Clock::now();
  std::size_t made = 0;
  for (; made < count && Clock::now() < started + deadline; ++made) {
    // On a schedule from the start: ten connections a second apart are made at 0 to 9 s. With a
    // pace of zero the time has already passed and nothing sleeps.
    if (made > 0) std::this_thread::sleep_until(started + pace * static_cast<long>(made));
    // Destroyed at the end of each turn, which closes the connection without a byte sent. A failed
    // one leaves the loop before `made` is raised, so `made` counts only real connections.
    LocalConnection connection = LocalConnection::Connect(SocketFolder() + "/ob_gs.socket");
    if (!connection.valid()) break;
  }
  const Clock::time_point ended = Clock::now();
  AwaitQuiet(ended + kQuietDeadline);
  RunFigures figures = Figures(before, started, ended, made == count);
  if (made < count) figures.note = std::to_string(made) + " connections made";
  return figures;
}

bool PeeredClient::RunPluginSession(uint64_t game_id, std::chrono::milliseconds deadline) {
  const Clock::time_point started = Clock::now();
  gs::GSOrbionMessage ready;
  ready.set_cmd(gs::CMD_G2O_INITED_NOTIFY);
  gs::G2OInitedNotify* notice = ready.mutable_inited_notify();
  notice->set_pid(static_cast<uint64_t>(getpid()));
  notice->set_game_id(game_id);
  notice->set_znl_id(kUserId);
  notice->set_znl_ticket(kTicket);
  notice->set_status(gs::GAME_STATUS_RUNNING);
  {
    // A connection apart from plugin_. It closes at the end of this block, and it is this end that
    // the game-end notice awaited below follows.
    LocalConnection session = LocalConnection::Connect(SocketFolder() + "/ob_gs.socket");
    if (!session.valid() || !session.WriteFrame(Serialized(ready))) return false;
  }
  // Kept apart from the wait's result, which is also true when the connection closed. Kept notices
  // stay for the client's life, so each call needs a game id not used before.
  bool stopped = false;
  ui_->WaitUntil(
      [&](const Reader& r) {
        for (const ui::OrbionMessage& m : r.kept()) {
          stopped = stopped || (m.cmd() == ui::CMD_OB2UI_GAME_END_NOTIFY && m.game_stop_notify().game_id() == game_id);
        }
        return stopped || r.closed();
      },
      started + deadline);
  return stopped;
}

bool PeeredClient::AskAndWait(Reader& reader, const std::string& frame, int answer, std::size_t count,
                              Clock::time_point deadline, std::vector<double>* waits_us) {
  // Answers are told apart only by their number: with 1 seen before, the first ask waits for the
  // second. No request of this kind may still be unanswered when this is called.
  const uint64_t before = reader.CountNow(answer);
  for (std::size_t n = 1; n <= count; ++n) {
    // Read before the write, so the time the write itself takes is part of the wait.
    const Clock::time_point asked = Clock::now();
    bool answered = false;
    if (!reader.Write(frame)) return false;
    reader.WaitUntil(
        [&](const Reader& r) {
          answered = r.Count(answer) >= before + n;
          return answered || r.closed();
        },
        deadline);
    // Past the shared deadline, or closed. The waits measured so far stay in the vector, so the
    // caller can still sum them up.
    if (!answered) return false;
    waits_us->push_back(Microseconds(Clock::now() - asked));
  }
  return true;
}

AnswerTimes PeeredClient::RoundTrips(std::size_t count, std::chrono::milliseconds deadline) {
  std::vector<double> waits;
  const Clock::time_point first = Clock::now();
  const bool finished =
      AskAndWait(*ui_, GameInfoRequestFrame(), ui::CMD_OB2UI_GAME_INFO_RESPONSE, count, first + deadline, &waits);
  return Summarize(std::move(waits), first, Clock::now(), finished);
}

PeeredClient::SideBySide PeeredClient::RoundTripsBesideARawPingPong(std::size_t count,
                                                                     std::chrono::milliseconds deadline) {
  test_support::TempDir folder("peers-raw");
  test_support::LocalListener listener(folder.path() + "/raw.socket");
  // Connecting before anyone accepts works on one thread, since the listening socket queues the
  // connection.
  LocalConnection near = LocalConnection::Connect(listener.path());
  LocalConnection far = listener.Accept();
  if (!near.valid() || !far.valid()) throw std::runtime_error("cannot connect a raw socket pair");
  // Carries the client's answer command, so that the same AskAndWait can count both sides'
  // answers.
  ui::OrbionMessage answer;
  answer.set_cmd(ui::CMD_OB2UI_GAME_INFO_RESPONSE);
  answer.mutable_game_info_rsp();
  const std::string answer_frame = test_support::Frame(Serialized(answer));
  // Answers each whole request frame at once, as plainly as a socket goes:
  // a blocking read, a send.
  std::thread echo([&far, &answer_frame] {
    // One read may bring part of a frame or several at once, so bytes gather here until a frame is
    // whole.
    std::string pending;
    char chunk[4096];
    for (;;) {
      const ssize_t n = recv(far.fd(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(chunk, static_cast<std::size_t>(n));
      // The first test protects the second, which reads the four header bytes.
      while (pending.size() >= 4 && pending.size() >= 4 + FrameLength(pending, 0)) {
        pending.erase(0, 4 + FrameLength(pending, 0));
        if (!far.WriteAll(answer_frame)) return;
      }
    }
  });
  // The two sides take turns of this many round trips, so that a change in the machine's load
  // falls on both: 120 round trips go as 50, 50 and 20 on each.
  constexpr std::size_t kTurn = 50;
  const std::string request = GameInfoRequestFrame();
  std::vector<double> client_waits;
  std::vector<double> raw_waits;
  Clock::duration client_time{0};
  Clock::duration raw_time{0};
  bool client_finished = true;
  bool raw_finished = true;
  {
    // Its end shuts the connection down, which ends the echo.
    Reader raw(std::move(near), Side::kUi);
    // One deadline for both sides together, not one for each turn.
    const Clock::time_point deadline_at = Clock::now() + deadline;
    for (std::size_t done = 0; done < count && client_finished && raw_finished; done += kTurn) {
      const std::size_t turn = std::min(kTurn, count - done);
      Clock::time_point begin = Clock::now();
      client_finished = AskAndWait(*ui_, request, ui::CMD_OB2UI_GAME_INFO_RESPONSE, turn, deadline_at, &client_waits);
      client_time += Clock::now() - begin;
      begin = Clock::now();
      raw_finished = AskAndWait(raw, request, ui::CMD_OB2UI_GAME_INFO_RESPONSE, turn, deadline_at, &raw_waits);
      raw_time += Clock::now() - begin;
    }
  }
  // Only after the block above: its reader's end shuts the connection, and without that the echo
  // would stay in recv.
  echo.join();
  const Clock::time_point zero{};
  // Each side's own turns added up, passed as a span from zero, so that neither is charged for the
  // time the other one took.
  return {Summarize(std::move(client_waits), zero, zero + client_time, client_finished),
          Summarize(std::move(raw_waits), zero, zero + raw_time, raw_finished)};
}

AnswerTimes PeeredClient::SecondOfTwoRequests(std::chrono::microseconds gap, std::size_t times,
                                              std::chrono::milliseconds deadline) {
  constexpr auto kPairEvery = std::chrono::milliseconds(50);
  const std::string frame = GameInfoRequestFrame();
  const Clock::time_point first = Clock::now();
  std::vector<double> waits;
  bool finished = true;
  for (std::size_t n = 0; n < times && finished; ++n) {
    // Pairs start every 50 ms by the clock; one that took longer is followed by the next at once.
    std::this_thread::sleep_until(first + n * kPairEvery);
    const Clock::time_point pair = Clock::now();
    const uint64_t before = ui_->CountNow(ui::CMD_OB2UI_GAME_INFO_RESPONSE);
    ui_->Write(frame);
    std::this_thread::sleep_until(pair + gap);
    const Clock::time_point asked = Clock::now();
    ui_->Write(frame);
    // Both answers must be in before the wait ends. The loop stops at the first failure, so no
    // late answer can be counted for the next pair.
    finished = ui_->WaitUntil(
        [&](const Reader& r) { return r.Count(ui::CMD_OB2UI_GAME_INFO_RESPONSE) >= before + 2; }, asked + deadline);
    if (finished) waits.push_back(Microseconds(Clock::now() - asked));
  }
  return Summarize(std::move(waits), first, Clock::now(), finished);
}

AnswerTimes PeeredClient::SettingsAskAfterAFailedRead(std::chrono::milliseconds after, std::size_t times,
                                                      std::chrono::milliseconds deadline) {
  // Longer than the pause after a failed read.
  constexpr auto kEvery = std::chrono::milliseconds(1500);
  const std::string ask = GameAssistRequestFrame(2);
  const Clock::time_point first = Clock::now();
  SendUi(TicketInitPayload());
  std::vector<double> waits;
  bool finished = true;
  for (std::size_t n = 0; n < times && finished; ++n) {
    std::this_thread::sleep_until(first + n * kEvery);
    const uint64_t before = ui_->CountNow(ui::CMD_OB2UI_GAME_ASSIST_RESPONSE);
    // Makes the condition for the first or second answer of this round. It refers to `before`, so
    // it is only good within the round.
    auto answers = [&](uint64_t count) {
      return [&, count](const Reader& r) { return r.Count(ui::CMD_OB2UI_GAME_ASSIST_RESPONSE) >= before + count; };
    };
    ui_->Write(ask);
    // This first ask is not timed, and whether its read failed is not looked at: the caller has to
    // give the client services that refuse.
    finished = ui_->WaitUntil(answers(1), Clock::now() + kStartDeadline);
    if (!finished) break;
    std::this_thread::sleep_for(after);
    // Timed from the second ask alone. With 200 ms between and rounds 1.5 s apart, the asks go out
    // at about 0 and 0.2 s, then 1.5 and 1.7 s.
    const Clock::time_point asked = Clock::now();
    ui_->Write(ask);
    finished = ui_->WaitUntil(answers(2), asked + deadline);
    if (finished) waits.push_back(Microseconds(Clock::now() - asked));
  }
  return Summarize(std::move(waits), first, Clock::now(), finished);
}

RunFigures PeeredClient::RunSettingsRead(std::chrono::milliseconds deadline) {
  const Mark before = TakeMark();
  const Clock::time_point started = Clock::now();
  SendUi(TicketInitPayload());
  ui::OrbionMessage ask;
  ask.set_cmd(ui::CMD_UI2OB_GAME_ASSIST_REQUEST);
  ask.mutable_game_assist_req()->set_game_id(2);
  SendUi(Serialized(ask));
  bool ok = false;
  const bool finished = ui_->WaitUntil(
      [&](const Reader& r) {
        for (const ui::OrbionMessage& m : r.kept()) {
          if (m.cmd() == ui::CMD_OB2UI_GAME_ASSIST_RESPONSE && m.game_assist_rsp().game_id() == 2) {
            // Whether the read succeeded is the answer's own word. It only chooses the note; a
            // failed read still finishes the run.
            ok = m.game_assist_rsp().ret();
            return true;
          }
        }
        return r.closed();
      },
      started + deadline);
  const Clock::time_point answered = Clock::now();
  AwaitQuiet(answered + kQuietDeadline);
  RunFigures figures = Figures(before, started, answered, finished);
  figures.note = !finished ? "no answer within the deadline" : ok ? "settings read" : "read failed";
  return figures;
}

RunFigures PeeredClient::RunStalledLog(std::chrono::milliseconds stall, std::chrono::milliseconds deadline) {
  constexpr auto kRequestPace = std::chrono::milliseconds(1);
  constexpr auto kNoticePace = std::chrono::milliseconds(100);
  const Mark before = TakeMark();
  const Clock::time_point started = Clock::now();
  const Clock::time_point resume = started + stall;
  log_stall_->Hold(true);
  // Added to by the requests' thread and read after its join.
  std::atomic<uint64_t> request_bytes{0};
  // A thread of its own, because a client that stops reading the UI would block this write and
  // with it the plug-in's notices.
  std::thread requests([&] {
    ui::OrbionMessage message;
    message.set_cmd(ui::CMD_UI2OB_GAME_INFO_REQUEST);
    const std::string frame = test_support::Frame(Serialized(message));
    for (std::size_t n = 0; Clock::now() < resume; ++n) {
      std::this_thread::sleep_until(started + n * kRequestPace);
      if (!ui_->Write(frame)) return;
      request_bytes += frame.size();
    }
  });
  // For game 0, the pending game of a client that launched nothing: each
  // reaches the UI as a consumption-start notice of its own.
  gs::GSOrbionMessage notice;
  notice.set_cmd(gs::CMD_G2O_CONSUMING_START_NOTIFY);
  notice.mutable_consuming_start_notify();
  const std::string notice_frame = test_support::Frame(Serialized(notice));
  std::vector<Clock::time_point> sent;
  // One notice for each 100 ms of the stall: 15 s give 150 notices, beside up to 15,000 requests.
  for (std::size_t n = 0; started + n * kNoticePace < resume; ++n) {
    std::this_thread::sleep_until(started + n * kNoticePace);
    sent.push_back(Clock::now());
    if (!plugin_->Write(notice_frame)) break;
  }
  std::this_thread::sleep_until(resume);
  // Before the join: a request blocked on a client that waits for its log can only go on once the
  // log does. It is also the thread that called Hold(true), as ptrace demands.
  log_stall_->Hold(false);
  requests.join();
  std::vector<Clock::time_point> arrived;
  const bool finished = ui_->WaitUntil(
      [&](const Reader& r) {
        // Copied under the reader's lock, so that the times can be used after the wait; each try
        // replaces the copy, and the last one stays.
        arrived = r.starts();
        return arrived.size() >= sent.size() || r.closed();
      },
      started + deadline);
  const Clock::time_point answered = Clock::now();
  if (finished) AwaitQuiet(answered + kQuietDeadline);
  RunFigures figures = Figures(before, started, answered, finished);
  double slowest = 0;
  // Pairs the first sent with the first arrived and so on, so the order must have been kept and no
  // earlier notice may have reached this client. Notices that never arrived are left out of the
  // slowest time and show only in the note's counts.
  for (std::size_t i = 0; i < sent.size() && i < arrived.size(); ++i) {
    slowest = std::max(slowest, std::chrono::duration<double>(arrived[i] - sent[i]).count());
  }
  char note[160];
  std::snprintf(note, sizeof note, "plug-in notices: %zu of %zu reached the UI, the slowest after %.2f s",
                std::min(arrived.size(), sent.size()), sent.size(), slowest);
  figures.note = note;
  figures.sent_bytes = request_bytes.load() + sent.size() * notice_frame.size();
  return figures;
}

}  // namespace orbionmac_bench
