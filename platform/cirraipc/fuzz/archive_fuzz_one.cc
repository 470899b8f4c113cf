#include "archive_fuzz_one.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "cirraipc.h"
#include "frame_codec.h"
#include "keyed_archive.h"
#include "plist_io.h"

namespace cirraipc_fuzz {
namespace {

using orbion_platform::plist::Value;

// NaN never equals itself: such a tree cannot be compared after a round
// trip.
bool HoldsNotANumber(const Value& value) {
  if (const double* real = value.AsReal()) return std::isnan(*real);
  if (const auto* date = value.AsDate()) return std::isnan(date->seconds_since_2001);
  if (const auto* array = value.AsArray()) {
    for (const Value& v : *array)
      if (HoldsNotANumber(v)) return true;
  }
  if (const auto* dict = value.AsDictionary()) {
    for (const auto& entry : *dict)
      if (HoldsNotANumber(entry.second)) return true;
  }
  return false;
}

std::string CheckDecoder(std::string_view bytes) {
  std::string error;
  std::optional<Value> value = orbion_platform::plist::DecodeKeyedArchive(bytes, &error);
  if (!value) return error.empty() ? "refused without a reason" : "";
  std::string encode_error;
  std::optional<std::string> again = orbion_platform::plist::EncodeKeyedArchive(*value, &encode_error);
  if (!again) return encode_error.empty() ? "an accepted value the encoder refuses without a reason" : "";
  std::optional<Value> reread = orbion_platform::plist::DecodeKeyedArchive(*again, &error);
  if (!reread) return "our own archive of an accepted value is refused: " + error + "; decoded first as " + Describe(*value);
  if (!HoldsNotANumber(*value) && !(*reread == *value)) {
    return "the value changed in a round trip: " + Describe(*value) + " became " + Describe(*reread);
  }
  return "";
}

// The list reader of files on the same bytes (binary or XML): a value or a
// reason, and never a refusal of libplist's tree for its depth or size
// (those texts, unlike the checks', name no format): the checks before
// libplist must have refused such a list, as libplist frees a tree by
// recursion.
std::string CheckListReader(std::string_view bytes) {
  std::string error;
  std::optional<Value> value = orbion_platform::plist::Read(bytes, &error);
  if (value) return "";
  if (error.empty()) return "the list reader refused without a reason";
  if (error.rfind("nested deeper", 0) == 0 || error.rfind("more than", 0) == 0) {
    return "libplist built a tree past the bounds (" + error + ")";
  }
  return "";
}

std::string CheckFrames(std::string_view bytes) {
  using orbion_platform::cirraipc::internal::FrameEvent;
  std::string packet(8, '\0');
  const auto body = static_cast<std::uint32_t>(bytes.size() + 4);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(body >> (8 * i));
  packet[4] = 5;
  packet.append(bytes);
  orbion_platform::cirraipc::internal::FrameReader reader(orbion_platform::cirraipc::kMaxBodyBytes);
  std::vector<FrameEvent> events = reader.Feed(packet);
  if (events.size() != 1 || events[0].kind != FrameEvent::Kind::kMessage || events[0].cmd != 5) {
    return "a packet did not give one message of command 5";
  }
  if (!events[0].payload && events[0].problem.empty()) return "a message without payload and without a reason";
  return "";
}

}  // namespace

std::string CheckArchiveBytes(std::string_view bytes, bool through_frames) {
  std::string broken = CheckDecoder(bytes);
  if (broken.empty()) broken = CheckListReader(bytes);
  if (broken.empty() && through_frames) broken = CheckFrames(bytes);
  return broken;
}

}  // namespace cirraipc_fuzz
