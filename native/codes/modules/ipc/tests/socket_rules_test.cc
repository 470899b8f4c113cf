// Who may be a peer of the client's sockets, and what an accept error does
// to the accept loop.
#include "socket_rules.h"

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace orbion_mac::modules {
namespace {

TEST(SocketRulesTest, OnlyPeersOfOurOwnUidAreAllowed) {
  struct {
    uid_t peer;
    uid_t own;
    bool allowed;
  } cases[] = {
      {1000, 1000, true},   {0, 0, true},         {1001, 1000, false},
      {0, 1000, false},     {65534, 0, false},    {1000, 0, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(IsPeerUidAllowed(test.peer, test.own), test.allowed) << test.peer << " vs " << test.own;
  }
}

TEST(SocketRulesTest, OnlySocketsOfOurOwnUidAreTrusted) {
  struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    uid_t own;
    bool trusted;
  } cases[] = {
      {"our socket", S_IFSOCK | 0600, 1000, 1000, true},
      {"our socket, wider mode", S_IFSOCK | 0777, 1000, 1000, true},
      {"root's socket for root", S_IFSOCK | 0600, 0, 0, true},
      {"another user's socket", S_IFSOCK | 0600, 1001, 1000, false},
      {"root's socket for a user", S_IFSOCK | 0666, 0, 1000, false},
      {"our regular file", S_IFREG | 0600, 1000, 1000, false},
      {"our symbolic link", S_IFLNK | 0777, 1000, 1000, false},
      {"our folder", S_IFDIR | 0700, 1000, 1000, false},
      {"our pipe", S_IFIFO | 0600, 1000, 1000, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(IsTrustedSocketFile(test.mode, test.owner, test.own), test.trusted) << test.what;
  }
}

TEST(SocketRulesTest, TransientAcceptErrorsKeepTheLoopGoing) {
  struct {
    int error;
    AcceptErrorAction action;
  } cases[] = {
      {EINTR, AcceptErrorAction::kRetry},        {EAGAIN, AcceptErrorAction::kRetry},
      {ECONNABORTED, AcceptErrorAction::kRetry}, {EPROTO, AcceptErrorAction::kRetry},
      {EPERM, AcceptErrorAction::kRetry},        {ENETDOWN, AcceptErrorAction::kRetry},
      {EHOSTUNREACH, AcceptErrorAction::kRetry}, {EMFILE, AcceptErrorAction::kBackOff},
      {ENFILE, AcceptErrorAction::kBackOff},     {ENOBUFS, AcceptErrorAction::kBackOff},
      {ENOMEM, AcceptErrorAction::kBackOff},     {EBADF, AcceptErrorAction::kGiveUp},
      {EINVAL, AcceptErrorAction::kGiveUp},      {ENOTSOCK, AcceptErrorAction::kGiveUp},
      {EFAULT, AcceptErrorAction::kGiveUp},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ClassifyAcceptError(test.error), test.action) << test.error;
  }
}

TEST(SocketRulesTest, ReadsWaitByTheFramesTheyHandedOverAndTheirCost) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  struct Case {
    std::size_t bytes;
    std::size_t frames;
    nanoseconds read_cost;
    microseconds pause;
  } cases[] = {
      {6, 1, nanoseconds(2000), microseconds(4150)},          // a request alone: handled, then a short wait
      {1800, 300, nanoseconds(400000), microseconds(49000)},  // a socket full of tiny writes
      {kSmallRead - 1, 100, nanoseconds(0), microseconds(19000)},
      {kSmallRead - 1, 100000, nanoseconds(0), microseconds(50000)},  // never past the longest
      {kSmallRead, 2730, nanoseconds(4000), microseconds(0)},         // a flood of whole buffers: at once
      {65536, 10923, nanoseconds(15000), microseconds(0)},
      // The same when the kernel took longer for once: past what the bytes
      // pay for, far below what separate writes cost.
      {65536, 10923, nanoseconds(1650000), microseconds(0)},
      {100, 0, nanoseconds(0), microseconds(4000)},  // part of a frame
      // Within what its bytes pay for (20 us a KiB): at once.
      {65536, 1024, nanoseconds(1280000), microseconds(0)},
      // One nanosecond past it: separate writes, 150 us a frame.
      {65536, 1024, nanoseconds(1280001), microseconds(153600)},
      // 64 KiB of 7-byte writes (a peer with a large send buffer).
      {65536, 9362, nanoseconds(12000000), microseconds(1404300)},
      // Few frames for their cost (a frame written a byte at a time): what
      // the read cost beyond its bytes, a hundred times over.
      {65536, 10, nanoseconds(80000000), microseconds(7872000)},
      // A small read that cost more than its pause pays for.
      {700, 100, nanoseconds(1000000), microseconds(98633)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PauseAfterRead(c.bytes, c.frames, c.read_cost).count(), c.pause.count())
        << c.bytes << " bytes, " << c.frames << " frames, " << c.read_cost.count() << " ns";
  }
  // A reader that rests longer for each separate write, and only for such.
  EXPECT_EQ(PauseAfterRead(65536, 9362, nanoseconds(12000000), microseconds(300)).count(), 2808600);
  EXPECT_EQ(PauseAfterRead(65536, 10923, nanoseconds(15000), microseconds(300)).count(), 0);
}

}  // namespace
}  // namespace orbion_mac::modules
