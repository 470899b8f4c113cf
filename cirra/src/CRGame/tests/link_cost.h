#pragma once

// What a byte stream sent by its parent costs the real window program,
// measured from outside its process: this process plays the parent at the
// byte level (it announces "cirraipc<its pid>" in the link's registry,
// takes the program's connection and key, answers it, and reads what the
// program sends), starts the program with "-ppid <its pid>", waits for its
// hello, writes the stream, then closes its side of the link, which ends
// the program once it has handled every message before. Its cost from the
// hello to its end: processor time (/proc, then wait4), peak resident
// memory (VmHWM, read every 20 ms until the end), and the bytes it wrote to its log
// file (every file that held the log's path, moved aside or not), standard
// error and standard output.
//
// One program at a time per process: the registry entry names this
// process. The environment ($HOME, $XDG_RUNTIME_DIR, the Qt platform) is
// the caller's, with RunOptions::environment on top; the program writes its log under $HOME.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace crgame_cost {

struct Cost {
  // The program ended on its own after the stream (no deadline, no
  // memory cap); its figures are whole.
  bool finished = false;
  // Why the run could not be measured at all (empty when it could).
  std::string failure;
  // How the run was cut short, when it was ("over 2 GiB resident", ...).
  std::string cut;
  double cpu_seconds = 0;      // from the hello to the end
  long peak_before_kib = 0;    // VmHWM at the hello
  long peak_kib = 0;           // at the end
  std::uint64_t logged_bytes = 0;  // log, stderr, stdout after the hello
  std::uint64_t sent_bytes = 0;
  int exit_status = -1;        // the wait status, when it ended on its own
  // Messages the program sent after its hello, by command.
  std::map<std::uint32_t, std::uint64_t> received;
};

struct RunOptions {
  std::string program;  // the CRGame executable
  // The longest the program may take for the stream and its end.
  std::chrono::seconds patience{120};
  // Resident memory at which the program is killed (its figures so far
  // are kept).
  long memory_cap_kib = 3l << 20;
  // The program's standard output and error go to files in this folder.
  std::string folder;
  // Variables set (or replaced) in the program's environment only.
  std::map<std::string, std::string> environment;
};

// Plays the parent for one run of the program with `stream`.
Cost MeasureStream(const RunOptions& options, const std::string& stream);

// The program's log file under $HOME.
std::string ProgramLogPath();

}  // namespace crgame_cost
