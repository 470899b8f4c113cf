/*
 * Builds the expected schema of orbion_data.ob_gs and orbion_data.ob_ui as plain vectors of names,
 * numbers and types. The small functions in expect each turn one table entry into an
 * ExpectedField, and the functions after them assemble these into messages; the UI list appends
 * the HBDAssistInfo tree, which has a function of its own. Messages and enums refer to each other
 * only by full name, so a misspelt name compiles and shows up only when it is compared with a
 * descriptor. Each call builds a fresh result, with no state shared between calls.
 */
#pragma once

// What the two packages must declare, written out by hand from the message
// tables the peers agreed on, independently of the .proto files: every
// message (nested ones included) with all its fields, and every enum with
// all its values. The schema test holds the compiled descriptors against it.

#include <google/protobuf/descriptor.h>

#include <string>
#include <utility>
#include <vector>

namespace proto_test {

using Type = google::protobuf::FieldDescriptor::Type;

// One field as its descriptor should report it. Field() fills this struct by position, so the
// order of the members matters: repeated and packed are both bool, and swapping them would still
// compile.
struct ExpectedField {
  // The number that goes into the tag on the wire. Changing it breaks peers built with the old
  // one, while changing the name leaves the binary format as it is.
  int number;
  // Spelled as in the .proto, capitals included. The generated C++ accessors are lower case, so
  // SwitchKey here is switchkey() in code.
  std::string name;
  // Accepted wire types: one, or both 64-bit varints where the sign is left
  // open (both encode the same bytes below 2^63).
  std::vector<Type> types;
  bool repeated = false;
  // Has meaning only together with repeated, and only for numeric, bool and enum elements; strings
  // and messages cannot be packed.
  bool packed = false;
  // Has no leading dot and includes the enclosing messages, as in
  // orbion_data.ob_ui.HBDAssistInfo.KeySetting.Key. Empty for scalar fields.
  std::string type_name;  // full name of the message or enum type
};

// A nested message gets an entry of its own next to its parent; the dots in full_name are the only
// sign of the nesting.
struct ExpectedMessage {
  std::string full_name;
  std::vector<ExpectedField> fields;
};

// The value names are short ones, without the enum's name, because protobuf scopes enum values
// beside their enum and not inside it.
struct ExpectedEnum {
  std::string full_name;
  // Number first, then name. The numbers may have gaps, so the position in the list says nothing
  // about the value.
  std::vector<std::pair<int, std::string>> values;
};

namespace expect {

using FD = google::protobuf::FieldDescriptor;

// Common base of the builders below. The defaults describe a singular scalar, so those builders
// pass only a number, a name and a type; enum and message builders must pass both flags to reach
// type_name.
inline ExpectedField Field(int n, std::string name, std::vector<Type> types, bool repeated = false,
                           bool packed = false, std::string type_name = {}) {
  return {n, std::move(name), std::move(types), repeated, packed, std::move(type_name)};
}

// The scalar builders accept exactly one type. That is stricter than the wire, where bool, int32,
// uint32 and uint64 are all varints and a 1 is the byte 01 in each of them, so a wrong type could
// slip through a byte comparison.
inline ExpectedField Bool(int n, std::string name) { return Field(n, std::move(name), {FD::TYPE_BOOL}); }
// Not interchangeable with U32: -1 takes ten bytes as an int32, while 4294967295 takes five as a
// uint32.
inline ExpectedField I32(int n, std::string name) { return Field(n, std::move(name), {FD::TYPE_INT32}); }
inline ExpectedField U32(int n, std::string name) { return Field(n, std::move(name), {FD::TYPE_UINT32}); }
inline ExpectedField U64(int n, std::string name) { return Field(n, std::move(name), {FD::TYPE_UINT64}); }
// Leaves int64 or uint64 open, but nothing else. sint64 would be a varint too, yet it is
// zigzag-encoded and writes 1 as 02; fixed64 takes eight bytes and has another wire type.
inline ExpectedField AnyI64(int n, std::string name) {
  return Field(n, std::move(name), {FD::TYPE_INT64, FD::TYPE_UINT64});
}
// A bytes field looks the same on the wire but is not accepted: the generated code treats string
// as UTF-8 text.
inline ExpectedField Str(int n, std::string name) { return Field(n, std::move(name), {FD::TYPE_STRING}); }
// type is the full name of the enum. It matters because an enum and an int32 encode alike, so only
// the descriptor can show which enum is meant.
inline ExpectedField Enum(int n, std::string name, std::string type) {
  return Field(n, std::move(name), {FD::TYPE_ENUM}, false, false, std::move(type));
}
// A singular nested message. It has presence, so a reader can tell an absent one from an empty
// one.
inline ExpectedField Msg(int n, std::string name, std::string type) {
  return Field(n, std::move(name), {FD::TYPE_MESSAGE}, false, false, std::move(type));
}
// Each element is a record of its own with its own tag and length, hence packed is false.
inline ExpectedField RepMsg(int n, std::string name, std::string type) {
  return Field(n, std::move(name), {FD::TYPE_MESSAGE}, true, false, std::move(type));
}
// Expects one length-delimited record for the whole list: 1 and 300 in field 4 become 22 03 01 AC
// 02.
inline ExpectedField PackedI32(int n, std::string name) {
  return Field(n, std::move(name), {FD::TYPE_INT32}, true, true);
}

}  // namespace expect

// Lists the enums of both packages. GameStatus and OrbionCmd exist in each of them; the prefix
// keeps them apart. The two GameStatus enums have the same values, but the commands differ: 4 is a
// dispatch notification in ob_gs and a game info request in ob_ui.
inline std::vector<ExpectedEnum> ExpectedEnums() {
  const std::string gs = "orbion_data.ob_gs.";
  const std::string ui = "orbion_data.ob_ui.";
  // Gaps belong to the expectation: the UI's OrbionCmd goes from 8 to 10, and CloudGameChannel
  // from 11002 to 11004. Names are compared as they are spelled, so GAMEING at command 3 and
  // GAMING at command 9 both have to match their .proto.
  return {
      {gs + "GSOrbionMessageResult",
       {{0, "SUCCESS"},
        {1, "TIMEOUT_FOR_RSP"},
        {2, "FAILED_TO_SERIALIZE"},
        {3, "SOCKET_DISCONNECTED"},
        {4, "SOCKET_CONNECT_FAILED"},
        {5, "SOCKET_SEND_FAILED"}}},
      {gs + "OrbionCmd",
       {{0, "CMD_UNKNOWN"},
        {1, "CMD_O2G_LAUNCH_GAME_REQUEST"},
        {2, "CMD_O2G_STOP_GAME_REQUEST"},
        {3, "CMD_O2G_GAMEING_TIME_REQUEST"},
        {4, "CMD_O2G_DISPATCH_NOTIFY"},
        {5, "CMD_O2G_SELECTED_INFO_NOTIFY"},
        {6, "CMD_O2G_CHANNELED_TICKET_NOTIFY"},
        {7, "CMD_G2O_LAUNCH_GAME_RESPONSE"},
        {8, "CMD_G2O_STOP_GAME_RESPONSE"},
        {9, "CMD_G2O_GAMING_TIME_RESPONSE"},
        {10, "CMD_G2O_GAMING_TIME_NOTIFY"},
        {11, "CMD_G2O_PVLM_GAME_SCAN_URL_NOTIFY"},
        {12, "CMD_G2O_STOP_GAME_NOTIFY"},
        {13, "CMD_G2O_INITED_NOTIFY"},
        {14, "CMD_G2O_UNINITED_NOTIFY"},
        {15, "CMD_G2O_ZONE_INFOS_NOTIFY"},
        {16, "CMD_G2O_CONSUMING_START_NOTIFY"},
        {17, "CMD_G2O_CONSUMING_END_NOTIFY"},
        {18, "CMD_G2O_NEED_ADD_MORE_TIME"}}},
      {gs + "GameStatus",
       {{0, "GAME_STATUS_UNKNOWN"},
        {1, "GAME_STATUS_RUNNING"},
        {2, "GAME_STATUS_LAUNCHING"},
        {3, "GAME_STATUS_STOPPING"}}},
      {ui + "CloudGameChannel",
       {{0, "CLOUD_CHANNEL_UNKNOWN"},
        {11000, "CLOUD_CHANNEL_CIRRA"},
        {11001, "CLOUD_CHANNEL_BRINMOOR_CLOUD"},
        {11002, "CLOUD_CHANNEL_ORBION_PLAYER"},
        {11004, "CLOUD_CHANNEL_TESSARYN"},
        {11005, "CLOUD_CHANNEL_CIRRA_MAC"}}},
      {ui + "GameStatus",
       {{0, "GAME_STATUS_UNKNOWN"},
        {1, "GAME_STATUS_RUNNING"},
        {2, "GAME_STATUS_LAUNCHING"},
        {3, "GAME_STATUS_STOPPING"}}},
      {ui + "OrbionCmd",
       {{0, "CMD_UIOB_UNKNOWN"},
        {1, "CMD_UI2OB_LAUNCH_GAME_REQUEST"},
        {2, "CMD_UI2OB_STOP_GAME_REQUEST"},
        {3, "CMD_UI2OB_TICKET_UPDATE_NOTIFY"},
        {4, "CMD_UI2OB_GAME_INFO_REQUEST"},
        {5, "CMD_UI2OB_TICKET_INIT_NOTIFY"},
        {6, "CMD_UI2OB_GAME_ASSIST_REQUEST"},
        {7, "CMD_UI2OB_GAME_ASSIST_SET_REQ"},
        {8, "CMD_UI2OB_UPLOAD_LOG_REQUEST"},
        {10, "CMD_OB2UI_LAUNCH_GAME_RESPONSE"},
        {11, "CMD_OB2UI_STOP_GAME_RESPONSE"},
        {12, "CMD_OB2UI_GAME_END_NOTIFY"},
        {13, "CMD_OB2UI_INITED_NOTIFY"},
        {14, "CMD_OB2UI_CONSUMING_START_NOTIFY"},
        {15, "CMD_OB2UI_CONSUMING_END_NOTIFY"},
        {16, "CMD_OB2UI_GAME_INFO_RESPONSE"},
        {17, "CMD_OB2UI_GAME_ASSIST_RESPONSE"}}},
      {ui + "LaunchGameErrorType",
       {{0, "LAUNCH_GAME_ERROR_COMMON_ERROR"},
        {1, "LAUNCH_GAME_ERROR_OPEN_URL_BY_MIDDLE_PLAT"},
        {2, "LAUNCH_GAME_ERROR_LOGOUT_BY_MIDDLE_PLAT"}}},
  };
}

// The ob_gs package. Its envelope differs from the UI's from field 4 on: here that is result,
// there it is launch_game_req, so a frame of one link must not be parsed as the other. Both use 1
// for cmd, 2 for rsp_seq and 3 for req_seq.
inline std::vector<ExpectedMessage> ExpectedGsMessages() {
  using namespace expect;
  const std::string gs = "orbion_data.ob_gs.";
  // game_id is strictly uint64 in the launch and stop requests, but of open sign in the gaming
  // time messages. ErrorInfo is one top-level type used by both responses, whereas the UI package
  // nests one in each response. The launch request's channel is a plain uint32 here and an enum in
  // the UI's request; 11005 is FD 55 either way. This table does not say which command goes with
  // which payload field, so a swapped pair would not show here.
  return {
      {gs + "CertifiInfoInOtherApp",
       {Str(1, "access_token"), Str(2, "open_id"), Str(3, "vireo_id"), Str(4, "client_name")}},
      {gs + "CertifiInfoInOBApp", {Str(1, "channeled_znl_ticket"), U64(2, "znl_id")}},
      {gs + "LoginUserInfoNotify",
       {U64(1, "znl_id"), U32(2, "account_type"), Str(3, "account_id"), Str(4, "nick_name"), Str(5, "head_url"),
        Str(6, "user_region")}},
      {gs + "ZoneInfo",
       {AnyI64(1, "zone_value_1"), U32(2, "zone_value_2"), Str(3, "zone_name"), U32(4, "zone_value_4"),
        AnyI64(5, "zone_value_5"), Bool(6, "zone_flag_6"), U32(7, "zone_value_7")}},
      {gs + "ErrorInfo", {U32(1, "error_code"), U32(2, "error_sub_code"), Str(3, "error_msg")}},
      {gs + "O2GLaunchGameReq",
       {U64(1, "game_id"), Str(2, "session_id"), Bool(3, "launch_flag"), U32(4, "channel"),
        Msg(5, "user_info", gs + "LoginUserInfoNotify"), Msg(6, "certi_info_others", gs + "CertifiInfoInOtherApp"),
        Msg(7, "certi_info_oba", gs + "CertifiInfoInOBApp"), AnyI64(8, "launch_value"), Str(9, "pvlm_ticket_info"),
        Str(10, "cloud_game_id"), Str(11, "game_name"), Bool(12, "launch_option"), U64(13, "game_type"),
        Str(14, "refresh_token"), Str(15, "service_id")}},
      {gs + "O2GSelectedInfoNotify", {AnyI64(1, "selected_value")}},
      {gs + "O2GChanneledTicketNotify", {Str(1, "znl_ticket")}},
      {gs + "O2GStopGameReq", {U64(1, "game_id")}},
      {gs + "O2GCloudGamingTimeReq", {AnyI64(1, "game_id")}},
      {gs + "O2GDispatchNotify", {U32(1, "dispatch_value_1"), U32(2, "dispatch_value_2"), Str(3, "msg")}},
      {gs + "G2OLaunchGameRsp", {U64(1, "game_id"), Bool(2, "ret"), Msg(3, "error_info", gs + "ErrorInfo")}},
      {gs + "G2OStopGameRsp", {U64(1, "game_id"), Bool(2, "ret"), Msg(3, "error_info", gs + "ErrorInfo")}},
      {gs + "G2OStopGameNotify", {AnyI64(1, "game_id")}},
      {gs + "G2OCloudGamingTimeRsp", {AnyI64(1, "game_id"), AnyI64(2, "gaming_time"), Bool(3, "ret")}},
      {gs + "G2OCloudGamingTimeNotify", {AnyI64(1, "game_id"), AnyI64(2, "gaming_time"), Bool(3, "ret")}},
      {gs + "G2OPvlmGameLoginUrlNotify", {AnyI64(1, "game_id"), AnyI64(2, "login_value"), Str(3, "scan_url")}},
      {gs + "G2OZoneInfos", {RepMsg(1, "zone_infos", gs + "ZoneInfo")}},
      {gs + "G2OInitedNotify",
       {AnyI64(1, "pid"), U64(2, "game_id"), U64(3, "znl_id"), Str(4, "znl_ticket"),
        Enum(5, "status", gs + "GameStatus")}},
      {gs + "G2OConsumingStartNotify", {U64(1, "game_id")}},
      {gs + "G2OConsumingEndNotify", {U64(1, "game_id")}},
      {gs + "G2OAddMoreTimeNotify", {U64(1, "game_id")}},
      {gs + "GSOrbionMessage",
       {Enum(1, "cmd", gs + "OrbionCmd"), AnyI64(2, "rsp_seq"), AnyI64(3, "req_seq"),
        Enum(4, "result", gs + "GSOrbionMessageResult"), Msg(5, "launch_game_req", gs + "O2GLaunchGameReq"),
        Msg(6, "stop_game_req", gs + "O2GStopGameReq"), Msg(7, "clouding_game_time_req", gs + "O2GCloudGamingTimeReq"),
        Msg(8, "dispatch_info_notify", gs + "O2GDispatchNotify"),
        Msg(9, "selected_info_notify", gs + "O2GSelectedInfoNotify"),
        Msg(10, "channeled_ticket_notify", gs + "O2GChanneledTicketNotify"),
        Msg(11, "launch_game_rsp", gs + "G2OLaunchGameRsp"), Msg(12, "stop_game_rsp", gs + "G2OStopGameRsp"),
        Msg(13, "clouding_game_time_rsp", gs + "G2OCloudGamingTimeRsp"),
        Msg(14, "clouding_game_time_notify", gs + "G2OCloudGamingTimeNotify"),
        Msg(15, "pvlm_game_scan_url_notify", gs + "G2OPvlmGameLoginUrlNotify"),
        Msg(16, "stop_game_notify", gs + "G2OStopGameNotify"), Msg(17, "zone_infos_notify", gs + "G2OZoneInfos"),
        Msg(18, "inited_notify", gs + "G2OInitedNotify"),
        Msg(19, "consuming_start_notify", gs + "G2OConsumingStartNotify"),
        Msg(20, "consuming_end_notify", gs + "G2OConsumingEndNotify"),
        Msg(21, "add_more_time_notify", gs + "G2OAddMoreTimeNotify")}},
  };
}

// The HBDAssistInfo tree, kept apart from the other UI messages for its size. ExpectedUiMessages()
// includes it, so a caller that adds this list as well gets each of these messages twice.
inline std::vector<ExpectedMessage> ExpectedHbdMessages() {
  using namespace expect;
  // Has no trailing dot, unlike the package prefixes, because it is itself the name of a message;
  // each nested name brings its own dot.
  const std::string hbd = "orbion_data.ob_ui.HBDAssistInfo";
  // APKSetting, BossSetting, DOSSetting, DPSSetting and FightingShout share
  // one shape.
  const std::vector<ExpectedField> switch_key = {Bool(1, "Enable"), U32(2, "Modifier"), I32(3, "SwitchKey")};
  // Groups that look alike still differ in numbering. SnapShotSetting has Flag at 2, which moves
  // Modifier to 3 and SwitchKey to 4, so it cannot use switch_key; SkillCombo has its count at 1
  // and Enable at 2. Element types are not always nested in the message that lists them: PropList
  // sits in AstPropSet but holds EquipSetting.Prop, a sibling, and SkillList holds
  // SkillCombo.Skill. Counts such as KeyCount or HpCount are separate int32 fields beside their
  // lists.
  return {
      {hbd,
       {Msg(1, "apk_setting", hbd + ".APKSetting"), Msg(2, "boss_setting", hbd + ".BossSetting"),
        Msg(3, "dos_setting", hbd + ".DOSSetting"), Msg(4, "dps_setting", hbd + ".DPSSetting"),
        Msg(5, "equip_setting", hbd + ".EquipSetting"), Msg(6, "fighting_shout", hbd + ".FightingShout"),
        Msg(7, "fire_left_setting", hbd + ".FireLeftSetting"), Msg(8, "key_setting", hbd + ".KeySetting"),
        Msg(9, "mdc_supply_setting", hbd + ".MdcSupplySetting"), Msg(10, "mouse_setting", hbd + ".MouseSetting"),
        Msg(11, "ranking", hbd + ".Ranking"), Msg(12, "skill_combo", hbd + ".SkillCombo"),
        Msg(13, "snapshot_setting", hbd + ".SnapShotSetting")}},
      {hbd + ".APKSetting", switch_key},
      {hbd + ".BossSetting", switch_key},
      {hbd + ".DOSSetting", switch_key},
      {hbd + ".DPSSetting", switch_key},
      {hbd + ".FightingShout", switch_key},
      {hbd + ".Ranking", {Bool(1, "Enable")}},
      {hbd + ".SnapShotSetting", {Bool(1, "Enable"), I32(2, "Flag"), U32(3, "Modifier"), I32(4, "SwitchKey")}},
      {hbd + ".FireLeftSetting",
       {Bool(1, "Enable"), I32(2, "FireLeftKey"), I32(3, "FireSkillKey"), I32(4, "Interval"), U32(5, "Modifier")}},
      {hbd + ".MouseSetting",
       {Bool(1, "Enable"), I32(2, "KeyMode"), Bool(3, "LeftSwitchKey"), U32(4, "Modifier"), Bool(5, "RightSwitchKey"),
        I32(6, "SwitchKey")}},
      {hbd + ".KeySetting",
       {Bool(1, "Enable"), I32(2, "KeyCount"), RepMsg(3, "KeyList", hbd + ".KeySetting.Key"), U32(4, "Modifier"),
        I32(5, "SwitchKey")}},
      {hbd + ".KeySetting.Key", {I32(1, "Career"), I32(2, "Interval"), I32(3, "KeyCode")}},
      {hbd + ".EquipSetting",
       {Bool(1, "Enable"), U32(2, "Modifier"), I32(3, "PropSetCount"), I32(4, "SwitchKey"),
        RepMsg(5, "PropSetList", hbd + ".EquipSetting.AstPropSet")}},
      {hbd + ".EquipSetting.AstPropSet",
       {Str(1, "RoleName"), Str(2, "PropName"), U32(3, "Modifier"), I32(4, "PropCount"),
        RepMsg(5, "PropList", hbd + ".EquipSetting.Prop"), U32(6, "HotKey")}},
      {hbd + ".EquipSetting.Prop", {I32(1, "Level"), I32(2, "ID"), I32(3, "Pos")}},
      {hbd + ".MdcSupplySetting",
       {Bool(1, "Enable"), I32(2, "SettingNum"),
        RepMsg(3, "SettingList", hbd + ".MdcSupplySetting.RoleMdcSupplySetting")}},
      {hbd + ".MdcSupplySetting.RoleMdcSupplySetting",
       {Str(1, "RoleName"), Msg(2, "HpMpSetting", hbd + ".MdcSupplySetting.HPMPSetting"),
        Msg(3, "BuffSetting", hbd + ".MdcSupplySetting.BUFFSetting")}},
      {hbd + ".MdcSupplySetting.HPMPSetting",
       {I32(1, "WeakEnable"), I32(2, "HpThreasHoldVal"), I32(3, "HpCount"), PackedI32(4, "HpMdcList"),
        I32(5, "MpThreasHoldVal"), I32(6, "MpCount"), PackedI32(7, "MpMdcList")}},
      {hbd + ".MdcSupplySetting.BUFFSetting",
       {I32(1, "DungeonAuto"), I32(2, "SwitcherKey"), U32(3, "Modifier"), I32(4, "BuffCount"),
        PackedI32(5, "BuffMdcList")}},
      {hbd + ".SkillCombo",
       {I32(1, "ComboSetCount"), Bool(2, "Enable"), U32(3, "Modifier"), I32(4, "SwitchKey"),
        RepMsg(5, "ComboSetList", hbd + ".SkillCombo.ComboSet")}},
      {hbd + ".SkillCombo.ComboSet",
       {Str(1, "SchemeName"), I32(2, "HotKey"), I32(3, "SkillNum"), U32(4, "Modifier"), U32(5, "CareerId"),
        Str(6, "RoleName"), RepMsg(7, "SkillList", hbd + ".SkillCombo.Skill")}},
      {hbd + ".SkillCombo.Skill", {I32(1, "SkillID"), I32(2, "Index"), I32(3, "Interval")}},
  };
}

// The ob_ui package, complete with the HBDAssistInfo tree. The two messages made up almost
// entirely of switches are filled by loops first, then placed among the written-out ones.
inline std::vector<ExpectedMessage> ExpectedUiMessages() {
  using namespace expect;
  const std::string ui = "orbion_data.ob_ui.";

  ExpectedMessage mrt{ui + "MRTAssistInfo", {}};
  // The position gives the field number: BattleStats is 1, C4Timer 3 and SystemClock 19. A name
  // inserted in the middle would renumber all that follow, so keep the order, even though it looks
  // merely alphabetical.
  const char* mrt_names[] = {"BattleStats",     "BloodVolume",      "C4Timer",          "C4TimerMSG",
                             "DeathNotify",     "FillBullet",       "FirstKillScrShot", "FogOptimize",
                             "HitEffect",       "ManualScrshot",    "MultiKillPrompt",  "MultikillGif",
                             "MultikillScrshot", "MvpAceScrShot",   "OneKeyShift",      "SmokeTiming",
                             "SnapshotLimittime", "SniferMark",     "SystemClock"};
  // The bound is the length of mrt_names written as a number, and the two have to change together:
  // too small a bound would drop the last names from the expectation, too large a one would read
  // past the array.
  for (int i = 0; i < 19; ++i) mrt.fields.push_back(Bool(i + 1, mrt_names[i]));

  // 33 switches and, at number 17, the one int32 value.
  ExpectedMessage qvr{ui + "QVRAssistInfo", {}};
  for (int n = 1; n <= 34; ++n) {
    // Around the exception the names run Switch16, Value17, Switch18: the int32 takes up number
    // 17, so there is no Switch17 and the later switches keep name and number equal.
    qvr.fields.push_back(n == 17 ? I32(17, "Value17") : Bool(n, "Switch" + std::to_string(n)));
  }

  // Shared by the launch and the stop response. Each nests its own ErrorInfo, so these are two
  // types with separate full names that only happen to have the same fields. The names also differ
  // from ob_gs, which has error_code, error_sub_code and error_msg.
  const std::vector<ExpectedField> error_info = {U32(1, "code"), U32(2, "sub_code"), Str(3, "error_info")};

  // In the envelope at the end, the UI's requests and notifications use fields 4 to 10 and the
  // messages to the UI 20 to 27; 11 to 19 are not expected to exist. The second group needs
  // two-byte tags, as field 16 and up no longer fit in one: field 20 is A2 01. Not const, because
  // the HBD messages are appended below.
  std::vector<ExpectedMessage> all = {
      {ui + "PVLMTicketInfo",
       {Str(1, "ct"), Str(2, "service_id"), U64(3, "znl_id"), Str(4, "st"), Str(5, "st_key"), Str(6, "client_key"),
        Str(7, "refresh_token")}},
      {ui + "ZnlTicketInfo", {Str(1, "znl_ticket"), U64(2, "znl_id")}},
      {ui + "LoginUserInfoNotify",
       {U64(1, "znl_id"), U32(2, "account_type"), Str(3, "account_id"), Str(4, "nick_name"), Str(5, "head_url"),
        Str(6, "user_region"), Str(7, "uin")}},
      mrt,
      qvr,
      {ui + "UI2OBLaunchGameReq",
       {U64(1, "game_id"), U64(2, "game_type"), Str(3, "session_id"), Enum(4, "channel", ui + "CloudGameChannel"),
        Msg(5, "user_info", ui + "LoginUserInfoNotify"), Msg(6, "pvlm_ticket_info", ui + "PVLMTicketInfo"),
        Msg(7, "znl_ticket_info", ui + "ZnlTicketInfo"), AnyI64(8, "launch_value"), Str(9, "cloud_game_id"),
        Str(10, "game_name"), Bool(11, "launch_option_off")}},
      {ui + "UI2OBTicketUpdateNotify", {Str(1, "znl_ticket")}},
      {ui + "UI2OBStopGameReq", {U64(1, "game_id")}},
      {ui + "UI2OBTicketInitNotify", {U64(1, "znl_id"), Str(2, "znl_ticket")}},
      {ui + "UI2OBGameAssistReq", {U64(1, "game_id")}},
      {ui + "UI2OBGameAssistSetReq",
       {U64(1, "game_id"), Msg(2, "hbd_assist_info", ui + "HBDAssistInfo"),
        Msg(3, "mrt_assist_info", ui + "MRTAssistInfo"), Msg(4, "qvr_assist_info", ui + "QVRAssistInfo")}},
      {ui + "UI2OBUploadLogReq", {Str(1, "app_id_in_trace_sys"), Str(2, "feedback_id_in_trace_sys")}},
      {ui + "OB2UILaunchGameRsp",
       {U64(1, "game_id"), Bool(2, "ret"), Enum(3, "error_type", ui + "LaunchGameErrorType"),
        Msg(4, "error_info", ui + "OB2UILaunchGameRsp.ErrorInfo"),
        Msg(5, "more_info", ui + "OB2UILaunchGameRsp.MiddlePlatInstrucs")}},
      {ui + "OB2UILaunchGameRsp.ErrorInfo", error_info},
      {ui + "OB2UILaunchGameRsp.MiddlePlatInstrucs", {Str(1, "title"), Str(2, "msg"), Str(3, "url")}},
      {ui + "OB2UIStopGameRsp",
       {U64(1, "game_id"), Bool(2, "ret"), Msg(3, "error_info", ui + "OB2UIStopGameRsp.ErrorInfo")}},
      {ui + "OB2UIStopGameRsp.ErrorInfo", error_info},
      {ui + "OB2UIStopGameNotify", {U64(1, "game_id")}},
      {ui + "OB2UIConsumingStartNotify", {U64(1, "game_id")}},
      {ui + "OB2UIConsumingEndNotify", {U64(1, "game_id")}},
      {ui + "OB2UIInitedNotify", {AnyI64(1, "pid")}},
      {ui + "OB2UIGameInfoRsp", {U64(1, "game_id"), Enum(2, "status", ui + "GameStatus")}},
      {ui + "OB2UIGameAssistRsp",
       {U64(1, "game_id"), Bool(2, "ret"), Msg(3, "hbd_assist_info", ui + "HBDAssistInfo"),
        Msg(4, "mrt_assist_info", ui + "MRTAssistInfo"), Msg(5, "qvr_assist_info", ui + "QVRAssistInfo")}},
      {ui + "OrbionMessage",
       {Enum(1, "cmd", ui + "OrbionCmd"), AnyI64(2, "rsp_seq"), AnyI64(3, "req_seq"),
        Msg(4, "launch_game_req", ui + "UI2OBLaunchGameReq"), Msg(5, "stop_game_req", ui + "UI2OBStopGameReq"),
        Msg(6, "ticket_update_notify", ui + "UI2OBTicketUpdateNotify"),
        Msg(7, "ticket_init_notify", ui + "UI2OBTicketInitNotify"),
        Msg(8, "game_assist_req", ui + "UI2OBGameAssistReq"),
        Msg(9, "game_assist_set_req", ui + "UI2OBGameAssistSetReq"),
        Msg(10, "upload_log_req", ui + "UI2OBUploadLogReq"), Msg(20, "launch_game_rsp", ui + "OB2UILaunchGameRsp"),
        Msg(21, "stop_game_rsp", ui + "OB2UIStopGameRsp"), Msg(22, "game_stop_notify", ui + "OB2UIStopGameNotify"),
        Msg(23, "consuming_start_notify", ui + "OB2UIConsumingStartNotify"),
        Msg(24, "consuming_end_notify", ui + "OB2UIConsumingEndNotify"),
        Msg(25, "inited_notify", ui + "OB2UIInitedNotify"), Msg(26, "game_info_rsp", ui + "OB2UIGameInfoRsp"),
        Msg(27, "game_assist_rsp", ui + "OB2UIGameAssistRsp")}},
  };
  // The loop keeps the returned temporary alive until it ends, and nobody else can see that
  // vector, so its elements can be moved out instead of copied.
  for (auto& m : ExpectedHbdMessages()) all.push_back(std::move(m));
  return all;
}

}  // namespace proto_test
