#pragma once

// Tests that change the network do it in a namespace of their own: the body
// runs in a forked child inside new network and mount namespaces, with
// loopback up and /sys mounted afresh (so /sys/class/net shows the new
// namespace's links). Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN).
//
// Use only addresses reserved for documentation (192.0.2.0/24) for links
// and routes, and send no traffic to them.

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// Runs `body` in the namespace child. Every gtest failure in the child
// becomes a failure of the calling test (with its file and line); a child
// that cannot set up the namespace, crashes or outlives `deadline` fails the
// calling test too. Call while the test process has no other threads.
void RunInNetNamespace(const std::function<void()>& body,
                       std::chrono::seconds deadline = std::chrono::seconds(120));

// Helpers for the body (each runs `ip` with an argument vector, no shell);
// false, with a test failure, when `ip` fails.
// Two linked virtual Ethernet ends, both up (carrier on).
bool AddVethPair(const std::string& name, const std::string& peer);
bool SetLinkUp(const std::string& name, bool up);
bool AddAddress(const std::string& link, const std::string& address_with_prefix);  // "192.0.2.2/24"
bool AddDefaultRoute(const std::string& gateway, const std::string& link);          // via "192.0.2.1"
bool RemoveDefaultRoute();

}  // namespace test_support
