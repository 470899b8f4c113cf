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
// `bytes` that handed over `frames` whole frames. Each write of a peer
// reaches the client as a buffer of its own, which the kernel hands over
// and frees at a cost (about 2 us) that does not follow its length, and a
// read that wakes the receive thread costs more still: a peer writing
// small frames one at a time cost the client a tenth of a core at 10,000
// writes a second. A read under kSmallRead therefore waits kSmallReadPause,
// and kPausePerFrame more for every frame it handed over (at most
// kLongestReadPause), so that such writes are taken many to a read and a
// few thousand a second at the most; a peer that writes faster waits for
// room in its socket. Reads of larger bytes (a flood of whole buffers, a
// large frame) are read again at once: what they cost follows their
// length. A request that comes alone is handled at once.
inline constexpr std::size_t kSmallRead = 16 * 1024;
inline constexpr std::chrono::microseconds kSmallReadPause{4000};
inline constexpr std::chrono::microseconds kPausePerFrame{150};
inline constexpr std::chrono::microseconds kLongestReadPause{50000};
std::chrono::microseconds PauseAfterRead(std::size_t bytes, std::size_t frames);

}  // namespace orbion_mac::modules
