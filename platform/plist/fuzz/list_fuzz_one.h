#pragma once

// The contract of the list reader of files (plist::Read) on any bytes,
// shared by the libFuzzer targets and the replay of their corpus.

#include <string>
#include <string_view>

namespace plist_fuzz {

// Empty when the contract held, else what broke, under no bound of bytes
// of its own and under its own length: the reader gives a value or a
// reason; a value is within the bounds (containers nested at most
// kMaxDepth deep, at most as many values as the bound allows,
// kMaxContentBytes of text and data); written back in the format it was
// read from under the same bound, it is either refused with a reason or
// read again as the same tree. Crashes, leaks and reads out of bounds are
// the sanitizers' to find.
std::string CheckListBytes(std::string_view bytes);

}  // namespace plist_fuzz
