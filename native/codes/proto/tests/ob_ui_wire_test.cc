// Wire format of the UI link's envelope, OrbionMessage, and of the payloads
// whose bytes the UI and the stored settings depend on.
#include "orbion_data_ob_ui.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "wire_bytes.h"

namespace {

namespace ui = orbion_data::ob_ui;
using proto_test::Bytes;
using proto_test::CheckBothWays;
using proto_test::Hex;
using proto_test::Parse;
using proto_test::Serialize;

// True when none of the envelope's fifteen payload fields is present; cmd, req_seq and rsp_seq are
// not looked at. Presence is what counts, so a payload that is there but empty (22 00) makes this
// false. The list is kept by hand: a payload field added to OrbionMessage must be added here too,
// or a message carrying it would pass as one without payload.
bool NoPayload(const ui::OrbionMessage& m) {
  return !m.has_launch_game_req() && !m.has_stop_game_req() && !m.has_ticket_update_notify() &&
         !m.has_ticket_init_notify() && !m.has_game_assist_req() && !m.has_game_assist_set_req() &&
         !m.has_upload_log_req() && !m.has_launch_game_rsp() && !m.has_stop_game_rsp() &&
         !m.has_game_stop_notify() && !m.has_consuming_start_notify() && !m.has_consuming_end_notify() &&
         !m.has_inited_notify() && !m.has_game_info_rsp() && !m.has_game_assist_rsp();
}

// To read the vectors: a tag is the field number times 8 plus the wire type, 0 for a varint and 2
// for a length-delimited value. So 18 is field 3 as a varint, and 2A is field 5, followed by its
// length in bytes.
TEST(ObUiWireTest, EnvelopeByteVectors) {
  using M = ui::OrbionMessage;
  CheckBothWays<M>({
      {"an empty frame is command 0 without payload", "",
       [](M&) {},
       [](const M& m) {
         // Command 0 is the default and is not written, so a frame of zero bytes and one with cmd
         // set to 0 look the same to the receiver.
         EXPECT_EQ(m.cmd(), ui::CMD_UIOB_UNKNOWN);
         EXPECT_TRUE(NoPayload(m));
       }},
      {"command 4 has no payload", "08 04",
       [](M& m) { m.set_cmd(ui::CMD_UI2OB_GAME_INFO_REQUEST); },
       [](const M& m) {
         EXPECT_EQ(m.cmd(), ui::CMD_UI2OB_GAME_INFO_REQUEST);
         EXPECT_TRUE(NoPayload(m));
       }},
      {"fields 20 to 27 take two-byte tags", "08 0D CA 01 03 08 D2 09",
       [](M& m) {
         m.set_cmd(ui::CMD_OB2UI_INITED_NOTIFY);
         // Field 25 gives the tag 25 * 8 + 2 = 202, which no longer fits in seven bits and is
         // written CA 01. The pid 1234 is 9 * 128 + 82, hence D2 09, and with its own tag 08 the
         // payload is 3 bytes long.
         m.mutable_inited_notify()->set_pid(1234);
       },
       [](const M& m) {
         EXPECT_EQ(m.cmd(), ui::CMD_OB2UI_INITED_NOTIFY);
         EXPECT_EQ(m.inited_notify().pid(), 1234u);
       }},
      {"stop request for game 5 with req_seq 7", "08 02 18 07 2A 02 08 05",
       [](M& m) {
         m.set_cmd(ui::CMD_UI2OB_STOP_GAME_REQUEST);
         m.set_req_seq(7);
         m.mutable_stop_game_req()->set_game_id(5);
       },
       [](const M& m) {
         EXPECT_EQ(m.cmd(), ui::CMD_UI2OB_STOP_GAME_REQUEST);
         EXPECT_EQ(m.req_seq(), 7u);
         // rsp_seq is not in the bytes and reads as 0; a request fills only req_seq, and the
         // answer in the next vector brings that 7 back in rsp_seq.
         EXPECT_EQ(m.rsp_seq(), 0u);
         EXPECT_EQ(m.stop_game_req().game_id(), 5u);
       }},
      {"its answer: command 11 with rsp_seq 7, stop passed on", "08 0B 10 07 AA 01 02 08 05",
       [](M& m) {
         m.set_cmd(ui::CMD_OB2UI_STOP_GAME_RESPONSE);
         m.set_rsp_seq(7);
         m.mutable_stop_game_rsp()->set_game_id(5);
         // Setting false leaves no trace on the wire: the payload is just 08 05, the game id. The
         // receiver reads ret as false whether or not the sender set it.
         m.mutable_stop_game_rsp()->set_ret(false);
       },
       [](const M& m) {
         EXPECT_EQ(m.cmd(), ui::CMD_OB2UI_STOP_GAME_RESPONSE);
         EXPECT_EQ(m.rsp_seq(), 7u);
         EXPECT_EQ(m.stop_game_rsp().game_id(), 5u);
         EXPECT_FALSE(m.stop_game_rsp().ret());
         EXPECT_FALSE(m.stop_game_rsp().has_error_info());
       }},
      {"launch request for game 1 on channel 11005", "08 01 22 05 08 01 20 FD 55",
       [](M& m) {
         m.set_cmd(ui::CMD_UI2OB_LAUNCH_GAME_REQUEST);
         m.mutable_launch_game_req()->set_game_id(1);
         // 11005 is 85 * 128 + 125, so its varint is FD 55. The 20 before it is field 4 of the
         // request, while the 22 further left is field 4 of the envelope.
         m.mutable_launch_game_req()->set_channel(ui::CLOUD_CHANNEL_CIRRA_MAC);
       },
       [](const M& m) {
         const auto& r = m.launch_game_req();
         EXPECT_EQ(r.game_id(), 1u);
         EXPECT_EQ(r.channel(), ui::CLOUD_CHANNEL_CIRRA_MAC);
         // A nested message has presence and can be tested with has_; session_id is a plain
         // string, where absent and empty cannot be told apart.
         EXPECT_FALSE(r.has_znl_ticket_info());
         EXPECT_TRUE(r.session_id().empty());
       }},
      {"settings query for game 26", "08 06 42 02 08 1A",
       [](M& m) {
         m.set_cmd(ui::CMD_UI2OB_GAME_ASSIST_REQUEST);
         m.mutable_game_assist_req()->set_game_id(26);
       },
       [](const M& m) {
         EXPECT_EQ(m.cmd(), ui::CMD_UI2OB_GAME_ASSIST_REQUEST);
         EXPECT_EQ(m.game_assist_req().game_id(), 26u);
       }},
      {"successful launch response: error_info present and empty", "08 0A A2 01 04 10 01 22 00",
       [](M& m) {
         m.set_cmd(ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
         m.mutable_launch_game_rsp()->set_ret(true);
         // The mutable_ call alone makes error_info present, although nothing is set in it. It
         // adds 22 00 to the payload, and dropping the call would change the length from 4 to 2.
         m.mutable_launch_game_rsp()->mutable_error_info();
       },
       [](const M& m) {
         const auto& r = m.launch_game_rsp();
         EXPECT_TRUE(r.ret());
         // error_type is not in the bytes, and its value 0 is named COMMON_ERROR. A successful
         // response therefore reads as that error too, so ret has to decide before error_type
         // means anything.
         EXPECT_EQ(r.error_type(), ui::LAUNCH_GAME_ERROR_COMMON_ERROR);
         EXPECT_TRUE(r.has_error_info());
         EXPECT_FALSE(r.has_more_info());
       }},
      {"req_seq holds the full 64-bit range", "18 FF FF FF FF FF FF FF FF FF 01",
       [](M& m) { m.set_req_seq(std::numeric_limits<uint64_t>::max()); },
       [](const M& m) { EXPECT_EQ(m.req_seq(), std::numeric_limits<uint64_t>::max()); }},
      {"command 2 carrying a launch and a stop request keeps both", "08 02 22 02 08 01 2A 02 08 05",
       [](M& m) {
         m.set_cmd(ui::CMD_UI2OB_STOP_GAME_REQUEST);
         // The payload fields are not a oneof, in which setting the second would clear the first.
         // Nothing in the format ties cmd to a payload, so a receiver has to pick the field that
         // belongs to the command.
         m.mutable_launch_game_req()->set_game_id(1);
         m.mutable_stop_game_req()->set_game_id(5);
       },
       [](const M& m) {
         EXPECT_EQ(m.launch_game_req().game_id(), 1u);
         EXPECT_EQ(m.stop_game_req().game_id(), 5u);
       }},
      {"a stop request without payload stops game 0", "08 02",
       [](M& m) { m.set_cmd(ui::CMD_UI2OB_STOP_GAME_REQUEST); },
       [](const M& m) {
         // Reading an absent payload does not fail: the getter returns a default instance with
         // game_id 0. Only has_stop_game_req() tells this frame from one that names game 0.
         EXPECT_FALSE(m.has_stop_game_req());
         EXPECT_EQ(m.stop_game_req().game_id(), 0u);
       }},
  });
}

TEST(ObUiWireTest, LaunchRequestByteVectors) {
  using M = ui::UI2OBLaunchGameReq;
  // The first vector equals the payload of the envelope's launch request, without the leading 22
  // 05. In the second, the enum is sent like an int32: -1 is sign-extended to 64 bits, and at
  // seven bits a byte that takes ten bytes. The value has no name in the enum and still survives
  // parsing.
  CheckBothWays<M>({
      {"game 1 on channel 11005 and nothing else", "08 01 20 FD 55",
       [](M& m) {
         m.set_game_id(1);
         m.set_channel(ui::CLOUD_CHANNEL_CIRRA_MAC);
       },
       [](const M& m) {
         EXPECT_EQ(m.game_id(), 1u);
         // Compared with the bare number, so that renumbering the enum value fails here even if
         // its name stays.
         EXPECT_EQ(m.channel(), 11005);
         EXPECT_FALSE(m.has_user_info());
       }},
      {"a negative channel takes ten bytes after its tag", "20 FF FF FF FF FF FF FF FF FF 01",
       [](M& m) { m.set_channel(static_cast<ui::CloudGameChannel>(-1)); },
       [](const M& m) { EXPECT_EQ(m.channel(), -1); }},
      {"launch_option_off true", "58 01",
       [](M& m) { m.set_launch_option_off(true); },
       [](const M& m) { EXPECT_TRUE(m.launch_option_off()); }},
  });
}

TEST(ObUiWireTest, HbdSettingsByteVectors) {
  using H = ui::HBDAssistInfo;
  // Each settings group is a nested message of its own, so an absent group and a group with all
  // defaults are different states: zero bytes against 0A 00.
  CheckBothWays<H>({
      {"no setting present: zero bytes", "",
       [](H&) {},
       [](const H& m) {
         EXPECT_FALSE(m.has_apk_setting());
         EXPECT_FALSE(m.has_ranking());
       }},
      {"an all-default APKSetting is still written", "0A 00",
       [](H& m) { m.mutable_apk_setting(); },
       [](const H& m) {
         EXPECT_TRUE(m.has_apk_setting());
         EXPECT_FALSE(m.has_boss_setting());
       }},
      {"ranking is field 11", "5A 02 08 01",
       [](H& m) { m.mutable_ranking()->set_enable(true); },
       [](const H& m) { EXPECT_TRUE(m.ranking().enable()); }},
  });

  using Apk = ui::HBDAssistInfo_APKSetting;
  CheckBothWays<Apk>({
      {"a negative int32 takes ten bytes", "08 01 10 02 18 FF FF FF FF FF FF FF FF FF 01",
       [](Apk& m) {
         m.set_enable(true);
         m.set_modifier(2);
         // SwitchKey is signed and Modifier unsigned. A negative int32 is widened to 64 bits
         // before encoding, hence ten bytes; 2^32-1 as a uint32 has 32 significant bits and fits
         // in five.
         m.set_switchkey(-1);
       },
       [](const Apk& m) {
         EXPECT_TRUE(m.enable());
         EXPECT_EQ(m.modifier(), 2u);
         EXPECT_EQ(m.switchkey(), -1);
       }},
      {"a uint32 Modifier of 2^32-1 takes five bytes", "10 FF FF FF FF 0F",
       [](Apk& m) { m.set_modifier(4294967295u); },
       [](const Apk& m) { EXPECT_EQ(m.modifier(), 4294967295u); }},
  });

  using Set = ui::HBDAssistInfo_EquipSetting_AstPropSet;
  // HotKey is uint32 and field 6 here, but int32 and field 2 in ComboSet below. The two vectors
  // pin that difference, which small positive values would not show.
  CheckBothWays<Set>({
      {"the uint32 HotKey of an equipment set takes five bytes", "30 FF FF FF FF 0F",
       [](Set& m) { m.set_hotkey(4294967295u); },
       [](const Set& m) { EXPECT_EQ(m.hotkey(), 4294967295u); }},
  });

  using Combo = ui::HBDAssistInfo_SkillCombo_ComboSet;
  CheckBothWays<Combo>({
      {"the int32 HotKey of a combo scheme takes ten bytes for -1", "10 FF FF FF FF FF FF FF FF FF 01",
       [](Combo& m) { m.set_hotkey(-1); },
       [](const Combo& m) { EXPECT_EQ(m.hotkey(), -1); }},
  });

  using Hpmp = ui::HBDAssistInfo_MdcSupplySetting_HPMPSetting;
  // Shared by both list vectors, since the packed and the single-record form must give the same
  // result. The size is asserted first because reading an element past the end is not allowed.
  // hpcount stays 0: adding to the list does not touch the count field.
  auto hp_list_is_1_300 = [](const Hpmp& m) {
    ASSERT_EQ(m.hpmdclist_size(), 2);
    EXPECT_EQ(m.hpmdclist(0), 1);
    EXPECT_EQ(m.hpmdclist(1), 300);
    EXPECT_EQ(m.hpcount(), 0);
  };
  // Packed, the list is one record: 22, length 3, then 01 and AC 02, as 300 is 2 * 128 + 44.
  // Unpacked, each element has its own tag 20. The second vector has no builder, because the
  // serializer writes only the packed form.
  CheckBothWays<Hpmp>({
      {"a list is written packed", "22 03 01 AC 02",
       [](Hpmp& m) {
         m.add_hpmdclist(1);
         m.add_hpmdclist(300);
       },
       hp_list_is_1_300},
      {"the same list as single records parses alike", "20 01 20 AC 02", nullptr, hp_list_is_1_300},
  });

  using Keys = ui::HBDAssistInfo_KeySetting;
  CheckBothWays<Keys>({
      {"a count that disagrees with its list travels unchanged", "10 03 1A 02 18 01 1A 02 18 02",
       [](Keys& m) {
         // Three announced, two sent. Neither writing nor parsing compares KeyCount with the list,
         // so a reader must bound its loop by keylist_size().
         m.set_keycount(3);
         m.add_keylist()->set_keycode(1);
         m.add_keylist()->set_keycode(2);
       },
       [](const Keys& m) {
         EXPECT_EQ(m.keycount(), 3);
         ASSERT_EQ(m.keylist_size(), 2);
         EXPECT_EQ(m.keylist(1).keycode(), 2);
       }},
  });
}

// Each command with its own (empty) payload: catches a command paired with
// the wrong payload field, and a payload field with the wrong number.
struct CommandCase {
  ui::OrbionCmd cmd;
  // Must be the exact name of the enum value, as the test compares it with the generated name.
  const char* name;
  std::function<void(ui::OrbionMessage&)> set_payload;  // empty: command without payload
  // Empty exactly where set_payload is empty; the test then expects no payload at all.
  std::function<bool(const ui::OrbionMessage&)> has_payload;
  // The whole envelope: the cmd record, then the payload's tag with length 0.
  const char* hex;
};

TEST(ObUiWireTest, EveryCommandWithItsPayloadField) {
  using M = ui::OrbionMessage;
  // Field numbers cannot be computed from command numbers: commands 1 to 3 use fields 4 to 6,
  // command 4 has none, so command 5 uses field 7. Among the later ones, command 13 has field 25
  // while command 14 has field 23. A new command needs its own row here.
  const CommandCase cases[] = {
      {ui::CMD_UIOB_UNKNOWN, "CMD_UIOB_UNKNOWN", nullptr, nullptr, ""},
      {ui::CMD_UI2OB_LAUNCH_GAME_REQUEST, "CMD_UI2OB_LAUNCH_GAME_REQUEST",
       [](M& m) { m.mutable_launch_game_req(); }, [](const M& m) { return m.has_launch_game_req(); }, "08 01 22 00"},
      {ui::CMD_UI2OB_STOP_GAME_REQUEST, "CMD_UI2OB_STOP_GAME_REQUEST",
       [](M& m) { m.mutable_stop_game_req(); }, [](const M& m) { return m.has_stop_game_req(); }, "08 02 2A 00"},
      {ui::CMD_UI2OB_TICKET_UPDATE_NOTIFY, "CMD_UI2OB_TICKET_UPDATE_NOTIFY",
       [](M& m) { m.mutable_ticket_update_notify(); }, [](const M& m) { return m.has_ticket_update_notify(); },
       "08 03 32 00"},
      {ui::CMD_UI2OB_GAME_INFO_REQUEST, "CMD_UI2OB_GAME_INFO_REQUEST", nullptr, nullptr, "08 04"},
      {ui::CMD_UI2OB_TICKET_INIT_NOTIFY, "CMD_UI2OB_TICKET_INIT_NOTIFY",
       [](M& m) { m.mutable_ticket_init_notify(); }, [](const M& m) { return m.has_ticket_init_notify(); },
       "08 05 3A 00"},
      {ui::CMD_UI2OB_GAME_ASSIST_REQUEST, "CMD_UI2OB_GAME_ASSIST_REQUEST",
       [](M& m) { m.mutable_game_assist_req(); }, [](const M& m) { return m.has_game_assist_req(); }, "08 06 42 00"},
      {ui::CMD_UI2OB_GAME_ASSIST_SET_REQ, "CMD_UI2OB_GAME_ASSIST_SET_REQ",
       [](M& m) { m.mutable_game_assist_set_req(); }, [](const M& m) { return m.has_game_assist_set_req(); },
       "08 07 4A 00"},
      {ui::CMD_UI2OB_UPLOAD_LOG_REQUEST, "CMD_UI2OB_UPLOAD_LOG_REQUEST",
       [](M& m) { m.mutable_upload_log_req(); }, [](const M& m) { return m.has_upload_log_req(); }, "08 08 52 00"},
      {ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE, "CMD_OB2UI_LAUNCH_GAME_RESPONSE",
       [](M& m) { m.mutable_launch_game_rsp(); }, [](const M& m) { return m.has_launch_game_rsp(); },
       "08 0A A2 01 00"},
      {ui::CMD_OB2UI_STOP_GAME_RESPONSE, "CMD_OB2UI_STOP_GAME_RESPONSE",
       [](M& m) { m.mutable_stop_game_rsp(); }, [](const M& m) { return m.has_stop_game_rsp(); }, "08 0B AA 01 00"},
      {ui::CMD_OB2UI_GAME_END_NOTIFY, "CMD_OB2UI_GAME_END_NOTIFY",
       [](M& m) { m.mutable_game_stop_notify(); }, [](const M& m) { return m.has_game_stop_notify(); },
       "08 0C B2 01 00"},
      {ui::CMD_OB2UI_INITED_NOTIFY, "CMD_OB2UI_INITED_NOTIFY",
       [](M& m) { m.mutable_inited_notify(); }, [](const M& m) { return m.has_inited_notify(); }, "08 0D CA 01 00"},
      {ui::CMD_OB2UI_CONSUMING_START_NOTIFY, "CMD_OB2UI_CONSUMING_START_NOTIFY",
       [](M& m) { m.mutable_consuming_start_notify(); }, [](const M& m) { return m.has_consuming_start_notify(); },
       "08 0E BA 01 00"},
      {ui::CMD_OB2UI_CONSUMING_END_NOTIFY, "CMD_OB2UI_CONSUMING_END_NOTIFY",
       [](M& m) { m.mutable_consuming_end_notify(); }, [](const M& m) { return m.has_consuming_end_notify(); },
       "08 0F C2 01 00"},
      {ui::CMD_OB2UI_GAME_INFO_RESPONSE, "CMD_OB2UI_GAME_INFO_RESPONSE",
       [](M& m) { m.mutable_game_info_rsp(); }, [](const M& m) { return m.has_game_info_rsp(); }, "08 10 D2 01 00"},
      {ui::CMD_OB2UI_GAME_ASSIST_RESPONSE, "CMD_OB2UI_GAME_ASSIST_RESPONSE",
       [](M& m) { m.mutable_game_assist_rsp(); }, [](const M& m) { return m.has_game_assist_rsp(); },
       "08 11 DA 01 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards against a row whose name and value drifted apart, and against a renamed enum value.
    EXPECT_EQ(ui::OrbionCmd_Name(c.cmd), c.name);

    M built;
    built.set_cmd(c.cmd);
    // Calling an empty std::function would throw, so commands without payload skip this step.
    if (c.set_payload) c.set_payload(built);
    // Both sides go through Hex, so spacing in the table does not matter and a mismatch prints
    // readable bytes.
    EXPECT_EQ(Hex(Serialize(built)), Hex(Bytes(c.hex)));

    M parsed;
    // A parse failure ends the whole test, not just this row, as the checks below need a parsed
    // message.
    ASSERT_TRUE(Parse(Bytes(c.hex), &parsed));
    EXPECT_EQ(parsed.cmd(), c.cmd);
    if (c.has_payload) {
      EXPECT_TRUE(c.has_payload(parsed));
    } else {
      EXPECT_TRUE(NoPayload(parsed));
    }
  }
}

}  // namespace
