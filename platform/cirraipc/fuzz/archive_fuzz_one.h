#pragma once

// The contract of the command link's body reader on any bytes (the
// keyed-archive decoder, the frame reader and the link's engine), shared by
// the libFuzzer target, the replay of its corpus and the deterministic fuzz
// test.

#include <string>
#include <string_view>

namespace cirraipc_fuzz {

// How far the bytes go: the decoder alone; also the frame reader, as a
// packet in a stream; also the link's engine, that stream sent on a socket.
enum class Reach { kDecoder, kFrameReader, kEngine };

// Empty when the contract held, else what broke:
// - the decoder refuses with a reason, or gives a value within the
//   archive's budget (its values and bytes of text and data counted on the
//   tree) that our encoder either refuses with a reason or writes so that
//   it reads back as the same tree (or is refused for its own budget: our
//   archive of a value may be shorter than the one it came from);
// - the frame reader, fed the stream (a keep-alive, a packet of the bytes,
//   a body too short for a command, a last message) in pieces and only
//   when it has no whole packet, gives the event of each in order, the
//   message of the bytes as the decoder read them, and holds no more than
//   one packet and a piece meanwhile;
// - the engine gives, of that stream on a socket, the same two messages in
//   order, then one disconnect when the sender closes.
// Crashes, leaks and reads out of bounds are the sanitizers' to find.
std::string CheckArchiveBytes(std::string_view bytes, Reach reach = Reach::kFrameReader);

}  // namespace cirraipc_fuzz
