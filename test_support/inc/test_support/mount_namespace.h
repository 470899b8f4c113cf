#pragma once

// Tests that change mounts (a tiny, full file system under the test's own
// $HOME) do it in a mount namespace of their own: the body runs in a forked
// child inside a new mount namespace where every mount is private, as root;
// without root, inside a new user namespace too, where this user is root.
// What the body starts (programs, their children) sees its mounts; the rest
// of the machine does not. The network is the machine's (127.0.0.1 works).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace test_support {

// Runs `body` in the namespace child (see RunInNamespaceChild); a namespace
// that cannot be made fails the calling test with the reason.
void RunInMountNamespace(const std::function<void()>& body,
                         std::chrono::seconds deadline = std::chrono::seconds(120));

// In the body: a tmpfs of `bytes` over `folder` (made first when missing);
// false, with a test failure, when it cannot be mounted.
bool MountTmpfs(const std::string& folder, size_t bytes);
// Fills the file system of `folder` with the file `folder`/<name> until no
// byte more fits; false, with a test failure, when it ends for another reason.
bool FillFileSystem(const std::string& folder, const std::string& name);

}  // namespace test_support
