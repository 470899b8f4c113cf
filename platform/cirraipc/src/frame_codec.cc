#include "frame_codec.h"

#include <algorithm>
#include <exception>

#include "keyed_archive.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// What a decoded value takes at most, with its place in its container (a
// dictionary's node and key).
constexpr std::size_t kValueBytesAtMost = 128;
// Room the reader keeps between packets.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t GetU32(std::string_view in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

FrameEvent ReadBody(std::string_view body) {
  FrameEvent event;
  if (body.size() < 4) {
    event.kind = FrameEvent::Kind::kDropped;
    event.problem = "no command";
    return event;
  }
  event.kind = FrameEvent::Kind::kMessage;
  event.cmd = GetU32(body);
  std::string error;
  try {
    event.payload = plist::DecodeKeyedArchive(body.substr(4), &error);
  } catch (const std::exception& e) {
    // The decoder's bounds should leave no room for this; a payload that
    // still cannot be held is one that is not read.
    event.payload.reset();
    error = e.what();
  }
  if (!event.payload) event.problem = std::move(error);
  return event;
}

}  // namespace

std::string FrameEvent::Describe(std::size_t body_bytes) const {
  switch (kind) {
    case Kind::kDropped:
      return "body of " + std::to_string(body_bytes) + " bytes has " + problem;
    case Kind::kMessage:
      return "payload of command " + std::to_string(cmd) + " not read: " + problem;
    default:
      return problem;
  }
}

std::string KeepAlivePacket() { return std::string(4, '\0'); }

std::size_t DecodedBytesAtMost(std::size_t body_bytes) {
  if (body_bytes < 4) return 0;
  const plist::ArchiveBudget budget = plist::ArchiveBudgetOf(body_bytes - 4);
  return budget.values * kValueBytesAtMost + budget.content_bytes;
}

std::optional<std::string> EncodePacket(const plist::Value& payload, std::uint32_t cmd,
                                        std::uint32_t max_body, std::string* error) {
  std::string archive_error;
  auto archive = plist::EncodeKeyedArchive(payload, &archive_error);
  if (!archive) {
    if (error) *error = "payload cannot be archived: " + archive_error;
    return std::nullopt;
  }
  std::size_t body = 4 + archive->size();
  if (body > max_body) {
    if (error) *error = "message of " + std::to_string(body) + " bytes exceeds the link's limit";
    return std::nullopt;
  }
  std::string packet;
  packet.reserve(4 + body);
  PutU32(packet, static_cast<std::uint32_t>(body));
  PutU32(packet, cmd);
  packet += *archive;
  return packet;
}

void FrameReader::Feed(std::string_view bytes) {
  if (broken_) return;
  Settle();
  if (pending_.size() >= 4 && pending_.size() + bytes.size() > pending_.capacity()) {
    // A packet has begun that needs more room: twice what has come, never
    // more than all of it and the piece that completes it. Room follows
    // the bytes that came, not what a header announces (a bare header of
    // 16 MiB took 16 MiB), and a packet that comes whole takes at most its
    // size and half of it while the buffer is copied.
    const std::size_t length = GetU32(pending_);
    const std::size_t whole = 4 + std::min<std::size_t>(length, max_body_) + kReadPieceBytes;
    // A fresh buffer of that size: reserve() on the buffer itself takes at
    // least twice the room it had.
    std::string fresh;
    fresh.reserve(std::min(whole, std::max(2 * (pending_.size() + bytes.size()), kKeptBufferBytes)));
    fresh.append(pending_);
    pending_.swap(fresh);
  }
  pending_.append(bytes);
}

bool FrameReader::HasPacket() const {
  if (broken_ || HeldBytes() < 4) return false;
  const std::uint32_t length = GetU32(std::string_view(pending_).substr(read_, 4));
  return length > max_body_ || HeldBytes() - 4 >= length;
}

std::optional<std::uint32_t> FrameReader::NextBodyBytes() const {
  if (!HasPacket()) return std::nullopt;
  const std::uint32_t length = GetU32(std::string_view(pending_).substr(read_, 4));
  if (length > max_body_) return std::nullopt;
  return length;
}

std::optional<FrameEvent> FrameReader::Next() {
  if (!HasPacket()) return std::nullopt;
  const std::string_view rest = std::string_view(pending_).substr(read_);
  const std::uint32_t length = GetU32(rest);
  FrameEvent event;
  if (length > max_body_) {
    event.kind = FrameEvent::Kind::kOversize;
    event.problem = "packet of " + std::to_string(length) + " bytes exceeds the link's limit";
    broken_ = true;
    std::string().swap(pending_);
    read_ = 0;
    return event;
  }
  if (length > 0) event = ReadBody(rest.substr(4, length));
  read_ += 4 + length;
  // The packet's bytes go before its message is handled, unless more whole
  // packets wait behind it (they go together, once).
  if (!HasPacket()) Settle();
  return event;
}

void FrameReader::Settle() {
  if (read_ > 0) {
    pending_.erase(0, read_);
    read_ = 0;
  }
  // What the packet begun needs (at most the cap), or what is held.
  std::size_t needed = pending_.size();
  if (pending_.size() >= 4) {
    const std::size_t length = GetU32(pending_);
    if (length <= max_body_) needed = std::max(needed, 4 + length + kReadPieceBytes);
  }
  if (pending_.capacity() > 2 * std::max(needed, kKeptBufferBytes)) {
    // A larger packet was read: its room goes back, whether or not the
    // next one has begun.
    std::string fresh;
    fresh.reserve(std::max(pending_.size(), kKeptBufferBytes));
    fresh.append(pending_);
    pending_.swap(fresh);
  }
}

}  // namespace orbion_platform::cirraipc::internal
