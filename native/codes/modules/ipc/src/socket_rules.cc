/*
 * Decides from plain values alone, without touching a descriptor or keeping state.
 */
#include "socket_rules.h"

#include <errno.h>
#include <sys/stat.h>

namespace orbion_mac::modules {

bool IsPeerUidAllowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid; }

// Given a mode from lstat, a symbolic link fails here even when it points to a socket.
bool IsTrustedSocketFile(mode_t mode, uid_t owner_uid, uid_t own_uid) {
  return S_ISSOCK(mode) && owner_uid == own_uid;
}

AcceptErrorAction ClassifyAcceptError(int error) {
  switch (error) {
    case EINTR:
    // EWOULDBLOCK gets a label only where its value differs, as equal case labels do not compile.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    // Errors of the new connection that Linux passes on through accept.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptErrorAction::kRetry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptErrorAction::kBackOff;
    default:
      return AcceptErrorAction::kGiveUp;
  }
}

}  // namespace orbion_mac::modules
