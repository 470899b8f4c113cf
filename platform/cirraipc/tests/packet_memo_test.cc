// The packets of runs of messages alike but for the bytes of their data
// are the encoder's, byte for byte, whatever the runs' shapes.

#include "packet_memo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cirraipc.h"
#include "frame_codec.h"

namespace cirraipc_test {
namespace {

using orbion_platform::cirraipc::kMaxBodyBytes;
using orbion_platform::cirraipc::internal::EncodePacket;
using orbion_platform::cirraipc::internal::PacketMemo;
using orbion_platform::plist::Value;

// `size` is passed apart from the bytes so that a case can state a size that is not the data's
// length: 8 bytes go with a size of 8, then 100000, then 7, which changes the number while the
// data keeps its length.
Value ChannelData(const std::string& bytes, std::int64_t size) {
  return Value::Dictionary{{"msg_info", Value::Dictionary{{"data", Value::DataOf(bytes)}, {"size", size}}}};
}

TEST(PacketMemoTest, RunsAlikeButForTheirDataGiveTheEncodersPackets) {
  // A fixed seed gives the same bytes on every execution, so a mismatch can be reproduced.
  std::mt19937 random(65);
  auto bytes = [&](std::size_t n) {
    std::string b(n, '\0');
    // The cast keeps the low 8 bits of each draw, so zero bytes and bytes above 0x7f occur too.
    for (char& c : b) c = static_cast<char>(random());
    return b;
  };
  struct Message {
    std::uint32_t cmd;
    Value payload;
  };
  // Order within a run matters, since its messages go through one memo in turn: repeats of a shape
  // come first, then a change of length, size, command or text. The literals with zero or marker
  // bytes carry an explicit length of 10 (8 letters and 2 bytes), as the plain constructor would
  // stop at the zero.
  const struct {
    const char* name;
    std::vector<Message> messages;
  } runs[] = {
      {"channel data of 16 bytes", {{12, ChannelData(bytes(16), 16)}, {12, ChannelData(bytes(16), 16)},
                                    {12, ChannelData(bytes(16), 16)}, {12, ChannelData(bytes(16), 16)}}},
      {"lengths 0, 1 and the largest kept, twice each",
       {{12, ChannelData("", 0)}, {12, ChannelData("", 0)}, {12, ChannelData("", 0)}, {12, ChannelData(bytes(1), 1)},
        {12, ChannelData(bytes(1), 1)}, {12, ChannelData(bytes(1), 1)},
        {12, ChannelData(bytes(PacketMemo::kMaxDataBytes), 4096)},
        {12, ChannelData(bytes(PacketMemo::kMaxDataBytes), 4096)},
        {12, ChannelData(bytes(PacketMemo::kMaxDataBytes), 4096)}}},
      {"a size that changes, and one the version shares",
       {{12, ChannelData(bytes(8), 8)}, {12, ChannelData(bytes(8), 8)}, {12, ChannelData(bytes(8), 8)},
        {12, ChannelData(bytes(8), 100000)}, {12, ChannelData(bytes(8), 100000)}, {12, ChannelData(bytes(8), 100000)},
        {12, ChannelData(bytes(8), 7)}}},
      {"bytes like the archive's own (its markers and texts)",
       {{12, ChannelData(std::string("bplist00\x00\x01", 10), 10)},
        {12, ChannelData(std::string("msg_info\xd2\x5f", 10), 10)},
        {12, ChannelData(std::string(10, '\xff'), 10)}, {12, ChannelData(std::string(10, '\0'), 10)}}},
      {"another command between",
       {{12, ChannelData(bytes(16), 16)}, {12, ChannelData(bytes(16), 16)}, {5, ChannelData(bytes(16), 16)},
        {12, ChannelData(bytes(16), 16)}, {5, ChannelData(bytes(16), 16)}}},
      {"data in an array among texts",
       {{5, Value::Array{"a", Value::DataOf(bytes(3)), 2.5}}, {5, Value::Array{"a", Value::DataOf(bytes(3)), 2.5}},
        {5, Value::Array{"a", Value::DataOf(bytes(3)), 2.5}}, {5, Value::Array{"b", Value::DataOf(bytes(3)), 2.5}}}},
      {"two data values, and one past the largest kept",
       {{12, Value::Array{Value::DataOf(bytes(4)), Value::DataOf(bytes(4))}},
        {12, Value::Array{Value::DataOf(bytes(4)), Value::DataOf(bytes(4))}},
        {12, ChannelData(bytes(PacketMemo::kMaxDataBytes + 1), 4097)},
        {12, ChannelData(bytes(PacketMemo::kMaxDataBytes + 1), 4097)}}},
      {"no data", {{11, Value::Dictionary{{"play", true}}}, {11, Value::Dictionary{{"play", true}}}}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    // A new memo for each run keeps one shape's leftovers from reaching the next, while the
    // messages inside a run share what it holds.
    PacketMemo memo;
    for (std::size_t i = 0; i < run.messages.size(); ++i) {
      SCOPED_TRACE(i);
      std::string error;
      auto packet = memo.Packet(run.messages[i].payload, run.messages[i].cmd, kMaxBodyBytes, &error);
      // Encoded afresh from the same payload, command and cap, so the expected bytes owe nothing
      // to the memo or to earlier messages.
      auto expected = EncodePacket(run.messages[i].payload, run.messages[i].cmd, kMaxBodyBytes, nullptr);
      // Both results are dereferenced below, so a missing one ends the test here; a mere
      // difference in bytes lets the remaining messages run.
      ASSERT_TRUE(packet) << error;
      ASSERT_TRUE(expected);
      EXPECT_EQ(*packet, *expected);
    }
  }
}

// What the encoder refuses is refused the same way.
TEST(PacketMemoTest, WhatTheEncoderRefusesIsRefused) {
  PacketMemo memo;
  const Value too_large = ChannelData(std::string(64, 'x'), 64);
  std::string error;
  // Under the full cap the 64 bytes are accepted, twice, so the memo has met this very message
  // before the cap shrinks.
  EXPECT_TRUE(memo.Packet(too_large, 12, kMaxBodyBytes, &error));
  EXPECT_TRUE(memo.Packet(too_large, 12, kMaxBodyBytes, &error));
  // The data alone, 64 bytes, is over 40. The cap belongs to the call, so having produced this
  // packet before must not let it through.
  EXPECT_FALSE(memo.Packet(too_large, 12, 40, &error)) << "past the cap";
  EXPECT_NE(error.find("exceeds the link's limit"), std::string::npos) << error;
}

}  // namespace
}  // namespace cirraipc_test
