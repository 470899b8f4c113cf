#include "socket_rules.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace orbion_mac::modules {

bool IsPeerUidAllowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid; }

bool IsTrustedSocketFile(mode_t mode, uid_t owner_uid, uid_t own_uid) {
  return S_ISSOCK(mode) && owner_uid == own_uid;
}

namespace {

std::chrono::microseconds PauseForSmallRead(std::size_t bytes, std::size_t frames) {
  if (bytes >= kSmallRead) return std::chrono::microseconds(0);
  // Frames beyond what the longest pause holds count no more (no overflow).
  const std::size_t counted = std::min<std::size_t>(frames, kLongestReadPause / kPausePerFrame);
  return std::min(kLongestReadPause, kSmallReadPause + kPausePerFrame * static_cast<int64_t>(counted));
}

std::chrono::nanoseconds AllowedReadCost(std::size_t bytes) {
  // Exact in nanoseconds for any read of less than hundreds of TiB.
  return kReadCostPerKiB * static_cast<int64_t>(bytes) / 1024;
}

// Whether the read took its frames from separate writes.
bool ReadOfSeparateWrites(std::size_t bytes, std::size_t frames, std::chrono::nanoseconds read_cost) {
  // A part of a frame counts as one.
  const std::size_t counted = std::max<std::size_t>(frames, 1);
  return read_cost > AllowedReadCost(bytes) && read_cost / kSeparateWriteCostPerFrame >= static_cast<int64_t>(counted);
}

}  // namespace

std::chrono::microseconds PauseAfterRead(std::size_t bytes, std::size_t frames, std::chrono::nanoseconds read_cost,
                                         std::chrono::microseconds pause_per_separate_write) {
  const std::chrono::microseconds small = PauseForSmallRead(bytes, frames);
  if (!ReadOfSeparateWrites(bytes, frames, read_cost)) return small;
  const std::chrono::nanoseconds past = read_cost - AllowedReadCost(bytes);
  const auto beyond = std::chrono::ceil<std::chrono::microseconds>(past * kRestPerReadCost);
  return std::max({small, beyond, pause_per_separate_write * static_cast<int64_t>(frames)});
}

AcceptErrorAction ClassifyAcceptError(int error) {
  switch (error) {
    case EINTR:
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
