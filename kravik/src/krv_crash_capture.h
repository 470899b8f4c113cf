#pragma once

// The crash-time capture, shared by the signal and the C++ handlers. Runs
// inside a signal handler: see the contract at the top of
// krv_crash_capture.cc.

#include <signal.h>
#include <ucontext.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace kravik::crash_capture {

struct Event {
  int32_t kind = 0;  // KRVRawCrashKind
  int signo = 0;
  const siginfo_t* info = nullptr;
  ucontext_t* context = nullptr;  // the interrupted code's state (signals)
  const char* exceptionName = nullptr;
  const char* exceptionReason = nullptr;
  const uint64_t* throwFrames = nullptr;
  uint32_t throwFrameCount = 0;
};

enum class Outcome {
  kCaptured,         // this call wrote the record
  kAlreadyCaptured,  // another call captured this crash (or is doing it and finished meanwhile)
  kNested,           // a fault inside this thread's own capture
};

// Makes the record folder, the helper path and the calling thread's
// alternate stack, and loads what the walks need, so the handler finds
// everything ready (the arena's pages it touches first itself). 0, or the
// error that kept the alternate stack from being made.
int Prepare();
Outcome Capture(const Event& event);
// The thread signal's handler: walks the receiving thread's own stack into its slot.
void ThreadSignalHandler(int signo, siginfo_t* info, void* context);
// Called first by the fault handler: when this thread faulted inside a
// guarded stack walk, jumps back out of it (and does not return).
void LeaveGuardedWalk();
// The thread signal's number, fixed at preparation.
int ThreadSignal();
bool HasCrashIncident();
// The kind (KRVRawCrashKind) of the crash captured in this process, 0 before one.
int32_t CapturedKind();

// A live snapshot of one thread's stack, filled by that thread's own
// handler of the thread signal. Once sent, the request must outlive the
// handler's answer (a request that timed out is never freed).
struct SnapshotRequest {
  std::atomic<bool> sent{false};  // published before the signal: the handler reads it first
  std::atomic<bool> done{false};
  uint32_t count = 0;
  uint64_t frames[500];
};
// Registers `request` among the live ones (the thread's handler writes only
// to a registered request: the signal's value can be forged by any process
// of the user) and sends the thread signal; false when no place is free or
// the signal cannot be sent (the request is then not registered).
bool RequestSnapshot(pid_t tid, SnapshotRequest* request);
// Takes an answered request out of the live ones, before it is freed.
void ForgetSnapshot(SnapshotRequest* request);

// Pure rules, for tests.
// Which frames of a walk of `depth` frames are kept (at most `keep`): from
// the top below 800 frames; past that the outermost ones, so a runaway
// recursion still shows how it began.
struct Kept {
  uint32_t first;
  uint32_t count;
};
Kept KeptFrames(uint32_t depth, uint32_t keep);
// A fault signal's address is meaningful only when the kernel made it.
bool HasFaultAddress(int signo, int code);
// Whether a thread's /proc status text says it blocks `signo`: such a
// thread can never answer the thread signal, so nobody waits for it.
bool StatusBlocksSignal(const char* status, int signo);

}  // namespace kravik::crash_capture
