/*
 * Walks the arguments in steps of two from index 1, so a missing value shifts the pairs after it.
 */
#include "ProgramArguments.h"

namespace cirra4orbion {

std::map<std::string, std::string> ArgumentPairs(const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> pairs;
  for (size_t i = 1; i + 1 < arguments.size(); i += 2) pairs[arguments[i]] = arguments[i + 1];
  return pairs;
}

}  // namespace cirra4orbion
