#pragma once

// What a log or store holds after a full disk: the tests number their
// records ("<n> <filler>"), and the writer counts those the file could not
// take in records of its own. Every record is one or the other, whole.

#include <regex>
#include <string>
#include <vector>

namespace test_support {

// Checks `records` (the file's records in order, without their line ends):
// each is a numbered record "<n> <filler>" (the numbers ascending) or a
// record matching `told` (its first group is a count of lost records); a
// record that is neither fails the calling test. The first `before`
// numbers are 0 to before-1 (written before the disk filled), and the
// numbers kept and the counts told add up to `total`, with some told.
void ExpectKeptOrTold(const std::vector<std::string>& records, const std::string& filler, const std::regex& told,
                      int before, int total);

}  // namespace test_support
