#pragma once

// The command line of both cloud-gaming programs: key/value pairs after the
// program path ("-ppid 4242").

#include <map>
#include <string>
#include <vector>

namespace cirra4orbion {

// Pairs of the arguments after the program path: key (as written) and
// value; a final unpaired argument is dropped, a repeated key keeps its
// last value.
std::map<std::string, std::string> ArgumentPairs(const std::vector<std::string>& arguments);

}  // namespace cirra4orbion
