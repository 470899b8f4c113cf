#pragma once

// The plug-in program's only gateway to the streaming library: starts and
// shuts it down, registers one event sink for the eight events it uses,
// pumps the library's queued events when asked, and hands every event,
// converted to plain values, to its delegates.
//
// Threads: events reach the delegates on the thread that calls
// fireSdkEvents (and finalizeSdk, which tells the pump's holds, is called
// there too). The delegate table is locked during every change and every
// delivery (a delegate must not change the table from a callback). After
// finalizeSdk every operation does nothing: a pump queued before the
// shut-down never reaches the finalized library.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "GsEventDelegate.h"

class StreamcoreManager {
 public:
  static StreamcoreManager& sharedInstance();

  // True when initialised (now or before); false when the library refuses.
  bool initializeSdk();
  // Unregisters the sink and shuts the library down; for the end of the
  // process. Logs how often the pump held the library's events
  // (PumpHolds.h).
  void finalizeSdk();
  // Fires the library's queued events.
  void fireSdkEvents();
  // Channel bytes for the stream host: the first `size` bytes of `text`
  // (read where they are). A size that is negative or larger than the
  // text is dropped with an ERRO line.
  void dispatchStreamHostEvent2Sdk(std::string_view text, int32_t size);
  // 0: the first video frame is shown; 1: the program is quitting.
  void notifyStreamingState(int64_t state);
  bool launchGame();
  bool stopGame();
  // Asks for a ticket; it arrives with onRecvJwtRetEvent.
  bool queryJwtTicket();

  // Delegates are held weakly, each at most once.
  void addDelegate(const std::shared_ptr<GsEventDelegate>& delegate);
  void removeDelegate(const GsEventDelegate* delegate);
  void removeAllDelegate();

  // A manager of its own (for tests); the shared one lives for the process.
  StreamcoreManager();
  ~StreamcoreManager();
  StreamcoreManager(const StreamcoreManager&) = delete;
  StreamcoreManager& operator=(const StreamcoreManager&) = delete;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};
