#pragma once

// The body of a test run in a forked copy of the test process that first
// enters namespaces of its own (network, mount, ...). Fork only while the
// test process has no other threads.

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// Runs `body` in the child after `enter` (false, with the reason on the
// child's standard error, when the namespaces cannot be made). Every gtest
// failure in the child becomes a failure of the calling test (with its file
// and line); a child that cannot enter (`setup_failure` says so), crashes or
// outlives `deadline` fails the calling test too. `what` names the
// namespace in the messages.
void RunInNamespaceChild(const std::string& what, const std::string& setup_failure, const std::function<bool()>& enter,
                         const std::function<void()>& body, std::chrono::seconds deadline);

}  // namespace test_support
