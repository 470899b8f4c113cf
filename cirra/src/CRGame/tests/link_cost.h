#pragma once

// What a byte stream a peer sends costs the cloud-gaming programs,
// measured from outside their processes (cost_probe.h), from the moment
// the stream may begin to the program's end. This process plays one of
// three peers:
//
// - the window program's parent: it announces "cirraipc<its pid>" in the
//   link's registry, starts CRGame with "-ppid <its pid>", takes its
//   connection and key, answers it and waits for its hello; the stream
//   goes on that link;
// - the plug-in program's client: it serves "ob_gs.socket" in
//   $ORBION_SOCKET_DIR, starts Cirra4Orbion and waits for the streaming
//   library's ready notice; the stream goes on that socket;
// - the plug-in program's client once the game runs, or its child: as
//   its client, it sends a launch request first; the plug-in program signs in, announces the game, and its
//   launcher plug-in starts the game program beside its bundle, here a
//   stand-in (crgame_cost_child) that connects to the launcher's link,
//   gives its key and hello, and hands the connection to this process; the
//   stream goes on the client's socket or on that link.
//
// Then it writes the stream (at a pace, when it has one) and, once every
// timed piece is answered, closes its side, which ends the program once it
// has handled every message before:
// the parent's link closed, the streaming library's link ended, the game
// program's link lost. The plug-in program runs from a copy of its bundle
// in the run's folder, beside the child stand-in as its game program.
//
// One program at a time per process: the registry entry and the socket are
// this process's. The environment ($HOME, $XDG_RUNTIME_DIR,
// $ORBION_SOCKET_DIR, the Qt platform) is the caller's, with
// RunOptions::environment on top; the programs write their logs under
// $HOME.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace crgame_cost {

// Which program reads the stream, and from which peer.
enum class Reader {
  kCRGame,            // the window program, from its parent (command link packets)
  kPluginFromClient,  // the plug-in program, from the client ("ob_gs.socket" frames)
  // The same once the game runs: a launch first, its game program started.
  kPluginFromClientInGame,
  kPluginFromChild,  // the plug-in program, from its game program (command link packets)
};

struct Cost {
  // The program ended on its own after the stream (no deadline, no
  // memory cap); its figures are whole.
  bool finished = false;
  // Why the run could not be measured at all (empty when it could).
  std::string failure;
  // How the run was cut short, when it was ("over 2 GiB resident", ...).
  std::string cut;
  double cpu_seconds = 0;      // from the stream's start to the end
  long peak_before_kib = 0;    // VmHWM at the stream's start
  long peak_kib = 0;           // at the end
  std::uint64_t logged_bytes = 0;  // log, stderr, stdout after the start
  std::uint64_t sent_bytes = 0;
  // From the first piece of the stream to its last.
  double send_seconds = 0;
  int exit_status = -1;        // the wait status, when it ended on its own
  // Messages the program sent the peer after the start, by command.
  std::map<std::uint32_t, std::uint64_t> received;
  // For each timed piece (Timed), the seconds from its writing to its
  // answer; below zero when none came.
  std::vector<double> answer_seconds;
};

// A piece of a stream whose answer is timed: the first message of `cmd`
// (0: any) the program sends after the piece began to be written, a status
// (5) with `status_id` when one is given. On the window program's link.
struct Timed {
  std::size_t piece = 0;
  std::uint32_t cmd = 0;
  std::optional<std::int64_t> status_id;
};

// What the goal allows a stream: about a second of processor time per
// 16 MiB received, or 2% of a core over the time it was sent, whichever
// is more.
double GoalCpuSeconds(std::uint64_t sent_bytes, double send_seconds);

struct RunOptions {
  std::string program;         // the CRGame executable
  std::string plugin_program;  // the Cirra4Orbion executable in its built bundle
  std::string child;           // the child stand-in (crgame_cost_child)
  // The bundle identifier of the plug-in program's copy (its log is named
  // after it); empty: the built bundle's.
  std::string plugin_bundle_id;
  // The longest the program may take for the stream and its end.
  std::chrono::seconds patience{120};
  // Resident memory at which the program is killed (its figures so far
  // are kept).
  long memory_cap_kib = 3l << 20;
  // The programs' standard output and error, the bundle copy and the
  // hand-off socket go in this folder.
  std::string folder;
  // Variables set (or, with nullopt, removed) in the program's
  // environment only.
  std::map<std::string, std::optional<std::string>> environment;
};

// What the peer waits for once it has written its stream, before it closes
// its side (which ends the program, ahead of what it holds): the plug-in
// program's relay of `relayed` channel data commands (12) to the game
// program, or the program gone idle (its processor time grew by less than
// 1% of a core over a second; also the end of a wait for the relay, whose
// commands the launcher drops for a game program that reads too slowly). A
// client that stays while the program takes in a flood, and not one that
// leaves it behind.
struct Lingering {
  std::uint64_t relayed = 0;
  bool idle = false;
};

// Connections to the plug-in program's launcher link from others than its
// game program (any local process may connect): `count`, one after the
// other, each greeted with the link's key first when `greeted`, then
// closed once it wrote `each`. Made from the start of the stream, beside
// its pieces on the game program's own connection.
struct Connections {
  std::size_t count = 0;
  bool greeted = false;
  std::string each;
};

// Plays the peer of `reader` for one run of its program with the stream
// `pieces`, each written `pace` after the one before (at once without one),
// and times the answers of the `timed` pieces.
Cost MeasureStream(const RunOptions& options, Reader reader, const std::vector<std::string>& pieces,
                   std::chrono::microseconds pace = std::chrono::microseconds(0),
                   const std::vector<Timed>& timed = {}, Lingering lingering = {},
                   const Connections& connections = {});

// What an ordinary client does that waits for an answer: it writes `flood`
// at once, then `last` (a stop, a launch), whose answer is timed.
struct AnswerRow {
  std::string key;    // short name, for a command line
  std::string title;  // what the client does, for a table
  bool in_game = false;  // after a launch whose game runs (as kPluginFromClientInGame)
  std::string flood;
  std::string last;
  // The send buffer the client asks for its socket (SO_SNDBUF; the kernel
  // doubles it, within its maximum); 0: the system's default.
  int send_buffer = 0;
  std::uint32_t answer = 0;  // the program's message that answers `last`
};

struct Answer {
  std::string failure;  // empty when measured
  // From the moment `last` was written to its answer.
  double seconds = 0;
  // From the same moment to the program's end (after a stop it ends by
  // itself; after a launch once the client closed its socket); below 0
  // when it did not end.
  double ended_seconds = -1;
  // The times the program held the client, as it told them at its end
  // (its pump's and the streaming library's reading's, hold_count.h);
  // below 0 when it did not tell them.
  long long held = -1;
};

// Plays the plug-in program's client for one run of `row`.
Answer MeasureAnswer(const RunOptions& options, const AnswerRow& row);

// The launch request the client role sends before the game program's
// stream: game 1001 "Road Game", with the client's ticket.
std::string LaunchRequestFrame();

// The window program's log file under $HOME.
std::string ProgramLogPath();
// The plug-in program's, for its bundle identifier.
std::string PluginLogPath(const std::string& bundle_id);

}  // namespace crgame_cost
