#pragma once

// A descriptor handed from one process to another over a Unix socket
// (SCM_RIGHTS, with one byte): the child stand-in of the cost measures
// hands the measuring process the link it greeted.

#include <sys/socket.h>

#include <cstring>

#include "scoped_fd.h"

namespace crgame_cost {

// One byte and room for one descriptor.
struct DescriptorMessage {
  char byte = 'L';
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  DescriptorMessage() {
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// Sends `fd` over the connected socket `over`; false on failure.
inline bool SendDescriptor(int over, int fd) {
  DescriptorMessage message;
  cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(over, &message.header, MSG_NOSIGNAL) == 1;
}

// The descriptor the peer of `from` sent (blocking); invalid when none came.
inline orbion_platform::ScopedFd ReceiveDescriptor(int from) {
  DescriptorMessage message;
  if (::recvmsg(from, &message.header, MSG_CMSG_CLOEXEC) != 1) return {};
  cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) return {};
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return orbion_platform::ScopedFd(fd);
}

}  // namespace crgame_cost
