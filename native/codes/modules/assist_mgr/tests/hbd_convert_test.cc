/*
 * Checks the conversion between the HBD settings message and its stored JSON text, in both
 * directions. Three fixtures describe the same settings: a document to read, the message built by
 * hand, and the exact text expected from writing, so a change to one usually needs the others
 * changed too. Most reading tests go through Read, which begins with an empty message, and whole
 * messages are compared by SameSettings. The remaining tests cover single rules: how odd numbers
 * convert, when sections and lists are taken or dropped, and what a round trip changes. The tests
 * share no mutable state, so their order does not matter.
 */
#include "hbd_convert.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using orbion_data::ob_ui::HBDAssistInfo;
using orbion_mac::modules::assist::HbdToJson;
using orbion_mac::modules::assist::ReadHbdDocument;
using orbion_mac::modules::assist::WriteHbdDocument;

// Lite messages have no text form; the bytes decide, the stored document
// helps reading a failure.
::testing::AssertionResult SameSettings(const HBDAssistInfo& actual, const HBDAssistInfo& expected) {
  // The bytes also tell an absent section from one that is present but empty, since a present one
  // still writes its tag and a zero length. The printed documents cannot show that difference,
  // because writing fills in absent sections with defaults; two identical texts in a failure point
  // to presence.
  if (actual.SerializeAsString() == expected.SerializeAsString()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  actual:   " << WriteHbdDocument(actual)
                                       << "\n  expected: " << WriteHbdDocument(expected);
}

// Parses into a fresh message and returns it. The check is an EXPECT because gtest's ASSERT macros
// need a function returning void, so after a failed parse the calling test goes on with whatever
// the message holds.
HBDAssistInfo Read(const std::string& text) {
  HBDAssistInfo info;
  EXPECT_TRUE(ReadHbdDocument(text, &info)) << text;
  return info;
}

// Every key of the document with a value of its own, so that a key read into
// the wrong field, or spelled wrongly, shows.
const char kFullDocument[] = R"({
  "APKSetting": {"Enable": 1, "Modifier": 101, "SwitchKey": 102},
  "BossSetting": {"Enable": 1, "Modifier": 111, "SwitchKey": 112},
  "DOSSetting": {"Enable": 1, "Modifier": 121, "SwitchKey": 122},
  "DPSSetting": {"Enable": 1, "Modifier": 131, "SwitchKey": 132},
  "EquipSetting": {"Enable": 1, "Modifier": 141, "PropSetCount": 1, "SwitchKey": 143,
    "PropSetList": [{"RoleName": "warrior", "PropName": "set A", "Modifier": 144, "PropCount": 2,
                     "HotKey": 145,
                     "PropList": [{"Level": 146, "ID": 147, "Pos": 148},
                                  {"Level": 149, "ID": 150, "Pos": 151}]}]},
  "FightingShout": {"Enable": 1, "Modifier": 161, "SwitchKey": 162},
  "FireLeftSetting": {"Enable": 1, "FireLeftKey": 171, "FireSkillKey": 172, "Interval": 173,
                      "Modifier": 174},
  "KeySetting": {"Enable": 1, "KeyCount": 1, "Modifier": 181, "SwitchKey": 182,
                 "KeyList": [{"Career": 183, "Interval": 184, "KeyCode": 185}]},
  "MdcSupplySetting": {"Enable": 1, "SettingNum": 1,
    "SettingList": [{"RoleName": "mage",
      "HpMpSetting": {"WeakEnable": 7, "HpThreasHoldVal": 191, "HpCount": 2, "HpMdcList": [192, 193],
                      "MpThreasHoldVal": 194, "MpCount": 1, "MpMdcList": [195]},
      "BuffSetting": {"DungeonAuto": 196, "SwitcherKey": 197, "Modifier": 198, "BuffCount": 1,
                      "BuffMdcList": [199]}}]},
  "MouseSetting": {"Enable": 1, "KeyMode": 201, "LeftSwitchKey": 1, "Modifier": 202,
                   "RightSwitchKey": 1, "SwitchKey": 203},
  "SkillCombo": {"ComboSetCount": 1, "Enable": 1, "Modifier": 211, "SwitchKey": 212,
    "ComboSetList": [{"SchemeName": "burst", "HotKey": 213, "SkillNum": 1, "Modifier": 214,
                      "CareerId": 215, "RoleName": "rogue",
                      "SkillList": [{"SkillID": 216, "Index": 217, "Interval": 218}]}]},
  "SnapShotSetting": {"Enable": 1, "Flag": 221, "Modifier": 222, "SwitchKey": 223}
})";

// Builds by hand the message that reading kFullDocument must give, number for number. It uses no
// conversion code, so an error there cannot cancel itself out in the comparison.
HBDAssistInfo FullSettings() {
  HBDAssistInfo m;
  auto* apk = m.mutable_apk_setting();
  apk->set_enable(true), apk->set_modifier(101), apk->set_switchkey(102);
  auto* boss = m.mutable_boss_setting();
  boss->set_enable(true), boss->set_modifier(111), boss->set_switchkey(112);
  auto* dos = m.mutable_dos_setting();
  dos->set_enable(true), dos->set_modifier(121), dos->set_switchkey(122);
  auto* dps = m.mutable_dps_setting();
  dps->set_enable(true), dps->set_modifier(131), dps->set_switchkey(132);

  // Adding elements does not change the count fields, so they are set by hand: propsetcount 1 for
  // the one set, propcount 2 for p1 and p2. A count left at zero would make the reader drop the
  // list on the way back.
  auto* equip = m.mutable_equip_setting();
  equip->set_enable(true), equip->set_modifier(141), equip->set_propsetcount(1), equip->set_switchkey(143);
  auto* set = equip->add_propsetlist();
  set->set_rolename("warrior"), set->set_propname("set A"), set->set_modifier(144), set->set_propcount(2);
  set->set_hotkey(145);
  auto* p1 = set->add_proplist();
  p1->set_level(146), p1->set_id(147), p1->set_pos(148);
  auto* p2 = set->add_proplist();
  p2->set_level(149), p2->set_id(150), p2->set_pos(151);

  auto* shout = m.mutable_fighting_shout();
  shout->set_enable(true), shout->set_modifier(161), shout->set_switchkey(162);

  // The two keys and the interval sit beside the modifier with neighbouring values, 171 to 174, so
  // swapping any two of them changes the bytes.
  auto* fire = m.mutable_fire_left_setting();
  fire->set_enable(true), fire->set_fireleftkey(171), fire->set_fireskillkey(172), fire->set_interval(173);
  fire->set_modifier(174);

  auto* keys = m.mutable_key_setting();
  keys->set_enable(true), keys->set_keycount(1), keys->set_modifier(181), keys->set_switchkey(182);
  auto* key = keys->add_keylist();
  key->set_career(183), key->set_interval(184), key->set_keycode(185);

  // This section nests deepest in its mix of lists: role elements hold two sub-sections, and those
  // hold plain integer lists, each with its own count. HpCount 2 goes with 192 and 193, MpCount 1
  // with 195, BuffCount 1 with 199.
  auto* mdc = m.mutable_mdc_supply_setting();
  mdc->set_enable(true), mdc->set_settingnum(1);
  auto* role = mdc->add_settinglist();
  role->set_rolename("mage");
  auto* hpmp = role->mutable_hpmpsetting();
  // WeakEnable is a number in spite of its name. The value 7 has to survive as 7, where an Enable
  // field would read it as false and write it back as 0.
  hpmp->set_weakenable(7), hpmp->set_hpthreasholdval(191), hpmp->set_hpcount(2);
  hpmp->add_hpmdclist(192), hpmp->add_hpmdclist(193);
  hpmp->set_mpthreasholdval(194), hpmp->set_mpcount(1), hpmp->add_mpmdclist(195);
  auto* buff = role->mutable_buffsetting();
  buff->set_dungeonauto(196), buff->set_switcherkey(197), buff->set_modifier(198), buff->set_buffcount(1);
  buff->add_buffmdclist(199);

  // LeftSwitchKey and RightSwitchKey are bool fields, held as 1 in the document, whereas SwitchKey
  // beside them is a number.
  auto* mouse = m.mutable_mouse_setting();
  mouse->set_enable(true), mouse->set_keymode(201), mouse->set_leftswitchkey(true), mouse->set_modifier(202);
  mouse->set_rightswitchkey(true), mouse->set_switchkey(203);

  // Modifier and HotKey-like numbers occur at more than one level here, so the outer modifier is
  // 211 and the scheme's is 214; taking one for the other shows up.
  auto* combo = m.mutable_skill_combo();
  combo->set_combosetcount(1), combo->set_enable(true), combo->set_modifier(211), combo->set_switchkey(212);
  auto* scheme = combo->add_combosetlist();
  scheme->set_schemename("burst"), scheme->set_hotkey(213), scheme->set_skillnum(1), scheme->set_modifier(214);
  scheme->set_careerid(215), scheme->set_rolename("rogue");
  auto* skill = scheme->add_skilllist();
  skill->set_skillid(216), skill->set_index(217), skill->set_interval(218);

  auto* snap = m.mutable_snapshot_setting();
  snap->set_enable(true), snap->set_flag(221), snap->set_modifier(222), snap->set_switchkey(223);
  // Ranking stays unset on purpose: reading never fills it in, and setting it here would break the
  // byte comparison with a message that was read.
  return m;
}

// FullSettings as the client writes it: compact, keys in byte order, Ranking on.
const char kFullDocumentWritten[] =
    R"({"APKSetting":{"Enable":1,"Modifier":101,"SwitchKey":102},)"
    R"("BossSetting":{"Enable":1,"Modifier":111,"SwitchKey":112},)"
    R"("DOSSetting":{"Enable":1,"Modifier":121,"SwitchKey":122},)"
    R"("DPSSetting":{"Enable":1,"Modifier":131,"SwitchKey":132},)"
    R"("EquipSetting":{"Enable":1,"Modifier":141,"PropSetCount":1,"PropSetList":[)"
    R"({"HotKey":145,"Modifier":144,"PropCount":2,"PropList":[{"ID":147,"Level":146,"Pos":148},)"
    R"({"ID":150,"Level":149,"Pos":151}],"PropName":"set A","RoleName":"warrior"}],"SwitchKey":143},)"
    R"("FightingShout":{"Enable":1,"Modifier":161,"SwitchKey":162},)"
    R"("FireLeftSetting":{"Enable":1,"FireLeftKey":171,"FireSkillKey":172,"Interval":173,"Modifier":174},)"
    R"("KeySetting":{"Enable":1,"KeyCount":1,"KeyList":[{"Career":183,"Interval":184,"KeyCode":185}],)"
    R"("Modifier":181,"SwitchKey":182},)"
    R"("MdcSupplySetting":{"Enable":1,"SettingList":[{)"
    R"("BuffSetting":{"BuffCount":1,"BuffMdcList":[199],"DungeonAuto":196,"Modifier":198,"SwitcherKey":197},)"
    R"("HpMpSetting":{"HpCount":2,"HpMdcList":[192,193],"HpThreasHoldVal":191,"MpCount":1,"MpMdcList":[195],)"
    R"("MpThreasHoldVal":194,"WeakEnable":7},"RoleName":"mage"}],"SettingNum":1},)"
    R"("MouseSetting":{"Enable":1,"KeyMode":201,"LeftSwitchKey":1,"Modifier":202,"RightSwitchKey":1,"SwitchKey":203},)"
    R"("Ranking":{"Enable":1},)"
    R"("SkillCombo":{"ComboSetCount":1,"ComboSetList":[{"CareerId":215,"HotKey":213,"Modifier":214,)"
    R"("RoleName":"rogue","SchemeName":"burst","SkillList":[{"Index":217,"Interval":218,"SkillID":216}],)"
    R"("SkillNum":1}],"Enable":1,"Modifier":211,"SwitchKey":212},)"
    R"("SnapShotSetting":{"Enable":1,"Flag":221,"Modifier":222,"SwitchKey":223}})";

// Since the values differ between neighbouring number fields, a misspelled key leaves its field at
// the default and a crossed key puts the wrong number there; either changes the bytes.
TEST(HbdDocumentKeys, EveryKeyReadsIntoItsField) {
  EXPECT_TRUE(SameSettings(Read(kFullDocument), FullSettings()));
}

// Compares the text character for character, so spacing and key order count as well as values. In
// the property list, for example, ID comes out before Level although kFullDocument gives Level
// first. Ranking appears in the text although FullSettings does not set it.
TEST(HbdDocumentKeys, EveryFieldIsWrittenUnderItsKeyInByteOrder) {
  EXPECT_EQ(WriteHbdDocument(FullSettings()), kFullDocumentWritten);
}

// A key misspelled alike in the reader and the writer would pass this test; the two tests above
// pin the spelling on each side.
TEST(HbdDocumentKeys, WrittenDocumentReadsBackTheSameSettings) {
  EXPECT_TRUE(SameSettings(Read(WriteHbdDocument(FullSettings())), FullSettings()));
}

// ---- Scalar rules ------------------------------------------------------------

struct ScalarCase {
  const char* json_value;  // as it stands in the document; "" for a missing key
  // True only if the number is exactly 1 before it is cut to 32 bits: 4294967297 gives 1 in the
  // two number fields but false here.
  bool enable;             // bool field
  std::uint32_t modifier;  // uint32 field
  std::int32_t switch_key; // int32 field
};

// gtest finds this function by argument lookup and uses it to show the parameter; without it a
// failing case would be printed as the raw bytes of the struct.
void PrintTo(const ScalarCase& c, std::ostream* os) { *os << '"' << c.json_value << '"'; }

// Carries only the parameter. Its cases run under the suite name Values/HbdScalarRules, so the
// plain TESTs named HbdScalarRules do not clash with this fixture class.
class HbdScalarRules : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(HbdScalarRules, KeyValueReadsAsNumberOrDefault) {
  const ScalarCase& c = GetParam();
  // Puts the same raw JSON under a bool, an unsigned and a signed field, so one row shows all
  // three conversions. The value 3.5 becomes {"Enable":3.5,"Modifier":3.5,"SwitchKey":3.5}; an
  // empty string gives {}, a section with none of the keys.
  std::string section = std::string(c.json_value).empty()
                            ? "{}"
                            : std::string(R"({"Enable":)") + c.json_value + R"(,"Modifier":)" + c.json_value +
                                  R"(,"SwitchKey":)" + c.json_value + "}";
  HBDAssistInfo info = Read(R"({"DPSSetting":)" + section + "}");
  // Needed because the accessor of an absent section returns a default message, so the rows
  // expecting false, 0, 0 would pass even if the section had been skipped.
  ASSERT_TRUE(info.has_dps_setting());
  EXPECT_EQ(info.dps_setting().enable(), c.enable);
  EXPECT_EQ(info.dps_setting().modifier(), c.modifier);
  EXPECT_EQ(info.dps_setting().switchkey(), c.switch_key);
}

// Whole numbers wrap modulo 2^32, and the signed column is the same 32 bits read as signed. So
// 4294967301 - 4294967296 = 5, and -4294967295 + 4294967296 = 1, which still leaves Enable off.
// 1e20 is exact as a double and leaves 1661992960. Values that are not whole numbers give the
// defaults instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Values, HbdScalarRules,
    ::testing::Values(ScalarCase{"1", true, 1, 1},                        //
                      ScalarCase{"1.0", true, 1, 1},                      // a whole real counts
                      ScalarCase{"3.0", false, 3, 3},                     //
                      ScalarCase{"0", false, 0, 0},                       //
                      ScalarCase{"2", false, 2, 2},                       // only 1 is on
                      ScalarCase{"true", false, 0, 0},                    // not a number
                      ScalarCase{"false", false, 0, 0},                   //
                      ScalarCase{"null", false, 0, 0},                    //
                      ScalarCase{R"("1")", false, 0, 0},                  // a string yields nothing
                      ScalarCase{"3.5", false, 0, 0},                     // a fraction yields nothing
                      ScalarCase{"[1]", false, 0, 0},                     //
                      ScalarCase{R"({"a":1})", false, 0, 0},              //
                      ScalarCase{"", false, 0, 0},                        // missing key
                      ScalarCase{"-1", false, 4294967295u, -1},           // same bits either way
                      ScalarCase{"4294967295", false, 4294967295u, -1},   //
                      ScalarCase{"2147483648", false, 2147483648u, -2147483647 - 1},
                      ScalarCase{"4294967297", false, 1, 1},              // reduced modulo 2^32, not on
                      ScalarCase{"4294967301.0", false, 5, 5},            //
                      ScalarCase{"-4294967295", false, 1, 1},             //
                      ScalarCase{"1e20", false, 1661992960u, 1661992960}));  // beyond 64 bits

// Both spellings end up as the same 32 bits: 4294967295 is stored as -1, and -2 passes through
// 4294967294 and comes back as -2.
TEST(HbdScalarRules, FightingShoutSwitchKeyReadsAsUnsignedIntoItsSignedField) {
  HBDAssistInfo info = Read(R"({"FightingShout":{"SwitchKey":4294967295}})");
  EXPECT_EQ(info.fighting_shout().switchkey(), -1);
  info = Read(R"({"FightingShout":{"SwitchKey":-2}})");
  EXPECT_EQ(info.fighting_shout().switchkey(), -2);
}

TEST(HbdScalarRules, TextFieldsTakeOnlyStrings) {
  HBDAssistInfo info = Read(
      R"({"EquipSetting":{"PropSetCount":3,"PropSetList":[)"
      R"({"RoleName":"\u89d2\u8272 \"one\"","PropName":"x\\y"},{"RoleName":5,"PropName":null},{}]}})");
  const auto& sets = info.equip_setting().propsetlist();
  ASSERT_EQ(sets.size(), 3);
  EXPECT_EQ(sets[0].rolename(), "\xE8\xA7\x92\xE8\x89\xB2 \"one\"");
  EXPECT_EQ(sets[0].propname(), "x\\y");
  EXPECT_EQ(sets[1].rolename(), "");
  EXPECT_EQ(sets[1].propname(), "");
  EXPECT_EQ(sets[2].rolename(), "");
}

// ---- Sections ----------------------------------------------------------------

TEST(HbdSections, EmptyObjectReadsAsSettingsWithNoSection) {
  HBDAssistInfo info;
  info.mutable_apk_setting()->set_enable(true);  // what was there before goes
  ASSERT_TRUE(ReadHbdDocument("{}", &info));
  // Zero bytes rules out leftover fields and also empty sections that are merely present, so a
  // successful read replaces the message and does not merge into it.
  EXPECT_EQ(info.ByteSizeLong(), 0u);
}

// A number, an array or null in place of a section leaves that section absent without failing the
// document: Read itself expects success.
TEST(HbdSections, SectionThatIsNotAnObjectIsSkippedAndTheOthersRead) {
  HBDAssistInfo info = Read(R"({"APKSetting":5,"BossSetting":[1],"DOSSetting":null,"DPSSetting":{"Enable":1}})");
  EXPECT_FALSE(info.has_apk_setting());
  EXPECT_FALSE(info.has_boss_setting());
  EXPECT_FALSE(info.has_dos_setting());
  ASSERT_TRUE(info.has_dps_setting());
  EXPECT_TRUE(info.dps_setting().enable());
}

// The presence flag follows from the key holding an object, not from any field being set. The
// unknown key beside it is ignored.
TEST(HbdSections, SectionThatIsReadIsPresentEvenWhenEmpty) {
  HBDAssistInfo info = Read(R"({"SnapShotSetting":{},"Unknown":{"Enable":1}})");
  EXPECT_TRUE(info.has_snapshot_setting());
  EXPECT_EQ(info.snapshot_setting().ByteSizeLong(), 0u);
}

TEST(HbdSections, RankingIsNeverReadAndAlwaysWrittenOn) {
  HBDAssistInfo info = Read(R"({"Ranking":{"Enable":1}})");
  EXPECT_FALSE(info.has_ranking());

  HBDAssistInfo off;
  off.mutable_ranking()->set_enable(false);
  // Copied into a value, since the document returned by HbdToJson is a temporary and a reference
  // into it would dangle after this statement. The same holds where later tests pick a section out
  // of a fresh document.
  Json::Value ranking = HbdToJson(off)["Ranking"];
  EXPECT_EQ(ranking.getMemberNames(), std::vector<std::string>{"Enable"});
  EXPECT_EQ(ranking["Enable"], Json::Value(1));
  EXPECT_EQ(HbdToJson(HBDAssistInfo())["Ranking"], ranking);
}

// Covers broken text as well as valid JSON whose root is not an object, such as [1,2], null and 7.
// The nested brackets must also end in a plain false, as an exception escaping from the reader
// would fail the test. Keymode 9 shows that a failed read neither clears nor partly fills the
// message.
TEST(HbdDocumentText, UnreadableTextLeavesSettingsUntouched) {
  const std::vector<std::string> texts = {
      "",
      "not json",
      R"({"APKSetting":{"Enable":1})",  // cut short
      "[1,2]",
      "null",
      "7",
      std::string(5000, '[') + std::string(5000, ']'),  // deeper than the parser goes
  };
  for (const std::string& text : texts) {
    HBDAssistInfo info;
    info.mutable_mouse_setting()->set_keymode(9);
    EXPECT_FALSE(ReadHbdDocument(text, &info)) << text.substr(0, 40);
    EXPECT_EQ(info.mouse_setting().keymode(), 9) << text.substr(0, 40);
  }
}

// ---- List rules --------------------------------------------------------------

struct ListCase {
  // Becomes part of the gtest test name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  const char* key_setting;  // the "KeySetting" section
  int keys_read;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name << ": " << c.key_setting; }

class HbdListRules : public ::testing::TestWithParam<ListCase> {};

TEST_P(HbdListRules, CountBesideTheListGatesIt) {
  HBDAssistInfo info = Read(std::string(R"({"KeySetting":)") + GetParam().key_setting + "}");
  EXPECT_EQ(info.key_setting().keylist_size(), GetParam().keys_read);
}

// The count works as a switch, not a length: above zero the whole list is read, otherwise none of
// it. KeyCount 1 with three elements reads 3, and KeyCount 9 with one element reads 1. 4294967295
// wraps to -1 and reads 0. The count follows the scalar rules, so the string "2" is 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, HbdListRules,
    ::testing::Values(
        ListCase{"CountZero", R"({"KeyCount":0,"KeyList":[{"KeyCode":1},{"KeyCode":2}]})", 0},
        ListCase{"CountBelowList", R"({"KeyCount":1,"KeyList":[{"KeyCode":1},{"KeyCode":2},{"KeyCode":3}]})", 3},
        ListCase{"CountAboveList", R"({"KeyCount":9,"KeyList":[{"KeyCode":1}]})", 1},
        ListCase{"CountNegative", R"({"KeyCount":-1,"KeyList":[{"KeyCode":1}]})", 0},
        ListCase{"CountWrapsNegative", R"({"KeyCount":4294967295,"KeyList":[{"KeyCode":1}]})", 0},
        ListCase{"CountAsString", R"({"KeyCount":"2","KeyList":[{"KeyCode":1}]})", 0},
        ListCase{"CountMissing", R"({"KeyList":[{"KeyCode":1}]})", 0},
        ListCase{"ListNull", R"({"KeyCount":2,"KeyList":null})", 0},
        ListCase{"ListObject", R"({"KeyCount":2,"KeyList":{"KeyCode":1}})", 0},
        ListCase{"ListMissing", R"({"KeyCount":2})", 0},
        ListCase{"ElementsNotObjectsReadAsDefaults", R"({"KeyCount":3,"KeyList":[5,null,{"KeyCode":3}]})", 3}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// An element that is not an object keeps its place as an empty message, so those after it do not
// move up: 5 becomes keys[0] with no bytes, and key code 2 stays at index 1.
TEST(HbdListRules, ObjectElementsKeepTheirOrderAndValues) {
  HBDAssistInfo info = Read(R"({"KeySetting":{"KeyCount":3,"KeyList":[5,{"KeyCode":2,"Career":1.0},{"KeyCode":3}]}})");
  const auto& keys = info.key_setting().keylist();
  ASSERT_EQ(keys.size(), 3);
  EXPECT_EQ(keys[0].ByteSizeLong(), 0u);
  EXPECT_EQ(keys[1].keycode(), 2);
  EXPECT_EQ(keys[1].career(), 1);
  EXPECT_EQ(keys[2].keycode(), 3);
}

// Plain integer elements convert more loosely than keyed values: 1.9 is cut to 1 and true counts
// as 1, where a scalar field would give 0. Null, strings, arrays and objects give 0 but keep their
// place. Large values wrap: -2147483649 + 4294967296 = 2147483647, and -1e19 leaves 1981284352.
// HpCount 2 still lets all three elements through.
TEST(HbdListRules, IntegerListElementsConvertWithoutTheScalarCheck) {
  HBDAssistInfo info = Read(
      R"({"MdcSupplySetting":{"SettingNum":1,"SettingList":[{"HpMpSetting":)"
      R"({"HpCount":2,"HpMdcList":[1.9,null,true],)"
      R"("MpCount":1,"MpMdcList":[-1.9,false,"7",[1],{},4294967297,-2147483649,-1e19]}}]}})");
  ASSERT_EQ(info.mdc_supply_setting().settinglist_size(), 1);
  const auto& hpmp = info.mdc_supply_setting().settinglist(0).hpmpsetting();
  EXPECT_EQ(std::vector<int>(hpmp.hpmdclist().begin(), hpmp.hpmdclist().end()), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(std::vector<int>(hpmp.mpmdclist().begin(), hpmp.mpmdclist().end()),
            (std::vector<int>{-1, 0, 0, 0, 0, 1, 2147483647, 1981284352}));
}

// Each inner list is judged by the count in its own element: PropCount 0 drops one ID while
// PropCount 1 in the next element keeps both, and SkillNum -3 or BuffCount 0 empties the list but
// leaves its parent in place.
TEST(HbdListRules, NestedListsAreGatedByTheirOwnCounts) {
  HBDAssistInfo info = Read(
      R"({"EquipSetting":{"PropSetCount":2,"PropSetList":[)"
      R"({"PropCount":0,"PropList":[{"ID":1}]},{"PropCount":1,"PropList":[{"ID":2},{"ID":3}]}]},)"
      R"("SkillCombo":{"ComboSetCount":1,"ComboSetList":[{"SkillNum":-3,"SkillList":[{"Index":1}]}]},)"
      R"("MdcSupplySetting":{"SettingNum":1,"SettingList":[{"BuffSetting":{"BuffCount":0,"BuffMdcList":[4]}}]}})");
  const auto& sets = info.equip_setting().propsetlist();
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[0].proplist_size(), 0);
  EXPECT_EQ(sets[1].proplist_size(), 2);
  ASSERT_EQ(info.skill_combo().combosetlist_size(), 1);
  EXPECT_EQ(info.skill_combo().combosetlist(0).skilllist_size(), 0);
  ASSERT_EQ(info.mdc_supply_setting().settinglist_size(), 1);
  EXPECT_EQ(info.mdc_supply_setting().settinglist(0).buffsetting().buffmdclist_size(), 0);
}

// Nested settings follow the rule for sections, not that for list elements: the 3 under
// HpMpSetting leaves it absent, whereas a 3 in SettingList would have made a default element.
TEST(HbdListRules, RoleElementReadsItsNestedSettingsOnlyFromObjects) {
  HBDAssistInfo info = Read(
      R"({"MdcSupplySetting":{"SettingNum":2,"SettingList":[)"
      R"({"RoleName":"a"},{"RoleName":"b","HpMpSetting":3,"BuffSetting":{"DungeonAuto":1}}]}})");
  const auto& roles = info.mdc_supply_setting().settinglist();
  ASSERT_EQ(roles.size(), 2);
  EXPECT_FALSE(roles[0].has_hpmpsetting());
  EXPECT_FALSE(roles[0].has_buffsetting());
  EXPECT_FALSE(roles[1].has_hpmpsetting());
  ASSERT_TRUE(roles[1].has_buffsetting());
  EXPECT_EQ(roles[1].buffsetting().dungeonauto(), 1);
}

// ---- Writing -----------------------------------------------------------------

TEST(HbdWriting, EmptySettingsWriteEverySectionWithDefaults) {
  Json::Value d = HbdToJson(HBDAssistInfo());
  EXPECT_EQ(d.getMemberNames(),
            (std::vector<std::string>{"APKSetting", "BossSetting", "DOSSetting", "DPSSetting", "EquipSetting",
                                      "FightingShout", "FireLeftSetting", "KeySetting", "MdcSupplySetting",
                                      "MouseSetting", "Ranking", "SkillCombo", "SnapShotSetting"}));
  const Json::Value& keys = d["KeySetting"];
  EXPECT_EQ(keys.getMemberNames(),
            (std::vector<std::string>{"Enable", "KeyCount", "KeyList", "Modifier", "SwitchKey"}));
  for (const char* k : {"Enable", "KeyCount", "Modifier", "SwitchKey"}) {
    // isIntegral comes first because asInt also gives 0 for a null value, so a null number would
    // otherwise pass.
    EXPECT_TRUE(keys[k].isIntegral() && keys[k].asInt() == 0) << k;
  }
  // An empty list is written as null, not as []. The reader takes null as no elements, so this
  // does no harm on the way back.
  EXPECT_TRUE(keys["KeyList"].isNull());
  EXPECT_TRUE(d["EquipSetting"]["PropSetList"].isNull());
  EXPECT_TRUE(d["MdcSupplySetting"]["SettingList"].isNull());
  EXPECT_TRUE(d["SkillCombo"]["ComboSetList"].isNull());
}

TEST(HbdWriting, RoleElementWithoutNestedSettingsGetsThemWithDefaults) {
  HBDAssistInfo info = Read(R"({"MdcSupplySetting":{"SettingNum":1,"SettingList":[{"RoleName":"a"}]}})");
  ASSERT_FALSE(info.mdc_supply_setting().settinglist(0).has_hpmpsetting());
  Json::Value role = HbdToJson(info)["MdcSupplySetting"]["SettingList"][0];
  const Json::Value& hpmp = role["HpMpSetting"];
  // The size matters for the null checks below, as looking up a missing key in a const value also
  // yields null.
  EXPECT_EQ(hpmp.size(), 7u);
  EXPECT_TRUE(hpmp["HpMdcList"].isNull());
  EXPECT_TRUE(hpmp["MpMdcList"].isNull());
  EXPECT_EQ(hpmp["HpCount"].asInt(), 0);
  EXPECT_EQ(hpmp["WeakEnable"].asInt(), 0);
  EXPECT_TRUE(role["BuffSetting"]["BuffMdcList"].isNull());
}

// The writer neither trims the list to its count nor corrects the count: a count of 3 goes out
// with two elements.
TEST(HbdWriting, ListsAreWrittenWhateverTheirCountSays) {
  HBDAssistInfo info;
  auto* keys = info.mutable_key_setting();
  keys->set_keycount(3);
  keys->add_keylist()->set_keycode(1);
  keys->add_keylist()->set_keycode(2);
  Json::Value section = HbdToJson(info)["KeySetting"];
  EXPECT_EQ(section["KeyCount"].asInt(), 3);
  EXPECT_EQ(section["KeyList"].size(), 2u);
}

// 4294967295 and -1 have the same 32 bits, so writing through the wrong signedness would change
// the text though reading it back might still give the right field. That is why the text is
// checked before the values.
TEST(HbdWriting, FullRangeNumbersKeepTheirSignedness) {
  HBDAssistInfo info;
  info.mutable_apk_setting()->set_modifier(4294967295u);
  info.mutable_apk_setting()->set_switchkey(-1);
  info.mutable_equip_setting()->set_propsetcount(1);
  info.mutable_equip_setting()->add_propsetlist()->set_hotkey(4294967295u);
  std::string text = WriteHbdDocument(info);
  EXPECT_NE(text.find(R"("APKSetting":{"Enable":0,"Modifier":4294967295,"SwitchKey":-1})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("HotKey":4294967295)"), std::string::npos) << text;
  HBDAssistInfo back = Read(text);
  EXPECT_EQ(back.apk_setting().modifier(), 4294967295u);
  EXPECT_EQ(back.apk_setting().switchkey(), -1);
  EXPECT_EQ(back.equip_setting().propsetlist(0).hotkey(), 4294967295u);
}

// ---- Round trips -------------------------------------------------------------

TEST(HbdRoundTrip, AbsentSectionsComeBackPresentWithDefaults) {
  // Writing puts out the unset sections too, and reading marks each object it finds as present, so
  // sparse settings do not come back byte for byte. Ranking is the exception, being skipped on
  // reading.
  HBDAssistInfo info;
  info.mutable_mouse_setting()->set_keymode(4);
  HBDAssistInfo back = Read(WriteHbdDocument(info));
  EXPECT_TRUE(back.has_apk_setting());
  EXPECT_TRUE(back.has_snapshot_setting());
  EXPECT_FALSE(back.has_ranking());
  EXPECT_EQ(back.mouse_setting().keymode(), 4);
}

TEST(HbdRoundTrip, ListsWhoseCountIsNotPositiveComeBackEmpty) {
  HBDAssistInfo info = FullSettings();
  info.mutable_key_setting()->set_keycount(0);
  info.mutable_skill_combo()->mutable_combosetlist(0)->set_skillnum(-1);
  HBDAssistInfo back = Read(WriteHbdDocument(info));
  EXPECT_EQ(back.key_setting().keylist_size(), 0);
  EXPECT_EQ(back.skill_combo().combosetlist(0).skilllist_size(), 0);

  // Removing the two lists from the original shows that they are the only loss: the counts 0 and
  // -1 themselves survive the trip.
  info.mutable_key_setting()->clear_keylist();
  info.mutable_skill_combo()->mutable_combosetlist(0)->clear_skilllist();
  EXPECT_TRUE(SameSettings(back, info));
}

TEST(HbdRoundTrip, RankingComesBackAbsent) {
  HBDAssistInfo info = FullSettings();
  info.mutable_ranking()->set_enable(true);
  HBDAssistInfo back = Read(WriteHbdDocument(info));
  // With Ranking cleared the original must match exactly, so dropping it is the only change the
  // trip makes to full settings.
  info.clear_ranking();
  EXPECT_TRUE(SameSettings(back, info));
}

}  // namespace
