// Wire format of the plug-in link's envelope, GSOrbionMessage.
#include "orbion_data_ob_gs.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "wire_bytes.h"

namespace {

namespace gs = orbion_data::ob_gs;
using proto_test::Bytes;
using proto_test::CheckBothWays;
using proto_test::Hex;
using proto_test::Parse;
using proto_test::Serialize;
using Vector = proto_test::WireVector<gs::GSOrbionMessage>;

// Tests presence, not content: a payload that was set but left empty still counts as present and
// makes this false. The chain names the 17 payload fields one by one, so a payload field added to
// the message must be added here too, or its presence would go unnoticed.
bool NoPayload(const gs::GSOrbionMessage& m) {
  return !m.has_launch_game_req() && !m.has_stop_game_req() && !m.has_clouding_game_time_req() &&
         !m.has_dispatch_info_notify() && !m.has_selected_info_notify() && !m.has_channeled_ticket_notify() &&
         !m.has_launch_game_rsp() && !m.has_stop_game_rsp() && !m.has_clouding_game_time_rsp() &&
         !m.has_clouding_game_time_notify() && !m.has_pvlm_game_scan_url_notify() && !m.has_stop_game_notify() &&
         !m.has_zone_infos_notify() && !m.has_inited_notify() && !m.has_consuming_start_notify() &&
         !m.has_consuming_end_notify() && !m.has_add_more_time_notify();
}

TEST(ObGsWireTest, KnownByteVectors) {
  // Each entry gives a label, the frame in hex, a function that fills a message and a function
  // that checks one. Tags in the hex are field number times 8 plus wire type: 08 is field 1 as a
  // varint (cmd), and 2A is 5 * 8 + 2, the length-delimited field 5.
  CheckBothWays<gs::GSOrbionMessage>({
      {"an empty frame is command 0 without payload", "",
       [](gs::GSOrbionMessage&) {},
       [](const gs::GSOrbionMessage& m) {
         // Zero is the default of cmd and takes no bytes on the wire, so an absent field and
         // command 0 read the same.
         EXPECT_EQ(m.cmd(), gs::CMD_UNKNOWN);
         EXPECT_TRUE(NoPayload(m));
       }},
      {"command 14 has no payload", "08 0E",
       [](gs::GSOrbionMessage& m) { m.set_cmd(gs::CMD_G2O_UNINITED_NOTIFY); },
       [](const gs::GSOrbionMessage& m) {
         EXPECT_EQ(m.cmd(), gs::CMD_G2O_UNINITED_NOTIFY);
         EXPECT_TRUE(NoPayload(m));
       }},
      {"fields 16 to 21 take two-byte tags", "08 12 AA 01 02 08 05",
       [](gs::GSOrbionMessage& m) {
         // Command 18 is 12 in hex. Its payload sits in field 21, and 21 * 8 + 2 = 170 no longer
         // fits the seven bits of one varint byte, so the tag becomes AA 01. The length 02 then
         // covers 08 05, game_id 5.
         m.set_cmd(gs::CMD_G2O_NEED_ADD_MORE_TIME);
         m.mutable_add_more_time_notify()->set_game_id(5);
       },
       [](const gs::GSOrbionMessage& m) {
         EXPECT_EQ(m.cmd(), gs::CMD_G2O_NEED_ADD_MORE_TIME);
         // ASSERT leaves only this lambda when it fails. It is needed because the getter below
         // would return a default message for an absent payload and hide the real cause.
         ASSERT_TRUE(m.has_add_more_time_notify());
         EXPECT_EQ(m.add_more_time_notify().game_id(), 5u);
       }},
      {"a uint32 of 2^31 or more takes five bytes, never ten", "08 01 2A 0E 20 80 80 80 80 08 2A 06 10 FF FF FF FF 0F",
       [](gs::GSOrbionMessage& m) {
         m.set_cmd(gs::CMD_O2G_LAUNCH_GAME_REQUEST);
         // 2^31 has only bit 31 set: four groups of seven zero bits give 80 80 80 80, and the
         // remaining 8 gives 08. A signed 32-bit type would be sign-extended to 64 bits and take
         // ten bytes, which is what this value would expose.
         m.mutable_launch_game_req()->set_channel(0x80000000u);
         // The nested message takes 06 bytes: tag 10 and the five bytes of the value. The outer
         // length 0E is 14: six bytes for channel, two for the tag and length of user_info, and
         // these six.
         m.mutable_launch_game_req()->mutable_user_info()->set_account_type(0xFFFFFFFFu);
       },
       [](const gs::GSOrbionMessage& m) {
         EXPECT_EQ(m.launch_game_req().channel(), 0x80000000u);
         EXPECT_EQ(m.launch_game_req().user_info().account_type(), 0xFFFFFFFFu);
       }},
      {"two payloads are both kept", "08 07 5A 02 08 01 62 02 08 02",
       [](gs::GSOrbionMessage& m) {
         m.set_cmd(gs::CMD_G2O_LAUNCH_GAME_RESPONSE);
         m.mutable_launch_game_rsp()->set_game_id(1);
         // Setting the second payload must not clear the first. The payloads are independent
         // fields; in a oneof, this call would drop launch_game_rsp and the frame would lose 5A 02
         // 08 01.
         m.mutable_stop_game_rsp()->set_game_id(2);
       },
       [](const gs::GSOrbionMessage& m) {
         EXPECT_EQ(m.launch_game_rsp().game_id(), 1u);
         EXPECT_EQ(m.stop_game_rsp().game_id(), 2u);
       }},
      {"a launch response without payload reads as game 0 without success", "08 07",
       [](gs::GSOrbionMessage& m) { m.set_cmd(gs::CMD_G2O_LAUNCH_GAME_RESPONSE); },
       [](const gs::GSOrbionMessage& m) {
         EXPECT_FALSE(m.has_launch_game_rsp());
         // Reading an absent submessage yields its default instance and does not create it, so a
         // reader gets zero and false here. Only the has_ call tells a missing payload from one
         // filled with defaults.
         EXPECT_EQ(m.launch_game_rsp().game_id(), 0u);
         EXPECT_FALSE(m.launch_game_rsp().ret());
         EXPECT_FALSE(m.launch_game_rsp().has_error_info());
       }},
  });
}

// Each command with its own (empty) payload: catches a command paired with
// the wrong payload field, and a payload field with the wrong number.
struct CommandCase {
  gs::OrbionCmd cmd;
  const char* name;
  // Calling the mutable_ accessor is enough to mark the payload present, so an otherwise untouched
  // payload is still written, as its tag and a zero length.
  std::function<void(gs::GSOrbionMessage&)> set_payload;  // empty: command without payload
  // Empty in the same rows as set_payload; the loop then expects no payload at all.
  std::function<bool(const gs::GSOrbionMessage&)> has_payload;
  const char* hex;
};

TEST(ObGsWireTest, EveryCommandWithItsPayloadField) {
  using M = gs::GSOrbionMessage;
  // Field numbers can't be derived from command numbers throughout. Commands 1 to 12 use the field
  // four higher, but 13 uses field 18, 14 has none, 15 uses 17, and 16 to 18 use 19 to 21. The
  // loop sees only these rows, so a new command needs a row of its own.
  const CommandCase cases[] = {
      {gs::CMD_UNKNOWN, "CMD_UNKNOWN", nullptr, nullptr, ""},
      {gs::CMD_O2G_LAUNCH_GAME_REQUEST, "CMD_O2G_LAUNCH_GAME_REQUEST",
       [](M& m) { m.mutable_launch_game_req(); }, [](const M& m) { return m.has_launch_game_req(); }, "08 01 2A 00"},
      {gs::CMD_O2G_STOP_GAME_REQUEST, "CMD_O2G_STOP_GAME_REQUEST",
       [](M& m) { m.mutable_stop_game_req(); }, [](const M& m) { return m.has_stop_game_req(); }, "08 02 32 00"},
      {gs::CMD_O2G_GAMEING_TIME_REQUEST, "CMD_O2G_GAMEING_TIME_REQUEST",
       [](M& m) { m.mutable_clouding_game_time_req(); }, [](const M& m) { return m.has_clouding_game_time_req(); },
       "08 03 3A 00"},
      {gs::CMD_O2G_DISPATCH_NOTIFY, "CMD_O2G_DISPATCH_NOTIFY",
       [](M& m) { m.mutable_dispatch_info_notify(); }, [](const M& m) { return m.has_dispatch_info_notify(); },
       "08 04 42 00"},
      {gs::CMD_O2G_SELECTED_INFO_NOTIFY, "CMD_O2G_SELECTED_INFO_NOTIFY",
       [](M& m) { m.mutable_selected_info_notify(); }, [](const M& m) { return m.has_selected_info_notify(); },
       "08 05 4A 00"},
      {gs::CMD_O2G_CHANNELED_TICKET_NOTIFY, "CMD_O2G_CHANNELED_TICKET_NOTIFY",
       [](M& m) { m.mutable_channeled_ticket_notify(); }, [](const M& m) { return m.has_channeled_ticket_notify(); },
       "08 06 52 00"},
      {gs::CMD_G2O_LAUNCH_GAME_RESPONSE, "CMD_G2O_LAUNCH_GAME_RESPONSE",
       [](M& m) { m.mutable_launch_game_rsp(); }, [](const M& m) { return m.has_launch_game_rsp(); }, "08 07 5A 00"},
      {gs::CMD_G2O_STOP_GAME_RESPONSE, "CMD_G2O_STOP_GAME_RESPONSE",
       [](M& m) { m.mutable_stop_game_rsp(); }, [](const M& m) { return m.has_stop_game_rsp(); }, "08 08 62 00"},
      {gs::CMD_G2O_GAMING_TIME_RESPONSE, "CMD_G2O_GAMING_TIME_RESPONSE",
       [](M& m) { m.mutable_clouding_game_time_rsp(); }, [](const M& m) { return m.has_clouding_game_time_rsp(); },
       "08 09 6A 00"},
      {gs::CMD_G2O_GAMING_TIME_NOTIFY, "CMD_G2O_GAMING_TIME_NOTIFY",
       [](M& m) { m.mutable_clouding_game_time_notify(); },
       [](const M& m) { return m.has_clouding_game_time_notify(); }, "08 0A 72 00"},
      {gs::CMD_G2O_PVLM_GAME_SCAN_URL_NOTIFY, "CMD_G2O_PVLM_GAME_SCAN_URL_NOTIFY",
       [](M& m) { m.mutable_pvlm_game_scan_url_notify(); },
       [](const M& m) { return m.has_pvlm_game_scan_url_notify(); }, "08 0B 7A 00"},
      {gs::CMD_G2O_STOP_GAME_NOTIFY, "CMD_G2O_STOP_GAME_NOTIFY",
       [](M& m) { m.mutable_stop_game_notify(); }, [](const M& m) { return m.has_stop_game_notify(); },
       "08 0C 82 01 00"},
      {gs::CMD_G2O_INITED_NOTIFY, "CMD_G2O_INITED_NOTIFY",
       [](M& m) { m.mutable_inited_notify(); }, [](const M& m) { return m.has_inited_notify(); }, "08 0D 92 01 00"},
      {gs::CMD_G2O_UNINITED_NOTIFY, "CMD_G2O_UNINITED_NOTIFY", nullptr, nullptr, "08 0E"},
      {gs::CMD_G2O_ZONE_INFOS_NOTIFY, "CMD_G2O_ZONE_INFOS_NOTIFY",
       [](M& m) { m.mutable_zone_infos_notify(); }, [](const M& m) { return m.has_zone_infos_notify(); },
       "08 0F 8A 01 00"},
      {gs::CMD_G2O_CONSUMING_START_NOTIFY, "CMD_G2O_CONSUMING_START_NOTIFY",
       [](M& m) { m.mutable_consuming_start_notify(); }, [](const M& m) { return m.has_consuming_start_notify(); },
       "08 10 9A 01 00"},
      {gs::CMD_G2O_CONSUMING_END_NOTIFY, "CMD_G2O_CONSUMING_END_NOTIFY",
       [](M& m) { m.mutable_consuming_end_notify(); }, [](const M& m) { return m.has_consuming_end_notify(); },
       "08 11 A2 01 00"},
      {gs::CMD_G2O_NEED_ADD_MORE_TIME, "CMD_G2O_NEED_ADD_MORE_TIME",
       [](M& m) { m.mutable_add_more_time_notify(); }, [](const M& m) { return m.has_add_more_time_notify(); },
       "08 12 AA 01 00"},
  };
  for (const auto& c : cases) {
    // Adds the command name to any failure below, since the rows share the same check lines.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gs::OrbionCmd_Name(c.cmd), c.name);

    M built;
    built.set_cmd(c.cmd);
    // The guard is required: calling an empty std::function throws.
    if (c.set_payload) c.set_payload(built);
    // Compares the whole frame, so a stray extra payload or a shifted field number fails here. For
    // CMD_UNKNOWN the expected frame is empty even though set_cmd was called, because a zero cmd
    // is not written.
    EXPECT_EQ(Hex(Serialize(built)), Hex(Bytes(c.hex)));

    M parsed;
    // A failed parse ends the whole test, so the rows after it are not checked.
    ASSERT_TRUE(Parse(Bytes(c.hex), &parsed));
    EXPECT_EQ(parsed.cmd(), c.cmd);
    if (c.has_payload) {
      // Parsing starts from the literal bytes, not from the built message, so the field number is
      // checked independently of the serializer. With a wrong number, the bytes would land in
      // another field or among the unknown ones, and this would be false.
      EXPECT_TRUE(c.has_payload(parsed));
    } else {
      EXPECT_TRUE(NoPayload(parsed));
    }
  }
}

}  // namespace
