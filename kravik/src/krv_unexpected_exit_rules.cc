/*
 * Holds the decisions of the exit check apart from its storage and timing; but for the reading of
 * the boot identity, each result depends on the arguments alone.
 */
#include "kravik/krv_unexpected_exit_rules.h"

#include "krv_files.h"

namespace kravik {

// An unreadable identity counts as no reboot and stores nothing. A missing stored one counts as a
// reboot, so a first run resets the flags and is not judged.
KRVRebootCheck KRVCheckReboot(const std::optional<std::string>& current, const std::optional<std::string>& stored) {
  if (!current || current->empty()) return {};
  if (stored && *stored == *current) return {};
  return {true, true};
}

std::optional<std::string> KRVReadBootIdentity(const std::string& path) {
  std::string text;
  if (!files::ReadSystemFile(path, 128, text)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

KRVExitCheckStep KRVDecideExitCheck(const KRVExitCheckInput& input) {
  // Tested before alreadyChecked: a reset cause wins even after a check has judged.
  if (input.rebooted || input.versionChanged || input.debuggerAttached) return KRVExitCheckStep::kResetToSafe;
  return input.alreadyChecked ? KRVExitCheckStep::kAlreadyChecked : KRVExitCheckStep::kJudge;
}

bool KRVIsUnexpectedExit(bool crashedLastSession, bool exitedSafelyLastSession) {
  return !crashedLastSession && !exitedSafelyLastSession;
}

std::string KRVUnexpectedExitReason(bool memoryWarning) {
  std::string reason = "The application did not terminate cleanly but no crash occured.";
  if (memoryWarning) reason += "\nThe application received at least one Low Memory Warning.";
  return reason;
}

}  // namespace kravik
