#pragma once

// Who may talk to the client over its local sockets, and how the accept
// loop reacts to an accept error.
// Pure functions, so that the rules can be checked from tables without a
// second user account.

#include <sys/types.h>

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

}  // namespace orbion_mac::modules
