/*
 * Forwards the home folder lookup to the platform layer unchanged.
 */
#include "home_folder.h"

#include "home_folder_path.h"

namespace common {

std::string HomeFolder() { return orbion_platform::HomeFolder(); }

}  // namespace common
