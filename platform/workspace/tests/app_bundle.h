#pragma once

// A bundle made for a test: <folder>/<name>.app/Contents/MacOS/<name> (a
// copy of sleep(1)) with an Info.plist naming `identifier`.

#include <sys/types.h>

#include <string>

namespace workspace_test {

// The bundle's executable path; empty (with a test failure) on error.
std::string MakeSleeperBundle(const std::string& folder, const std::string& name, const std::string& identifier);

// Starts the executable with "60" (it sleeps a minute unless killed).
pid_t StartSleeper(const std::string& executable);

// Kills and reaps a child started by StartSleeper.
void KillAndReap(pid_t pid);

}  // namespace workspace_test
