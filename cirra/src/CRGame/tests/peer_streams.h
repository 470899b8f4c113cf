#pragma once

// Byte streams a parent may send the window program over its command
// link: every command the link carries (start, schedule, alert, play,
// channel data, and commands it does not know) with payloads of every
// value kind, packets the link refuses for every reason, and mixes of
// good and refused packets. Each is about the size asked for (a few are
// of a fixed size, as the rows they stand for).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace crgame_cost {

struct Stream {
  std::string key;    // short name, for a command line
  std::string title;  // what the stream is, for a table
  // The sign-in is stored before the program starts, so that a start
  // command starts a game.
  bool signed_in = false;
  std::string bytes;
};

// The keys of the family, in the order of its table.
std::vector<std::string> StreamKeys();
// The stream of `key`, about `bytes` long; nullopt for an unknown key.
std::optional<Stream> MakeStream(const std::string& key, std::size_t bytes);

}  // namespace crgame_cost
