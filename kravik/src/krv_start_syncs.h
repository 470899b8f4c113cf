#pragma once

// A program's start writes many of the reporter's values at once (its
// counter and markers, the session's times, the strategy, report files):
// while it starts they reach their files at once but the disk together,
// at the end of the start window, so that no disk sync slows the start.
// A process that dies in the window keeps every write (the files are
// written whole and renamed into place before the start goes on); a
// system crash in the window may lose the window's writes.
//
// Threads: any thread; the window ends on a timer of the shared workers.

#include <chrono>

namespace kravik {

// The start window: five seconds, the start as the crash-on-start counter
// counts it.
inline constexpr std::chrono::milliseconds kKRVStartSyncWindow{5000};

// Opens a window of `length` (windows that overlap end with the last one).
void KRVDeferSyncsDuringStart(std::chrono::milliseconds length = kKRVStartSyncWindow);

}  // namespace kravik
