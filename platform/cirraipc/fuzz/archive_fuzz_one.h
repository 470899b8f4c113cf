#pragma once

// The contract of the keyed-archive decoder and the link's frame reader on
// any bytes, shared by the libFuzzer target, the replay of its corpus and
// the deterministic fuzz test.

#include <string>
#include <string_view>

namespace cirraipc_fuzz {

// Empty when the contract held, else what broke: the decoder refuses with
// a reason or gives a value that our encoder either refuses with a reason
// or writes so that it reads back as the same tree; the list reader of
// files (plist::Read, binary or XML) gives a value or a reason, and its
// checks refuse what passes its bounds before libplist builds it; the
// frame reader (when `through_frames`) makes of a packet around the bytes
// one message, with the payload or the reason it has none. Crashes
// (libplist's stack overflowing included), leaks and reads out of bounds
// are the sanitizers' to find.
std::string CheckArchiveBytes(std::string_view bytes, bool through_frames = true);

}  // namespace cirraipc_fuzz
