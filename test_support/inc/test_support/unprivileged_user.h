#pragma once

// Tests of a file the user may not read. The suite runs as root, who reads
// every file whatever its mode: the body runs in a forked copy of the test
// process as an unprivileged user (as root: nobody, 65534, after the
// test's $HOME is given to that user; as anyone else: that user, who is
// held by a file's mode as it is). Fork only while the test process has no
// other threads.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace test_support {

// The user the body runs as.
uid_t UnprivilegedUid();

// Runs `body` as that user (see RunInNamespaceChild: its failures become
// the calling test's; a child that cannot drop its rights, crashes or
// outlives `deadline` fails the calling test).
void RunAsUnprivilegedUser(const std::function<void()>& body,
                           std::chrono::seconds deadline = std::chrono::seconds(120));

// The same, with `as_root` run first, as root, once the test's $HOME is the
// user's: what root leaves in the user's folders (a run under sudo). Run
// as anyone else, `as_root` runs as that user, who cannot make root's
// files: a test of them asks for root first.
void RunAsUnprivilegedUserAfter(const std::function<void()>& as_root, const std::function<void()>& body,
                                std::chrono::seconds deadline = std::chrono::seconds(120));

}  // namespace test_support
