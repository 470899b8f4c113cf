/*
 * Looks up the user's home folder, in the environment first; an empty HOME counts as unset.
 */
#include "home_folder_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orbion_platform {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
    // pw_dir points into buf, so the path is copied into the result before buf is freed.
    return found->pw_dir;
  }
  return {};
}

}  // namespace orbion_platform
