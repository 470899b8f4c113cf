/*
 * Forks a child that enters a namespace and runs a test body there, and reports the child's
 * failures in the parent. The failures come through a pipe as lines of text, and the exit status
 * tells passed, failed and setup failed apart. The parent reads the pipe before it waits for the
 * child: a child with more text than the pipe holds would otherwise block in write and not end.
 */
#include "test_support/namespace_child.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "test_support/forked_child.h"

namespace test_support {
namespace {

// Exit codes of the namespace child besides 0 (passed) and 1 (failed).
constexpr int kSetupFailed = 3;

// Sends each failure to the parent, one per line.
void Forward(int fd, const ::testing::TestPartResultArray& results) {
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    std::string line = std::string(result.file_name() ? result.file_name() : "?") + ":" +
                       std::to_string(result.line_number()) + ": " + result.summary();
    // A newline ends a message on the pipe, so those inside a message travel as 0x1f and the
    // parent turns them back.
    for (char& c : line) {
      if (c == '\n') c = '\x1f';
    }
    line += '\n';
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
  }
}

}  // namespace

void RunInNamespaceChild(const std::string& what, const std::string& setup_failure, const std::function<bool()>& enter,
                         const std::function<void()>& body, std::chrono::seconds deadline) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ForkedChild child([&] {
    close(pipe_fds[0]);
    if (!enter()) return kSetupFailed;
    // Catches every failure of the child, from all its threads and from
    // this one even when the calling test had a reporter of its own here.
    ::testing::TestPartResultArray results;
    {
      using Reporter = ::testing::ScopedFakeTestPartResultReporter;
      Reporter all_threads(Reporter::INTERCEPT_ALL_THREADS, &results);
      Reporter this_thread(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      body();
    }
    // Sent only once the body has returned: a child that crashes in the body sends nothing, and
    // the parent learns of it from the wait status.
    Forward(pipe_fds[1], results);
    for (int i = 0; i < results.size(); ++i) {
      if (results.GetTestPartResult(i).failed()) return 1;
    }
    return 0;
  });
  // While the parent holds a write end of its own, read does not see the end of the pipe, and the
  // loop would run into the deadline.
  close(pipe_fds[1]);

  // Failures arrive until the child closes its end (by ending).
  std::string failures;
  const auto end = std::chrono::steady_clock::now() + deadline;
  bool timed_out = false;
  for (;;) {
    // Computed anew each round, so that steady output cannot stretch the deadline. Less than 1 ms
    // left rounds down to 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timed_out = r == 0;
      break;
    }
    char buf[4096];
    ssize_t n = read(pipe_fds[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    failures.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  if (timed_out) {
    // Killed before the wait below, which would otherwise last as long as the hung child.
    child.Kill(SIGKILL);
    ADD_FAILURE() << "the " << what << " child did not end within " << deadline.count() << " s";
  }
  int status = child.Wait();

  size_t start = 0;
  while (start < failures.size()) {
    size_t newline = failures.find('\n', start);
    std::string line = failures.substr(start, newline - start);
    for (char& c : line) {
      if (c == '\x1f') c = '\n';
    }
    ADD_FAILURE() << "in the " << what << ": " << line;
    if (newline == std::string::npos) break;
    start = newline + 1;
  }
  // The SIGKILL above would show up as a death by signal, a second failure for the same timeout.
  if (timed_out) return;
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the " << what << " child died by signal " << WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kSetupFailed) {
    ADD_FAILURE() << setup_failure << "; see the child's standard error";
  } else if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && failures.empty())) {
    // An exit code of 1 gets here only when no message came through; otherwise the messages have
    // already failed the test.
    ADD_FAILURE() << "the " << what << " child failed, wait status " << status;
  }
}

}  // namespace test_support
