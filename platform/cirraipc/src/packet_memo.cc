#include "packet_memo.h"

#include <cstring>

#include "frame_codec.h"

namespace orbion_platform::cirraipc::internal {
namespace {

using plist::Type;
using plist::Value;

// The one data value of `value` and what holds it, counting them: null
// unless there is exactly one, of at most PacketMemo::kMaxDataBytes.
void FindData(const Value& value, const Value::Data** found, int* count) {
  switch (value.type()) {
    case Type::kData:
      ++*count;
      *found = value.AsData();
      return;
    case Type::kArray:
      for (const Value& item : *value.AsArray()) FindData(item, found, count);
      return;
    case Type::kDictionary:
      for (const auto& entry : *value.AsDictionary()) FindData(entry.second, found, count);
      return;
    default:
      return;
  }
}

const Value::Data* OneData(const Value& payload) {
  const Value::Data* found = nullptr;
  int count = 0;
  FindData(payload, &found, &count);
  return count == 1 && found->size() <= PacketMemo::kMaxDataBytes ? found : nullptr;
}

// Equal but for the bytes of data values, which need only be as long.
bool SameShape(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::kData:
      return a.AsData()->size() == b.AsData()->size();
    case Type::kArray: {
      const Value::Array& x = *a.AsArray();
      const Value::Array& y = *b.AsArray();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!SameShape(x[i], y[i])) return false;
      }
      return true;
    }
    case Type::kDictionary: {
      const Value::Dictionary& x = *a.AsDictionary();
      const Value::Dictionary& y = *b.AsDictionary();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !SameShape(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// `payload` with its data values' bytes set to `fill`.
Value Filled(const Value& payload, unsigned char fill) {
  if (const Value::Data* data = payload.AsData()) return Value(Value::Data(data->size(), fill));
  if (const Value::Array* array = payload.AsArray()) {
    Value::Array items;
    items.reserve(array->size());
    for (const Value& item : *array) items.push_back(Filled(item, fill));
    return Value(std::move(items));
  }
  if (const Value::Dictionary* dictionary = payload.AsDictionary()) {
    Value::Dictionary entries;
    for (const auto& [key, item] : *dictionary) entries.emplace_hint(entries.end(), key, Filled(item, fill));
    return Value(std::move(entries));
  }
  return payload;
}

}  // namespace

std::optional<std::string> PacketMemo::Packet(const Value& payload, std::uint32_t cmd, std::uint32_t max_body,
                                              std::string* error) {
  const Value::Data* data = OneData(payload);
  if (data != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The body within this cap (the template's was within the one it was
    // learned with).
    if (template_ && template_->shape.cmd == cmd && template_->packet.size() - 4 <= max_body &&
        SameShape(template_->shape.payload, payload)) {
      std::string packet = template_->packet;
      if (!data->empty()) std::memcpy(packet.data() + template_->data_at, data->data(), data->size());
      return packet;
    }
  }
  auto packet = EncodePacket(payload, cmd, max_body, error);
  if (!packet || data == nullptr) return packet;
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_ && last_->cmd == cmd && SameShape(last_->payload, payload)) {
    LearnLocked(*last_, *data, *packet, max_body);
  } else {
    last_ = Shape{cmd, Filled(payload, 0)};
  }
  return packet;
}

void PacketMemo::LearnLocked(const Shape& shape, const Value::Data& data, const std::string& packet,
                             std::uint32_t max_body) {
  // Encoded with two fillings: the data bytes are where, and only where,
  // the two differ.
  auto zeros = EncodePacket(shape.payload, shape.cmd, max_body, nullptr);
  auto ones = EncodePacket(Filled(shape.payload, 0xff), shape.cmd, max_body, nullptr);
  if (!zeros || !ones || zeros->size() != ones->size() || zeros->size() != packet.size()) return;
  std::size_t first = 0;
  while (first < zeros->size() && (*zeros)[first] == (*ones)[first]) ++first;
  std::size_t end = zeros->size();
  while (end > first && (*zeros)[end - 1] == (*ones)[end - 1]) --end;
  if (end - first != data.size()) return;
  // And the message's own packet is the template with its bytes.
  std::string mine = *zeros;
  if (!data.empty()) std::memcpy(mine.data() + first, data.data(), data.size());
  if (mine != packet) return;
  template_ = Template{shape, std::move(*zeros), first};
}

}  // namespace orbion_platform::cirraipc::internal
