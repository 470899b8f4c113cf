#pragma once

// The memory the crash handler works in, made with the program (zeroed
// static storage: the handler may not allocate) and first touched by a
// crash, and the one atomic state word that lets a single thread capture. Shared by the capture, the
// handlers and the context setters; nothing here is freed.

#include <ucontext.h>

#include <atomic>
#include <cstdint>

#include "kravik/krv_crash_raw_record.h"

namespace kravik::crash_arena {

inline constexpr int kMaxThreads = 1024;
inline constexpr int kMaxImages = 1024;
inline constexpr int kPoolFrames = 96 * 1024;
inline constexpr int kWalkFrames = 1000;  // frames counted per stack before the cut
inline constexpr int kLogRingBytes = 16 * 1024;

enum SlotState : int32_t { kSlotIdle = 0, kSlotRequested = 1, kSlotDone = 2 };

struct ThreadSlot {
  std::atomic<int32_t> tid;
  std::atomic<int32_t> state;
  uint32_t poolStart;
  uint32_t frameCount;
  char name[32];
};

// The crashed thread's own walk, offered to the other threads: the first
// that answers the thread signal takes it.
enum CrashedWalk : int32_t { kCrashedWalkNone = 0, kCrashedWalkOffered = 1, kCrashedWalkTaken = 2 };

// The state word: the phase in the high half, the capturing thread's id in
// the low half.
enum Phase : uint64_t { kIdle = 0, kCapturing = 1, kCaptured = 2 };
inline uint64_t StateWord(Phase phase, int32_t tid) {
  return (static_cast<uint64_t>(phase) << 32) | static_cast<uint32_t>(tid);
}
inline Phase PhaseOf(uint64_t word) { return static_cast<Phase>(word >> 32); }
inline int32_t OwnerOf(uint64_t word) { return static_cast<int32_t>(word & 0xffffffffu); }

struct Arena {
  std::atomic<uint64_t> state;
  std::atomic<bool> prepared;
  KRVRawHeader header;
  ThreadSlot slots[kMaxThreads];
  std::atomic<uint32_t> slotCount;
  std::atomic<uint32_t> poolUsed;
  uint64_t pool[kPoolFrames];
  KRVRawImage images[kMaxImages];
  uint32_t imageCount;
  uint64_t walk[kWalkFrames];  // the crashing thread's walk, when it walks itself
  // The crashed thread's walk on offer: its slot, the state it starts from
  // (the signal's context, or ownContext taken by the capture itself), and
  // how many innermost frames (the capture's own) it leaves out.
  std::atomic<int32_t> crashedWalk;
  uint32_t crashedSlot;
  ucontext_t* crashedContext;
  int32_t crashedSignalFrame;
  uint32_t crashedSkip;
  ucontext_t ownContext;
  char io[64 * 1024];          // reads of /proc files
  char recordFolder[512];
  char helperPath[512];
  char partPath[640];
  char recordPath[640];
  char lostPath[640];  // the empty file that tells the next start of a record never written
  int threadSignal;  // the real-time signal that asks a thread for its stack
  int helperWaitMs;
  int threadWaitMs;
  // The context: two copies, the published one named by the index. Each
  // copy has a generation word, odd while the copy is written; a reader
  // keeps its copy only when the generation was even and unchanged around
  // it, so a setter running meanwhile (on another thread, or interrupted by
  // the crash) never yields a mix of two contexts.
  KRVRawContext context[2];
  std::atomic<uint32_t> contextGeneration[2];
  std::atomic<int32_t> contextIndex;
  // The log ring: bytes at head % size, the newest last.
  char logRing[kLogRingBytes];
  std::atomic<uint64_t> logHead;
};

Arena& Get();

// The context's words are copied one atomic word at a time, so a copy that
// races with a setter is a retried copy, never undefined behaviour.
static_assert(sizeof(KRVRawContext) % sizeof(uint64_t) == 0, "the context is copied in whole words");
static_assert(alignof(KRVRawContext) >= alignof(uint64_t), "the context is copied in whole words");
inline constexpr size_t kContextWords = sizeof(KRVRawContext) / sizeof(uint64_t);

// Publishes `made` as the context (setters, under their own lock).
void PublishContext(Arena& arena, const KRVRawContext& made);
// A consistent copy of the published context; async-signal-safe. False (and
// an empty context) when setters kept changing it through every attempt.
bool ReadContext(Arena& arena, KRVRawContext& out);

}  // namespace kravik::crash_arena
