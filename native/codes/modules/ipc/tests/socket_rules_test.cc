// Who may be a peer of the client's sockets, and what an accept error does
// to the accept loop.
#include "socket_rules.h"

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace orbion_mac::modules {
namespace {

// The rule is plain equality, with no exception for root in either direction: uid 0 is refused by
// a client running as 1000, and 1000 by one running as 0.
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

// Two things must hold: the type bits say socket, and the owner is our own uid. The permission
// bits do not count, so 0600 and 0777 give the same answer.
TEST(SocketRulesTest, OnlySocketsOfOurOwnUidAreTrusted) {
  struct {
    const char* what;
    // Type and permission bits together, as in st_mode. A link shows up as S_IFLNK only when the
    // mode comes from lstat, since stat follows it.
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

// Errors that concern one connection or a passing state are retried. Shortages of descriptors or
// memory back off, because the waiting connection stays queued and an immediate retry would spin.
// Errors that mean a bad descriptor or argument end the loop, as repeating the call cannot help.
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

}  // namespace
}  // namespace orbion_mac::modules
