#pragma once

// The rules of unexpected-exit detection as pure functions: whether the
// machine restarted since the program last looked, whether a start judges
// the last run at all, and what the "SIGKILL" report says.
// krv_unexpected_exit_manager applies them to the store and the events.

#include <optional>
#include <string>

namespace kravik {

// The machine restarted when its boot identity differs from the one stored,
// or none was stored (a program's first run counts as after a restart).
// Without an identity of the machine the test answers no.
struct KRVRebootCheck {
  bool rebooted = false;
  bool storeIdentity = false;  // the current identity replaces the stored one
};
KRVRebootCheck KRVCheckReboot(const std::optional<std::string>& current, const std::optional<std::string>& stored);

// The kernel's boot id (a random UUID made at each boot), read from
// `path`; nothing when it cannot be read. Unlike the boot time it does
// not move when the wall clock is set, so a clock step is no restart.
std::optional<std::string> KRVReadBootIdentity(const std::string& path = "/proc/sys/kernel/random/boot_id");

enum class KRVExitCheckStep {
  kResetToSafe,     // nothing is judged; the flags become "left safely"
  kAlreadyChecked,  // this process judged the last run already
  kJudge,           // read and reset the flags, maybe report
};
struct KRVExitCheckInput {
  bool rebooted = false;
  bool versionChanged = false;
  bool debuggerAttached = false;
  bool alreadyChecked = false;
};
KRVExitCheckStep KRVDecideExitCheck(const KRVExitCheckInput& input);

// A run is reported when it neither crashed nor left safely.
bool KRVIsUnexpectedExit(bool crashedLastSession, bool exitedSafelyLastSession);

// "The application did not terminate cleanly but no crash occured.", and
// the line on a low-memory warning when one was seen.
std::string KRVUnexpectedExitReason(bool memoryWarning);

}  // namespace kravik
