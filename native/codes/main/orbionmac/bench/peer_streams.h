#pragma once

// The real OrbionMac measured where its peers meet it, for the program's
// benchmark and its test. A PeeredClient is the program started as a child
// process, with the UI played on "ob_ui.socket" (the client connects to it
// at start) and the plug-in side connected to "ob_gs.socket"; what the
// client sends on either is read on a thread of its own, so the client
// never waits to send. Streams of frames are written to either socket (or
// web calls started and answered by a server the caller chose), and what
// the client spent on them is read from outside its process, in /proc.
//
// Threads: a PeeredClient is used from one thread; its readers are its own.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/local_socket.h"

namespace orbionmac_bench {

// A process as another process sees it in /proc.
struct ProcessFigures {
  double cpu_seconds = 0;      // user and system time (stat), its waited-for children's included
  uint64_t vm_hwm_kib = 0;     // the resident set's peak (status VmHWM)
  uint64_t vm_rss_kib = 0;     // the resident set now (status VmRSS)
  uint64_t written_bytes = 0;  // bytes handed to write() and its kin (io wchar): files, stdout, stderr
};
std::optional<ProcessFigures> ReadProcessFigures(pid_t pid);

// How the client is started. Empty texts leave the variable as this
// process has it.
struct ClientSettings {
  std::string program;       // the OrbionMac executable
  std::string home;          // HOME: its log, caches and preferences
  std::string socket_dir;    // ORBION_SOCKET_DIR
  std::string webapi_root;   // ORBION_WEBAPI_ROOT
  std::string qos_endpoint;  // ORBION_QOS_ENDPOINT
  std::string ca_file;       // ORBION_CA_FILE
  std::string out_dir;       // where its stdout and stderr go (files "stdout", "stderr")
};

// A TCP port on 127.0.0.1 that refuses every connection (bound, never
// listening, so no other program gets it meanwhile): a web API or QoS
// collector that cannot be reached.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string HostPort() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

enum class Side { kUi, kPlugin };

// Frames for one side, written as fast as the client takes them, or one
// at a time at a pace.
struct Stream {
  std::string name;
  Side side = Side::kUi;
  std::string bytes;  // whole frames
  // A ticket-init notice first: web calls for the plug-in side need a
  // signed-in user.
  bool sign_in_first = false;
  // Zero: all at once. Otherwise each frame is written alone, this long
  // after the one before.
  std::chrono::microseconds pace{0};
  // The client's log writer takes nothing for the whole run, as on a disk
  // that stalled.
  bool log_held = false;
  // The peer's send buffer (SO_SNDBUF) in bytes; zero: the system's
  // default. A larger one holds more writes for the client to take at
  // once, each still a buffer of its own.
  int send_buffer = 0;
};

// The stream's frames one at a time, `pace` apart, for about `duration`
// (at least one frame); its name tells the pace.
Stream Paced(Stream stream, std::chrono::microseconds pace, std::chrono::milliseconds duration);

// The stream written into a peer's send buffer of `bytes` (set with the
// privilege to pass the system's bound when the process has it); its name
// tells the size.
Stream WithSendBuffer(Stream stream, int bytes);

// Streams of about `bytes` bytes, of the smallest frames of their kind.
Stream UnknownCommands(Side side, std::size_t bytes);
Stream FramesThatDoNotParse(Side side, std::size_t bytes);
// Envelopes with a string field holding a byte that is not UTF-8.
Stream InvalidUtf8Strings(Side side, std::size_t bytes);
// Valid requests: the UI's ticket init (each starts the settings reads of
// three games) and game-info request (each answered), the plug-in side's
// request for more free time (each a web call).
Stream TicketInits(std::size_t bytes);
Stream GameInfoRequests(std::size_t bytes);
Stream AddMoreTimeRequests(std::size_t bytes);
// The plug-in side's consumption-start notices for game 0, the pending
// game of a client that launched nothing: each reaches the UI.
Stream ConsumingStartNotices(std::size_t bytes);
// The UI's asks to upload the logs, each for a feedback of its own.
Stream UploadLogRequests(std::size_t bytes);
// The UI's settings-set requests for game 2, two settings in turn: each
// asks for its settings to be stored on the web profile service.
Stream SettingsStores(std::size_t bytes);
// `count` asks to upload the logs whose app and feedback ids are each
// `id_bytes` long.
Stream UploadLogRequestsWithLongIds(std::size_t count, std::size_t id_bytes);

// What a run cost the client, read from outside.
struct RunFigures {
  double cpu_seconds = 0;  // processor time during the run
  double peak_mib = 0;     // VmHWM at the end
  double growth_mib = 0;   // VmHWM at the end less VmRSS before the run
  uint64_t log_bytes = 0;  // written other than to stdout and stderr: its log
  uint64_t stderr_bytes = 0;
  double seconds = 0;      // from the first byte to the client's answer that ends the run
  uint64_t sent_bytes = 0; // what the peers sent in the run
  bool finished = false;   // the client answered before the deadline
  std::string note;        // why not, or what it answered
};

// How long an ordinary peer's asks waited for their answers.
struct AnswerTimes {
  std::size_t answered = 0;
  double seconds = 0;    // from the first ask to the last answer
  double median_us = 0;  // of each ask's wait
  double mean_us = 0;
  double slowest_us = 0;
  bool finished = false;  // every ask answered before the deadline
};

class PeeredClient {
 public:
  // Starts the client and plays both peers: takes its UI connection and
  // its inited notice, connects to its plug-in socket. Throws
  // std::runtime_error when either does not come.
  explicit PeeredClient(ClientSettings settings);
  // Asks the client to end (SIGTERM) and waits for it, unless End did.
  ~PeeredClient();
  PeeredClient(const PeeredClient&) = delete;
  PeeredClient& operator=(const PeeredClient&) = delete;

  pid_t pid() const { return process_->pid(); }

  // Asks the client to end (SIGTERM) and waits for it, at most `deadline`:
  // its wait status, or -1 when it did not end (or ended before). Its log
  // is whole then.
  int End(std::chrono::milliseconds deadline);
  // Where the client writes its log (enciphered for the reader key in
  // ORBION_LOG_PUBLIC_KEY when it started).
  std::string LogFile() const;

  // Writes the stream, then waits until the client has been through it
  // (the UI's: the answer to a request sent after it; the plug-in side's:
  // the game-end notice that follows its connection's end) and its log has
  // caught up. At most `deadline` from the first byte.
  RunFigures RunStream(const Stream& stream, std::chrono::milliseconds deadline);

  // The UI asks for the game information and waits for each answer before
  // it asks again, `count` times.
  AnswerTimes RoundTrips(std::size_t count, std::chrono::milliseconds deadline);

  // The same, and beside it a raw ping-pong of the same frames between the
  // two ends of a local socket of this process, through the same reader (a
  // thread answers each request at once with the client's answer): what
  // the client's round trips cost beyond the sockets and this harness.
  // Taken in turns of a few dozen, so that both meet the same load.
  struct SideBySide {
    AnswerTimes client;
    AnswerTimes raw;
  };
  SideBySide RoundTripsBesideARawPingPong(std::size_t count, std::chrono::milliseconds deadline);

  // Two game-info requests `gap` apart, `times` times (a pair each 50 ms):
  // each second one's wait for its answer.
  AnswerTimes SecondOfTwoRequests(std::chrono::microseconds gap, std::size_t times,
                                  std::chrono::milliseconds deadline);

  // Signs a user in and asks for the settings of game 2; once the answer
  // (a failed read: the web API the caller gave fails them) came, asks
  // again `after` later: that ask's wait for its answer, at most
  // `deadline`. `times` times, each a little more than a second after the
  // one before, so that each begins with a read outside the pause after
  // the failure before.
  AnswerTimes SettingsAskAfterAFailedRead(std::chrono::milliseconds after, std::size_t times,
                                          std::chrono::milliseconds deadline);

  // Signs a user in and asks for the settings of game 2: the
  // web calls go to the client's web API root. Waits until the UI hears
  // the outcome (command 17), at most `deadline`.
  RunFigures RunSettingsRead(std::chrono::milliseconds deadline);

  // The plug-in side connects `count` times, `pace` apart (each new
  // connection takes the place of the one before), and closes each at
  // once; the run ends once the client is quiet after the last.
  RunFigures RunConnections(std::size_t count, std::chrono::microseconds pace, std::chrono::milliseconds deadline);

  // A plug-in session: the plug-in side connects (taking the place of the
  // connection before), tells the client in its ready notice that it runs
  // game `game_id`, and closes. True once the UI heard that the game
  // stopped, within `deadline`.
  bool RunPluginSession(uint64_t game_id, std::chrono::milliseconds deadline);

  // The log writer takes nothing for `stall` (stopped as a disk that
  // stalled would stop it) while the UI sends game-info requests, one a
  // millisecond, and the plug-in side a consumption-start notice every
  // 100 ms, which the client passes on to the UI. Then the writer goes on.
  // Ends when every notice reached the UI and the client is quiet, at most
  // `deadline` after the first byte; the note tells how late the slowest
  // notice came.
  RunFigures RunStalledLog(std::chrono::milliseconds stall, std::chrono::milliseconds deadline);

 private:
  class Reader;

  // Before and after a run.
  struct Mark {
    ProcessFigures figures;
    uint64_t stdout_bytes = 0;
    uint64_t stderr_bytes = 0;
  };
  Mark TakeMark() const;
  // Waits until the client has written nothing for a while (its log
  // writer's flushes included), at most `deadline`.
  void AwaitQuiet(std::chrono::steady_clock::time_point deadline) const;
  RunFigures Figures(const Mark& before, std::chrono::steady_clock::time_point started,
                     std::chrono::steady_clock::time_point answered, bool finished) const;
  void SendUi(const std::string& payload);
  std::string SocketFolder() const;
  // Writes the stream's frames as its pace says; false when a write failed.
  static bool WriteStream(Reader& target, const Stream& stream);
  // Writes each of `count` frames once the answer (`answer`, counted by the
  // reader) to the one before came, until `deadline`; adds each one's wait
  // to `waits_us`. False when one was not answered.
  static bool AskAndWait(Reader& reader, const std::string& frame, int answer, std::size_t count,
                         std::chrono::steady_clock::time_point deadline, std::vector<double>* waits_us);

  class LogStall;

  ClientSettings settings_;
  std::unique_ptr<LogStall> log_stall_;
  std::unique_ptr<test_support::LocalListener> ui_listener_;
  std::unique_ptr<test_support::ChildProcess> process_;
  std::unique_ptr<Reader> ui_;
  std::unique_ptr<Reader> plugin_;
};

}  // namespace orbionmac_bench
