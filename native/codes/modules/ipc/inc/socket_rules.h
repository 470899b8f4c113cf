#pragma once

// Who may talk to the client over its local sockets, how the accept loop
// reacts to an accept error, and how soon a connection is read again.
// Pure functions, so that the rules can be checked from tables without a
// second user account.

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace orbion_mac::modules {

// A peer of a local socket must run as the client's own user. The socket
// files carry mode 0600 as well; this check also holds when a file's mode
// was widened or a peer got hold of a descriptor some other way.
bool IsPeerUidAllowed(uid_t peer_uid, uid_t own_uid);

// A socket file the client connects to must be a socket owned by the
// client's user: in a shared folder such as /tmp anyone may create a file of
// that name first.
bool IsTrustedSocketFile(mode_t mode, uid_t owner_uid, uid_t own_uid);

enum class AcceptErrorAction {
  kRetry,    // transient (interrupted, the client gave up, no connection yet): accept again
  kBackOff,  // out of descriptors or memory: wait a little, then accept again
  kGiveUp,   // the listening socket itself is unusable: end the accept loop
};

AcceptErrorAction ClassifyAcceptError(int error);

// How long a connection waits before it is read again, after a read of
// `bytes` that handed over `frames` whole frames and took the receive
// thread `read_cost` of processor time in the kernel. Each write of a peer
// reaches the client as a buffer of its own, which the kernel hands over
// and frees at a cost (about 1 to 2 us) that does not follow its length,
// and a read that wakes the receive thread costs more still: a peer
// writing small frames one at a time cost the client a tenth of a core at
// 10,000 writes a second. A read under kSmallRead therefore waits
// kSmallReadPause, and kPausePerFrame more for every frame it handed over
// (at most kLongestReadPause), so that such writes are taken many to a
// read and a few thousand a second at the most; a peer that writes faster
// waits for room in its socket. A peer whose socket holds more (a larger
// send buffer) fills whole reads with tiny writes: 64 KiB of 7-byte writes
// take the kernel about 12 ms to hand over, one 64 KiB write 15 us. A
// read may cost kReadCostPerKiB for each KiB it handed over (a third of
// 1 s per 16 MiB); one that cost more, and at least
// kSeparateWriteCostPerFrame for each frame, handed over separate writes
// (a read of whole buffers now and then takes a millisecond or two, for
// thousands of frames), and the connection rests kRestPerReadCost times
// what it cost beyond its bytes (1% of a core), and at least
// kPausePerFrame for every frame. Reads of whole buffers (a flood of
// large writes, a large frame) cost far less and are read again at once.
// A request that comes alone is handled at once.
inline constexpr std::size_t kSmallRead = 16 * 1024;
inline constexpr std::chrono::microseconds kSmallReadPause{4000};
inline constexpr std::chrono::microseconds kPausePerFrame{150};
inline constexpr std::chrono::microseconds kLongestReadPause{50000};
inline constexpr std::chrono::nanoseconds kReadCostPerKiB{20000};
inline constexpr std::chrono::nanoseconds kSeparateWriteCostPerFrame{500};
inline constexpr int kRestPerReadCost = 100;
// A reader whose frames cost it more than the client's may rest longer for
// each separate write (`pause_per_separate_write`).
std::chrono::microseconds PauseAfterRead(std::size_t bytes, std::size_t frames, std::chrono::nanoseconds read_cost,
                                         std::chrono::microseconds pause_per_separate_write = kPausePerFrame);

}  // namespace orbion_mac::modules
