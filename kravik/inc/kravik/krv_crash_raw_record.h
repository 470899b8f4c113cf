#pragma once

// The raw crash record: what the crash handler writes, in one file, before
// the process dies. Plain fixed-layout structs, written as they lie in
// memory (the writer and the reader are the same build on the same
// machine; the magic and version refuse anything else):
//
//   KRVRawHeader
//   KRVRawThread, followed by its frameCount return addresses (uint64), per thread
//   KRVRawImage, per image
//   logBytes bytes of the log ring (oldest first)
//
// The helper program (or the next start) reads it back with
// ReadRawCrashRecord and makes the crash report from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kravik {

inline constexpr char kKRVRawMagic[8] = {'K', 'R', 'V', 'C', 'R', 'A', 'W', '\0'};
inline constexpr uint32_t kKRVRawVersion = 3;
inline constexpr int kKRVRawRegisterCount = 21;
inline constexpr int kKRVMaxFramesPerThread = 500;
inline constexpr int kKRVMaxThrowFrames = 128;
// A record file longer than this is not read.
inline constexpr size_t kKRVMaxRawRecordBytes = 64u << 20;
// User values a crash report carries at most (the first by key).
inline constexpr int kKRVMaxContextUserValues = 16;

// The last completed foreground period of the program, as session
// analytics keeps it (wall milliseconds; all zero when there is none), and
// the service's clock difference to add to its times.
struct KRVRawLastSession {
  int64_t previousActive;
  int64_t previousInActive;
  int64_t previousUsedTime;
  int64_t timeDelta;
  int32_t crashedLastSession;
  int32_t reserved;
};

// One user value as a report names it: "C03_" and the key (at most 64
// characters), and the value (at most 512, as the manager accepts them).
struct KRVRawUserValue {
  char key[72];
  char value[520];
};

// The context the reporter keeps ready for a crash (set by the SDK manager
// through KRVCrashContext). Texts are NUL-ended and cut to their field.
struct KRVRawContext {
  char userId[128];
  char deviceId[128];
  char sessionId[128];
  char appKey[128];
  char bundleId[128];
  char processName[64];
  char appVersion[64];
  char sdkVersion[64];
  char lastPage[4096];  // the page history, its newest lines
  char components[1024];
  char resourcePath[512];
  char excludeFilter[512];  // module names, one a line
  int64_t sdkStartTimeMs;
  KRVRawLastSession lastSession;
  uint64_t tag;
  int32_t hasTag;
  int32_t lastLifecycleEvent;  // the environment's last life-cycle event, 0 before the first
  char networkAPN[16];         // "" until the environment knows it
  uint32_t userValueCount;
  uint32_t rawStackLines;  // 1: the program switched symbolication off, its report's stacks are raw frames
  KRVRawUserValue userValues[kKRVMaxContextUserValues];
};

enum KRVRawCrashKind : int32_t {
  KRVRawCrashKindException = 1,  // an uncaught C++ exception
  KRVRawCrashKindSignal = 2,     // a fatal signal
};

struct KRVRawHeader {
  char magic[8];
  uint32_t version;
  uint32_t headerSize;
  int32_t pid;
  int32_t parentPid;
  int32_t crashedTid;
  int32_t kind;
  int64_t timeMs;  // wall clock, milliseconds since 1970
  int32_t signo;
  int32_t code;
  int32_t hasFaultAddress;  // only for faults: a sent signal has none
  int32_t hasRegisters;
  uint64_t faultAddress;
  uint64_t registers[kKRVRawRegisterCount];  // rax ... r15, rip, rflags, cs, fs, gs
  char exceptionName[256];
  char exceptionReason[1024];
  uint32_t throwFrameCount;  // the throw site's stack (exceptions only)
  uint32_t debugLog;         // 1: the program had its debug switch on (the helper's lines follow it)
  uint64_t throwFrames[kKRVMaxThrowFrames];
  // The process's own /proc/self/stat and /proc/self/statm at the crash:
  // its memory and times, as only it could read them.
  char processStat[1280];
  char processStatm[128];
  KRVRawContext context;
  uint32_t threadCount;
  uint32_t imageCount;
  uint32_t logBytes;
  uint32_t reserved2;
};

struct KRVRawThread {
  int32_t tid;
  int32_t crashed;  // 1 for the thread that crashed
  int32_t walked;   // 1 when its stack was walked (0: it did not answer in time)
  uint32_t frameCount;
  char name[32];
};

struct KRVRawImage {
  uint64_t base;      // the address of its ELF header (the mapping at file offset 0)
  uint64_t textEnd;   // the last byte of its executable mapping
  uint64_t end;       // the end of its last mapping
  uint32_t buildIdSize;
  uint32_t reserved;
  uint8_t buildId[32];
  char path[512];
};

// A record as read back.
struct KRVRawCrashRecord {
  KRVRawHeader header{};
  struct Thread {
    KRVRawThread info{};
    std::vector<uint64_t> frames;
  };
  std::vector<Thread> threads;
  std::vector<KRVRawImage> images;
  std::string log;
};

// Reads a record file; nothing when it is not a whole record of this version.
std::optional<KRVRawCrashRecord> ReadRawCrashRecord(const std::string& path);
// The same from bytes (tests).
std::optional<KRVRawCrashRecord> ParseRawCrashRecord(const std::string& bytes);

}  // namespace kravik
