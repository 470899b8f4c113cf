#pragma once

// How often the streaming library's events are pumped while a peer floods
// the program. Each pump hands the program everything the library queued
// (thousands of small notices at most), and what the program then does for
// them (posts, deliveries on the main thread, relays to the game program)
// is work a peer can ask for at will: a client that sends small notices as
// fast as it can would keep the program busy far beyond what its bytes are
// worth. So after a pump that fired many events, the next one waits until
// what the whole process spent since that pump began is paid, either by
// the events' bytes or by the time since at a small share of a core; the
// library holds the rest meanwhile, and its socket the client. A wait
// lasts a second at most, so an exit request queued behind a flood is not
// held longer. Ordinary traffic (a few events a pump) never waits.

#include <chrono>
#include <cstddef>

namespace cirra4orbion {

// What the program spent since a pump began, and what that pump fired.
struct PumpSpend {
  std::size_t events = 0;  // fired by the pump
  std::size_t bytes = 0;   // their payloads
  std::chrono::nanoseconds processor{0};  // of the whole process, since the pump began
  std::chrono::nanoseconds elapsed{0};    // since the pump began
};

// A pump of this many events is a flood; fewer never make the next wait.
inline constexpr std::size_t kFloodEvents = 64;
// What the events' bytes pay for: three quarters of a second per 16 MiB,
// and what the time pays for: 1.5% of a core. Both below the program's
// goal of 1 s per 16 MiB or 2% of a core: the last pump of a flood is
// never weighed (nothing comes after it to wait), the events still in the
// library and the socket when the client stops sending are taken after
// its time, and a busy machine makes work dearer.
inline constexpr double kSecondsPerByte = 0.75 / (16 << 20);
inline constexpr double kShareOfACore = 0.015;
inline constexpr std::chrono::seconds kLongestWait{1};

// True when the pump due now waits for the last one's spend.
bool NextPumpWaits(const PumpSpend& spend);

// The spend of the last pump, kept between pumps (on the pumping thread).
class PumpPace {
 public:
  // Whether the pump due now waits; reads the clocks.
  bool Waits() const;
  // A pump begins: its spend counts from now.
  void Began();
  // The pump fired an event with `bytes` of payload.
  void Fired(std::size_t bytes) {
    ++spend_.events;
    spend_.bytes += bytes;
  }

 private:
  PumpSpend spend_;
  std::chrono::nanoseconds began_processor_{0};
  std::chrono::steady_clock::time_point began_;
};

}  // namespace cirra4orbion
