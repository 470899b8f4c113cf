#pragma once

// A place where host names never resolve: for tests of time limits and stops
// that must hold while a lookup is still under way.
//
// RunInDnsBlackhole forks; the child enters a network and a mount namespace
// of its own (root only), brings up its loopback link and bind-mounts a
// resolv.conf naming 127.0.0.1 as the only server (plus an nsswitch.conf of
// "files dns" and an /etc/hosts holding only localhost), then runs the test
// body. A UDP socket on 127.0.0.1:53 reads every query and answers none, and
// the resolver is told to wait as long as it can (30 s a try, 5 tries), so a
// call that waits for its lookup to end is held for minutes, far beyond any
// limit a test checks. Nothing reaches the host's network or files: the
// namespaces go with the child.
//
// Call it before the test starts threads of its own (it forks). Failures of
// the body's assertions in the child fail the calling test; when the machine
// refuses the namespaces (not root), the test fails.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "test_support/waiters.h"

namespace test_support {

// A name under the reserved ".test" domain that no local file knows.
inline constexpr char kUnresolvedHost[] = "unanswered.orbion.test";

// How much later than its limit a call may return in a test here. A call
// that waits for its lookup is held for minutes, far past this; the room is
// for a loaded machine, not for the lookup.
inline constexpr std::chrono::seconds kLimitRoom{3};

// Writes how long a call under test took, for the record of a run.
void PrintTook(const std::string& what, std::chrono::steady_clock::duration took);

// The server on 127.0.0.1:53 that reads and never answers, inside the child.
class DnsBlackhole {
 public:
  // Binds 127.0.0.1:53; throws std::runtime_error when it cannot.
  DnsBlackhole();
  ~DnsBlackhole();
  DnsBlackhole(const DnsBlackhole&) = delete;
  DnsBlackhole& operator=(const DnsBlackhole&) = delete;

  // Queries read so far.
  size_t Queries() { return queries_.Value(); }
  // Waits until a query arrived: a lookup is under way. False at the deadline.
  bool WaitForQuery(std::chrono::milliseconds deadline = kWaitDeadline) { return queries_.WaitFor(1, deadline); }

 private:
  void Loop();

  int socket_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  Counter queries_;
  std::thread reader_;
};

// Runs `body` in a child process inside the blackhole (see above) and waits
// up to `deadline` for it; a child still running then is killed and fails
// the test.
void RunInDnsBlackhole(const std::function<void(DnsBlackhole&)>& body,
                       std::chrono::milliseconds deadline = kWaitDeadline);

}  // namespace test_support
