#include "frame_codec.h"

#include <algorithm>
#include <exception>

#include "keyed_archive.h"

namespace orbion_platform::cirraipc::internal {
namespace {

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
    event.problem = "body of " + std::to_string(body.size()) + " bytes has no command";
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
  if (!event.payload) event.problem = "payload of command " + std::to_string(event.cmd) + " not read: " + error;
  return event;
}

}  // namespace

std::string KeepAlivePacket() { return std::string(4, '\0'); }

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

std::vector<FrameEvent> FrameReader::Feed(std::string_view bytes) {
  std::vector<FrameEvent> events;
  if (broken_) return events;
  pending_.append(bytes);
  std::size_t at = 0;
  while (pending_.size() - at >= 4) {
    std::uint32_t length = GetU32(std::string_view(pending_).substr(at, 4));
    if (length > max_body_) {
      FrameEvent event;
      event.kind = FrameEvent::Kind::kOversize;
      event.problem = "packet of " + std::to_string(length) + " bytes exceeds the link's limit";
      events.push_back(std::move(event));
      broken_ = true;
      pending_.clear();
      return events;
    }
    if (length == 0) {
      events.push_back(FrameEvent{});
      at += 4;
      continue;
    }
    if (pending_.size() - at - 4 < length) break;
    events.push_back(ReadBody(std::string_view(pending_).substr(at + 4, length)));
    at += 4 + length;
  }
  pending_.erase(0, at);
  // What the packet begun needs (at most the cap), or what is held.
  const std::size_t needed =
      pending_.size() >= 4 ? 4 + static_cast<std::size_t>(GetU32(pending_)) : pending_.size();
  if (pending_.capacity() > 2 * std::max(needed, kKeptBufferBytes)) {
    // A larger packet was read: its room goes back, whether or not the
    // next one has begun.
    std::string fresh;
    fresh.reserve(needed);
    fresh.append(pending_);
    pending_.swap(fresh);
  } else if (pending_.size() >= 4) {
    // A packet has begun: room for all of it at once, rather than doubling
    // as its pieces come, which held up to three times its size while the
    // buffer was copied.
    pending_.reserve(needed);
  }
  return events;
}

}  // namespace orbion_platform::cirraipc::internal
