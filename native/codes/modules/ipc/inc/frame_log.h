#pragma once

// What the client made of a received frame, and the lines it writes about
// it.
//
// A peer can send millions of small frames a second, so what a frame costs
// in the log must follow what the client does with it. The receive thread
// opens a FrameScope for each frame it delivers. The lines about the frame
// that come before anyone knows what it is (LOG_FRAME_TRACE: its length,
// its command) wait in the scope, not yet formatted. The code that reads
// the frame then says what it is:
//  - Handle(): a handler takes it. The waiting lines are written, in order,
//    before the handler's own.
//  - Refuse(): it does not parse, or carries a command nobody handles. The
//    socket's refusal log (a common::LogThrottle, one for all its
//    connections) lets them be logged in full (the count of those held
//    back before it, the waiting lines and the caller's own refusal line)
//    while its budget of log bytes holds anything, charged with what they
//    took when the scope closes; later ones are only counted, and the
//    count is told with the next one logged, at a connection's end once
//    the budget takes a line again, and when the socket closes.
// A frame nobody judged gets its waiting lines when its scope closes.
//
// Threads: a scope belongs to the thread that opened it, and these
// functions act on the calling thread's scope. Without a scope (a frame
// handed in by other code, a test) lines are written at once and every
// refusal is logged.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "log_throttle.h"
#include "log_utils.h"

namespace orbion_mac::modules::frame_log {

enum class Refusal : std::size_t {
  kNotParsed = 0,       // the payload is no envelope
  kUnknownCommand = 1,  // an envelope with a command nobody handles
};

// Writes one waiting line: the logging function's name and the line's value.
using EmitLine = void (*)(const char* function, int64_t value);
// Logs the count of the refusals held back.
using TellRefusals = void (*)(const common::LogThrottle::Tally& tally);

class FrameScope {
 public:
  // `refusals` counts the refusals of the frame's socket; it must outlive
  // the scope. `now`: when the frame's bytes were read (one clock
  // reading serves every frame of a read; a peer may send millions).
  // `tell` logs the count of the refusals held back.
  FrameScope(common::LogThrottle& refusals, common::LogThrottle::Clock::time_point now, TellRefusals tell);
  // Writes the lines still waiting.
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

  // The frame was refused and left to the count lines.
  bool counted() const { return counted_; }
  // The frame was refused (logged in full or counted).
  bool refused() const { return refused_; }

 private:
  friend void Trace(const char*, int64_t, EmitLine);
  friend void Handle();
  friend bool Refuse(Refusal);

  struct WaitingLine {
    EmitLine emit;
    const char* function;
    int64_t value;
  };
  static constexpr std::size_t kMaxWaiting = 8;

  void WriteWaiting();

  common::LogThrottle& refusals_;
  const common::LogThrottle::Clock::time_point now_;
  const TellRefusals tell_;
  // What the lines of a refusal logged in full take, from its judgement to
  // the scope's end.
  std::optional<common::LogThrottle::Charge> charge_;
  FrameScope* const outer_;
  WaitingLine waiting_[kMaxWaiting];
  std::size_t waiting_count_ = 0;
  bool decided_ = false;
  bool refused_ = false;
  bool counted_ = false;
};

// A line about the frame (see LOG_FRAME_TRACE): kept while the frame waits
// for its judgement, else written at once.
void Trace(const char* function, int64_t value, EmitLine emit);
// A handler takes the frame.
void Handle();
// The frame is refused. True when the caller writes its own refusal line
// (the first few refusals of a socket; every one without a scope).
bool Refuse(Refusal why);

}  // namespace orbion_mac::modules::frame_log

// LOG_FRAME_TRACE("[IpcElectronUi::Pimpl]OnRecvData, data_len: {}", len)
// writes the TRACE line LOG_TRACE would, once the frame on this thread is
// handled (see above). It takes at most one argument, an integer.
#define LOG_FRAME_TRACE(fmt_literal, ...)                                                                 \
  ::orbion_mac::modules::frame_log::Trace(                                                                \
      __func__, static_cast<int64_t>(0 __VA_OPT__(+(__VA_ARGS__))),                                       \
      [](const char* function_name, [[maybe_unused]] int64_t value) {                                     \
        ORBION_LOG_IN(kVireoLogTrace, "TRACE", function_name, fmt_literal __VA_OPT__(, value));           \
      })
