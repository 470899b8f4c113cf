/*
 * Copies fields out of raw event records by byte offset, with Field doing every read and Success
 * and Text built on it. No function here checks the record for null; StreamcoreManager's OnEvent
 * does so before it calls them. For a command it then compares the two sizes through
 * CheckChannelSize before a delegate sees the bytes.
 */
#include "GsEventRecords.h"

#include <cstring>

#include "vireo_gs.h"

namespace cirra4orbion {
namespace {

namespace layout = vireo::gs::layout;

template <typename T>
T Field(const void* record, std::size_t offset) {
  T value;
  // Copying bytes avoids a cast that would need the offset to be aligned for T; T must be
  // trivially copyable.
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}

bool Success(const void* record) { return Field<int32_t>(record, layout::kResult) == 0; }

// A library text: its second 8-byte word points to zero-terminated text.
std::string Text(const void* record, std::size_t offset) {
  static_assert(sizeof(vireo::VText) == 32);
  const char* data = Field<const char*>(record, offset + 8);
  // Building a std::string from a null pointer is undefined, so null becomes empty text.
  return data != nullptr ? std::string(data) : std::string();
}

}  // namespace

LaunchStreamHostEvent ReadLaunchStreamHostEvent(const void* record) {
  LaunchStreamHostEvent e;
  e.success = Success(record);
  e.gameId = Field<uint64_t>(record, layout::kLaunchGameId);
  e.launchParam = Text(record, layout::kLaunchParam);
  e.openId = Text(record, layout::kLaunchOpenId);
  e.cloudGameId = Text(record, layout::kLaunchCloudGameId);
  e.gameName = Text(record, layout::kLaunchGameName);
  return e;
}

GameResultEvent ReadGameResultEvent(const void* record) {
  return GameResultEvent{Success(record), Field<uint64_t>(record, layout::kRetGameId)};
}

JwtEvent ReadJwtEvent(const void* record) {
  JwtEvent e;
  e.success = Success(record);
  e.ticket = Text(record, layout::kJwtTicket);
  e.expiredTime = Field<uint32_t>(record, layout::kJwtExpiredTime);
  e.validPeriod = Field<uint32_t>(record, layout::kJwtValidPeriod);
  return e;
}

CmdEvent ReadCmdEvent(const void* record) {
  const auto bytes = Field<vireo::VBytes>(record, layout::kCmdBytes);
  CmdEvent e;
  // Borrowed, not copied: the pointer is good only while the library keeps the bytes.
  e.data = bytes.data;
  e.bytesPresent = bytes.data != nullptr ? bytes.size : 0;
  e.size = Field<int32_t>(record, layout::kCmdSize);
  return e;
}

int32_t ReadSystemState(const void* record) { return Field<int32_t>(record, layout::kSystemState); }

ChannelSize CheckChannelSize(int64_t size, uint64_t present) {
  // The sign still counts when nothing is present: size -1 with 0 bytes is kOutOfRange, size 0 is
  // kEmpty.
  if (size == 0 || present == 0) return size < 0 ? ChannelSize::kOutOfRange : ChannelSize::kEmpty;
  if (size < 0 || static_cast<uint64_t>(size) > present) return ChannelSize::kOutOfRange;
  return ChannelSize::kUsable;
}

}  // namespace cirra4orbion
