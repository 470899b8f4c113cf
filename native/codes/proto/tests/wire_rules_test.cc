// Behaviour of the generated code that the client's endpoints rely on: the
// UTF-8 rule, unknown fields, open enums, presence, malformed input.
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "orbion_data_ob_gs.pb.h"
#include "orbion_data_ob_ui.pb.h"
#include "wire_bytes.h"

namespace {

namespace gs = orbion_data::ob_gs;
namespace ui = orbion_data::ob_ui;
using proto_test::Bytes;
using proto_test::Hex;
using proto_test::Parse;
using proto_test::Serialize;

// Collects what the protobuf runtime logs while it lives.
class RuntimeLog {
 public:
  RuntimeLog() : previous_(google::protobuf::SetLogHandler(&RuntimeLog::Collect)) { Text().clear(); }
  ~RuntimeLog() { google::protobuf::SetLogHandler(previous_); }
  RuntimeLog(const RuntimeLog&) = delete;
  RuntimeLog& operator=(const RuntimeLog&) = delete;

  static std::string& Text() {
    static std::string text;
    return text;
  }

 private:
  static void Collect(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    Text() += message + "\n";
  }
  google::protobuf::LogHandler* previous_;
};

// One string field deep inside an envelope. `serialize` puts the text into
// that field and serializes the envelope; `parse` parses one of its own.
struct Utf8Case {
  const char* full_name;
  std::function<std::string(const std::string&)> serialize;
  std::function<bool(const std::string&)> parse;
};

template <class Envelope>
Utf8Case MakeUtf8Case(const char* full_name, std::function<void(Envelope&, const std::string&)> put) {
  return {full_name,
          [put](const std::string& text) {
            Envelope m;
            put(m, text);
            return Serialize(m);
          },
          [](const std::string& bytes) {
            Envelope m;
            return Parse(bytes, &m);
          }};
}

TEST(WireRulesTest, InvalidUtf8DeepInsideFailsTheEnvelopeParse) {
  const Utf8Case cases[] = {
      MakeUtf8Case<ui::OrbionMessage>(
          "orbion_data.ob_ui.HBDAssistInfo.EquipSetting.AstPropSet.RoleName",
          [](ui::OrbionMessage& m, const std::string& s) {
            m.set_cmd(ui::CMD_UI2OB_GAME_ASSIST_SET_REQ);
            auto* equip = m.mutable_game_assist_set_req()->mutable_hbd_assist_info()->mutable_equip_setting();
            equip->add_propsetlist();
            equip->add_propsetlist()->set_rolename(s);
          }),
      MakeUtf8Case<ui::OrbionMessage>(
          "orbion_data.ob_ui.HBDAssistInfo.MdcSupplySetting.RoleMdcSupplySetting.RoleName",
          [](ui::OrbionMessage& m, const std::string& s) {
            m.set_cmd(ui::CMD_OB2UI_GAME_ASSIST_RESPONSE);
            auto* mdc = m.mutable_game_assist_rsp()->mutable_hbd_assist_info()->mutable_mdc_supply_setting();
            mdc->add_settinglist()->set_rolename(s);
          }),
      MakeUtf8Case<ui::OrbionMessage>(
          "orbion_data.ob_ui.HBDAssistInfo.SkillCombo.ComboSet.SchemeName",
          [](ui::OrbionMessage& m, const std::string& s) {
            m.mutable_game_assist_set_req()->mutable_hbd_assist_info()->mutable_skill_combo()->add_combosetlist()->set_schemename(s);
          }),
      MakeUtf8Case<ui::OrbionMessage>(
          "orbion_data.ob_ui.OB2UILaunchGameRsp.MiddlePlatInstrucs.url",
          [](ui::OrbionMessage& m, const std::string& s) {
            m.set_cmd(ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
            m.mutable_launch_game_rsp()->mutable_more_info()->set_url(s);
          }),
      MakeUtf8Case<ui::OrbionMessage>(
          "orbion_data.ob_ui.ZnlTicketInfo.znl_ticket",
          [](ui::OrbionMessage& m, const std::string& s) {
            m.set_cmd(ui::CMD_UI2OB_LAUNCH_GAME_REQUEST);
            m.mutable_launch_game_req()->mutable_znl_ticket_info()->set_znl_ticket(s);
          }),
      MakeUtf8Case<gs::GSOrbionMessage>(
          "orbion_data.ob_gs.LoginUserInfoNotify.nick_name",
          [](gs::GSOrbionMessage& m, const std::string& s) {
            m.set_cmd(gs::CMD_O2G_LAUNCH_GAME_REQUEST);
            m.mutable_launch_game_req()->mutable_user_info()->set_nick_name(s);
          }),
      MakeUtf8Case<gs::GSOrbionMessage>(
          "orbion_data.ob_gs.G2OInitedNotify.znl_ticket",
          [](gs::GSOrbionMessage& m, const std::string& s) {
            m.set_cmd(gs::CMD_G2O_INITED_NOTIFY);
            m.mutable_inited_notify()->set_znl_ticket(s);
          }),
      MakeUtf8Case<gs::GSOrbionMessage>(
          "orbion_data.ob_gs.G2OPvlmGameLoginUrlNotify.scan_url",
          [](gs::GSOrbionMessage& m, const std::string& s) {
            m.set_cmd(gs::CMD_G2O_PVLM_GAME_SCAN_URL_NOTIFY);
            m.mutable_pvlm_game_scan_url_notify()->set_scan_url(s);
          }),
      MakeUtf8Case<gs::GSOrbionMessage>(
          "orbion_data.ob_gs.ZoneInfo.zone_name",
          [](gs::GSOrbionMessage& m, const std::string& s) {
            m.set_cmd(gs::CMD_G2O_ZONE_INFOS_NOTIFY);
            m.mutable_zone_infos_notify()->add_zone_infos();
            m.mutable_zone_infos_notify()->add_zone_infos()->set_zone_name(s);
          }),
  };
  const std::string valid = "R\xC3\xB6le";  // "Röle"
  const std::string invalid = "R\xC3(le";   // a lead byte without its continuation
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full_name);
    EXPECT_TRUE(c.parse(c.serialize(valid)));

    RuntimeLog log;
    const std::string bytes = c.serialize(invalid);
    // The sender still writes the bytes, after the runtime has named the field.
    EXPECT_NE(bytes.find(invalid), std::string::npos) << Hex(bytes);
    EXPECT_NE(RuntimeLog::Text().find(c.full_name), std::string::npos) << RuntimeLog::Text();
    EXPECT_FALSE(c.parse(bytes));
  }
}

// A round trip through parse and serialize, as a peer's frame that the client
// would pass on.
template <class M>
std::string RoundTrip(const std::string& hex) {
  M m;
  EXPECT_TRUE(Parse(Bytes(hex), &m)) << hex;
  return Hex(Serialize(m));
}

TEST(WireRulesTest, UnknownFieldsSurviveARoundTripAfterTheKnownOnes) {
  // Field 99 (an undefined number) ahead of cmd comes back behind it.
  EXPECT_EQ(RoundTrip<ui::OrbionMessage>("98 06 01 08 01"), "08 01 98 06 01");
  EXPECT_EQ(RoundTrip<gs::GSOrbionMessage>("98 06 01 08 01"), "08 01 98 06 01");

  // Field 1 with another wire type is kept raw, and cmd stays unset by it.
  ui::OrbionMessage wrong_type;
  ASSERT_TRUE(Parse(Bytes("0A 01 41 08 02"), &wrong_type));
  EXPECT_EQ(wrong_type.cmd(), ui::CMD_UI2OB_STOP_GAME_REQUEST);
  EXPECT_EQ(Hex(Serialize(wrong_type)), "08 02 0A 01 41");

  // Unknown fields inside a payload and inside a nested setting stay in place.
  EXPECT_EQ(RoundTrip<gs::GSOrbionMessage>("08 07 5A 05 08 01 B8 01 02"), "08 07 5A 05 08 01 B8 01 02");
  // Here field 2 of a Ranking setting, ahead of its Enable.
  EXPECT_EQ(RoundTrip<ui::OrbionMessage>("08 11 DA 01 0A 08 01 1A 06 5A 04 10 01 08 01"),
            "08 11 DA 01 0A 08 01 1A 06 5A 04 08 01 10 01");

  // Copying a parsed message carries its unknown fields along.
  gs::GSOrbionMessage parsed;
  ASSERT_TRUE(Parse(Bytes("08 01 98 06 01"), &parsed));
  gs::GSOrbionMessage copy;
  copy.CopyFrom(parsed);
  EXPECT_EQ(Hex(Serialize(copy)), "08 01 98 06 01");
}

TEST(WireRulesTest, NegativeAndUnlistedEnumValuesArePreserved) {
  struct Case {
    const char* what;
    std::function<std::string()> serialize;
    const char* hex;
    std::function<void(const std::string&)> check_parsed;
  };
  const Case cases[] = {
      {"ob_ui cmd -1",
       [] {
         ui::OrbionMessage m;
         m.set_cmd(static_cast<ui::OrbionCmd>(-1));
         return Serialize(m);
       },
       "08 FF FF FF FF FF FF FF FF FF 01",
       [](const std::string& bytes) {
         ui::OrbionMessage m;
         ASSERT_TRUE(Parse(bytes, &m));
         EXPECT_EQ(m.cmd(), -1);
         EXPECT_FALSE(ui::OrbionCmd_IsValid(m.cmd()));
         EXPECT_EQ(ui::OrbionCmd_Name(m.cmd()), "");
       }},
      {"ob_ui cmd 9, not a command",
       [] {
         ui::OrbionMessage m;
         m.set_cmd(static_cast<ui::OrbionCmd>(9));
         return Serialize(m);
       },
       "08 09",
       [](const std::string& bytes) {
         ui::OrbionMessage m;
         ASSERT_TRUE(Parse(bytes, &m));
         EXPECT_EQ(m.cmd(), 9);
         EXPECT_FALSE(ui::OrbionCmd_IsValid(m.cmd()));
       }},
      {"ob_gs cmd 19, beyond the commands",
       [] {
         gs::GSOrbionMessage m;
         m.set_cmd(static_cast<gs::OrbionCmd>(19));
         return Serialize(m);
       },
       "08 13",
       [](const std::string& bytes) {
         gs::GSOrbionMessage m;
         ASSERT_TRUE(Parse(bytes, &m));
         EXPECT_EQ(m.cmd(), 19);
         EXPECT_FALSE(gs::OrbionCmd_IsValid(m.cmd()));
         EXPECT_EQ(gs::OrbionCmd_Name(m.cmd()), "");
       }},
      {"ob_gs status -2 in the ready notification",
       [] {
         gs::G2OInitedNotify m;
         m.set_status(static_cast<gs::GameStatus>(-2));
         return Serialize(m);
       },
       "28 FE FF FF FF FF FF FF FF FF 01",
       [](const std::string& bytes) {
         gs::G2OInitedNotify m;
         ASSERT_TRUE(Parse(bytes, &m));
         EXPECT_EQ(m.status(), -2);
       }},
      {"ob_ui error_type -1 in a launch response",
       [] {
         ui::OB2UILaunchGameRsp m;
         m.set_error_type(static_cast<ui::LaunchGameErrorType>(-1));
         return Serialize(m);
       },
       "18 FF FF FF FF FF FF FF FF FF 01",
       [](const std::string& bytes) {
         ui::OB2UILaunchGameRsp m;
         ASSERT_TRUE(Parse(bytes, &m));
         EXPECT_EQ(m.error_type(), -1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.serialize();
    EXPECT_EQ(Hex(bytes), Hex(Bytes(c.hex)));
    c.check_parsed(bytes);
  }
}

TEST(WireRulesTest, ZeroScalarsAreNotWrittenButEmptySubMessagesAre) {
  ui::OB2UILaunchGameRsp rsp;
  rsp.set_game_id(0);
  rsp.set_ret(false);
  rsp.set_error_type(ui::LAUNCH_GAME_ERROR_COMMON_ERROR);
  EXPECT_EQ(Hex(Serialize(rsp)), "");
  rsp.mutable_error_info()->set_code(0);
  rsp.mutable_error_info()->set_error_info("");
  EXPECT_EQ(Hex(Serialize(rsp)), "22 00");

  gs::GSOrbionMessage ready;
  ready.mutable_inited_notify()->set_pid(0);
  ready.mutable_inited_notify()->set_znl_ticket("");
  EXPECT_EQ(Hex(Serialize(ready)), "92 01 00");

  // An empty element of a repeated field is written too.
  ui::HBDAssistInfo hbd;
  hbd.mutable_key_setting()->add_keylist();
  EXPECT_EQ(Hex(Serialize(hbd)), "42 02 1A 00");

  // Clear drops the sub-messages again.
  rsp.Clear();
  hbd.Clear();
  EXPECT_FALSE(rsp.has_error_info());
  EXPECT_EQ(Hex(Serialize(rsp)), "");
  EXPECT_EQ(Hex(Serialize(hbd)), "");

  // An empty sub-message read back is present; an absent one reads as its
  // default instance.
  ui::OB2UILaunchGameRsp parsed;
  ASSERT_TRUE(Parse(Bytes("22 00"), &parsed));
  EXPECT_TRUE(parsed.has_error_info());
  EXPECT_FALSE(parsed.has_more_info());
  EXPECT_EQ(parsed.more_info().url(), "");
}

TEST(WireRulesTest, MalformedFramesFailToParse) {
  const char* cases[] = {
      "08",                 // a varint cut off before its byte
      "08 FF",              // a varint cut off in the middle
      "2A 05 08 01",        // a payload longer than the frame
      "08 01 0F",           // a tag with wire type 7, which does not exist
      "00",                 // field number 0
      "98 06",              // an unknown field without its value
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    ui::OrbionMessage u;
    EXPECT_FALSE(Parse(Bytes(hex), &u));
    gs::GSOrbionMessage g;
    EXPECT_FALSE(Parse(Bytes(hex), &g));
  }
}

}  // namespace
