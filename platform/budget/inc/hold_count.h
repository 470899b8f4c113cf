#pragma once

// How often a budget held its peer, and for how long in all: the proof,
// read from outside the program, that an ordinary peer was never held and
// that a flood was (a test counts the holds; it never times them). A hold
// is one stretch during which a budget kept its peer waiting (a socket
// left unread, a pump skipped, a command kept for later), counted once it
// ended, with the time it lasted.
//
// Each place that can hold a peer owns one HoldCount, and tells it in one
// line (DescribeHolds) when its peer or its program ends, written even
// when nothing was held. Any thread may add and read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbion_platform {

struct Holds {
  std::uint64_t times = 0;
  std::chrono::nanoseconds total{0};
};

class HoldCount {
 public:
  // One hold ended, after `lasted`.
  void Held(std::chrono::nanoseconds lasted);
  Holds Read() const;

 private:
  std::atomic<std::uint64_t> times_{0};
  std::atomic<std::int64_t> total_ns_{0};
};

// "<place> held its peer <times> times for <milliseconds> ms".
std::string DescribeHolds(std::string_view place, const Holds& holds);

// What the lines DescribeHolds wrote for `place` in `text` add up to
// (several connections or runs each tell their own); none when no line
// names it.
std::optional<Holds> ReadHolds(std::string_view text, std::string_view place);

}  // namespace orbion_platform
