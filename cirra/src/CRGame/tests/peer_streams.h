#pragma once

// Byte streams the peers of the cloud-gaming programs may send (the
// readers of link_cost.h). To the window program, from its parent: every
// command the link carries (start, schedule, alert, play, channel data,
// and commands it does not know) with payloads of every value kind,
// packets the link refuses for every reason, and mixes of good and refused
// packets, all at once; and commands and packets one at a time at several
// paces, dear commands repeated just slower than they are paced among
// them. To the plug-in program: from the client, dispatch notices and
// launch requests, at once and at a pace; from its game program, channel
// statuses whose size is or is not within their data, at once and at a
// pace.
//
// A stream sent at once is about the size asked for (a few are of a fixed
// size, as the rows they stand for); a paced one sends its pieces for a
// time, which scales with the size asked for (16 MiB: the time its title
// tells).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link_cost.h"

namespace crgame_cost {

struct Stream {
  std::string key;    // short name, for a command line
  std::string title;  // what the stream is, for a table
  Reader reader = Reader::kCRGame;
  // The sign-in is stored before the program starts, so that a start
  // command starts a game.
  bool signed_in = false;
  // Written one after the other, `pace` apart (at once without a pace).
  std::vector<std::string> pieces;
  std::chrono::microseconds pace{0};
  // What the peer waits for before it leaves (a flood of the plug-in
  // program's client stays until the program has taken it in).
  Lingering lingering;
  // Pieces whose answers are timed (an ordinary parent's commands).
  std::vector<Timed> timed;
  // Other connections to the plug-in program's launcher link.
  Connections connections;
};

// What an ordinary parent sends at a person's pace, `pace` apart: `cycles`
// of a start and, `play_after` later, a play; each start's first status
// (11, the speed test's start) and each play's (31) are timed. Signed in.
// A keep-alive stands for each pace without a command, and one ends it, so
// that the last answer comes before the parent's end.
Stream StartAndPlayCycles(int cycles, std::chrono::microseconds pace, int play_after, int cycle_paces);
// `count` packets `before` (an 8-byte packet of a command each, without an
// archive) at `pace`, then a start, timed (command 4: not signed in).
Stream StartAfterEmptyCommands(std::uint32_t before, std::size_t count, std::chrono::microseconds pace);

// The keys of the family, in the order of its table.
std::vector<std::string> StreamKeys();
// The stream of `key` for `bytes` (its size, or its share of 16 MiB for
// the time of a paced one); nullopt for an unknown key.
std::optional<Stream> MakeStream(const std::string& key, std::size_t bytes);

// What an ordinary client of the plug-in program does that waits for an
// answer (MeasureAnswer): a stop after a flood of notices in a game, with
// a large and with the default send buffer, and a launch after a flood of
// notices; then a stop, the program's quitting after it, and a launch
// after 16 MiB of notices. The keys in the order of their table.
std::vector<std::string> AnswerKeys();
std::optional<AnswerRow> MakeAnswerRow(const std::string& key);

}  // namespace crgame_cost
