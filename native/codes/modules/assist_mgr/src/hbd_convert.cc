/*
 * Converts the game 1 settings message to and from its JSON document. Reading goes down from the
 * document to its sections and list elements: every key lookup passes through Member, scalars are
 * then reduced by Whole, and lists are admitted by GatedList. A value of the wrong kind becomes a
 * default instead of an error, so only a text or value that is not a JSON object makes a read
 * fail. Writing mirrors this with one builder per message type and emits every key it knows, set
 * or not. The readers and writers share no key table, so a key or a field's signedness has to be
 * changed on both sides together.
 */
#include "hbd_convert.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "json_utils.h"

namespace orbion_mac::modules::assist {
namespace {

namespace ui = orbion_data::ob_ui;
using Apk = ui::HBDAssistInfo_APKSetting;
using Equip = ui::HBDAssistInfo_EquipSetting;
using PropSet = ui::HBDAssistInfo_EquipSetting_AstPropSet;
using Prop = ui::HBDAssistInfo_EquipSetting_Prop;
using FightingShout = ui::HBDAssistInfo_FightingShout;
using FireLeft = ui::HBDAssistInfo_FireLeftSetting;
using KeySetting = ui::HBDAssistInfo_KeySetting;
using Key = ui::HBDAssistInfo_KeySetting_Key;
using MdcSupply = ui::HBDAssistInfo_MdcSupplySetting;
using RoleSupply = ui::HBDAssistInfo_MdcSupplySetting_RoleMdcSupplySetting;
using HpMp = ui::HBDAssistInfo_MdcSupplySetting_HPMPSetting;
using Buff = ui::HBDAssistInfo_MdcSupplySetting_BUFFSetting;
using Mouse = ui::HBDAssistInfo_MouseSetting;
using SkillCombo = ui::HBDAssistInfo_SkillCombo;
using ComboSet = ui::HBDAssistInfo_SkillCombo_ComboSet;
using Skill = ui::HBDAssistInfo_SkillCombo_Skill;
using SnapShot = ui::HBDAssistInfo_SnapShotSetting;

// ---- Reading -------------------------------------------------------------

// The member `key` of `object`; null when `object` is not an object or lacks
// the key (jsoncpp throws on member access of other kinds of value).
const Json::Value* Member(const Json::Value& object, const char* key) {
  // The pointer returned points into `object`, so it is valid only while the document lives
  // unchanged. Unlike the non-const operator[], find does not add a missing key.
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

// The member `key` when it is an object: a section, or a nested setting of a
// list element.
const Json::Value* ObjectMember(const Json::Value& object, const char* key) {
  // A null, array or scalar under the key counts as absent, so the caller never creates the nested
  // message for it.
  const Json::Value* value = Member(object, key);
  return value != nullptr && value->isObject() ? value : nullptr;
}

// Whole numbers of any size are reduced modulo 2^32 into the 32-bit fields,
// as a C cast would do: the stored numbers are key codes, masks and counts
// that never leave that range when the client wrote them, and the reduction
// keeps signed and unsigned readings of one key in agreement.
std::uint32_t Low32(double whole) {
  // Casting a double outside the target's range is undefined in C++, hence the reduction before
  // the cast. The argument must be finite and whole: 4294967298.0 gives 2.
  constexpr double kTwo32 = 4294967296.0;
  double rest = std::fmod(whole, kTwo32);  // exact, with the sign of `whole`
  // fmod keeps the sign, so -1.0 leaves -1 here and becomes 4294967295, the same bits as a 32-bit
  // -1. As the input is whole, the sum stays between 1 and 4294967295 and fits the cast.
  if (rest < 0) rest += kTwo32;
  return static_cast<std::uint32_t>(rest);
}

// `is_one` is decided on the full value before the reduction: 4294967297 has a low32 of 1 but is
// not one, and must not switch a flag on.
struct WholeNumber {
  std::uint32_t low32;
  bool is_one;
};

// What a scalar key yields: a number without a fraction (3 and 3.0 alike);
// nothing for null, booleans, strings, fractions, containers and numbers too
// large to be finite.
std::optional<WholeNumber> Whole(const Json::Value& value) {
  // jsoncpp keeps integers and reals as separate types, so each is read in its own width; going
  // through double would lose low bits of large 64-bit integers.
  switch (value.type()) {
    case Json::intValue: {
      Json::LargestInt n = value.asLargestInt();
      // Signed to unsigned conversion is itself modulo 2^32, so -1 gives 4294967295, just as Low32
      // gives for -1.0.
      return WholeNumber{static_cast<std::uint32_t>(n), n == 1};
    }
    case Json::uintValue: {
      Json::LargestUInt n = value.asLargestUInt();
      return WholeNumber{static_cast<std::uint32_t>(n), n == 1};
    }
    case Json::realValue: {
      double d = value.asDouble();
      // The finite test is needed beside the trunc test, since infinity equals its own trunc and
      // would otherwise reach Low32, where fmod yields NaN.
      if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
      return WholeNumber{Low32(d), d == 1.0};
    }
    default:
      return std::nullopt;
  }
}

// A missing key and a value that is no whole number both come back as nothing; the three numeric
// readers below turn either into their default.
std::optional<WholeNumber> WholeMember(const Json::Value& object, const char* key) {
  const Json::Value* value = Member(object, key);
  if (value == nullptr) return std::nullopt;
  return Whole(*value);
}

// Only the number 1 (or 1.0) is true. A JSON `true`, the string "1" and the number 2 all read as
// false, which matches Flag writing 1 and 0.
bool BoolOf(const Json::Value& object, const char* key) {
  auto n = WholeMember(object, key);
  return n && n->is_one;
}

// Stored 4294967295 and -1 both give -1 here, because the low 32 bits are reinterpreted as signed.
std::int32_t Int32Of(const Json::Value& object, const char* key) {
  auto n = WholeMember(object, key);
  return n ? static_cast<std::int32_t>(n->low32) : 0;
}

// The unsigned view of the same bits: a stored -1 gives 4294967295.
std::uint32_t Uint32Of(const Json::Value& object, const char* key) {
  auto n = WholeMember(object, key);
  return n ? n->low32 : 0;
}

// The type is tested first because asString also converts numbers and booleans; without the test a
// stored 5 would become the text "5".
std::string StringOf(const Json::Value& object, const char* key) {
  const Json::Value* value = Member(object, key);
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

// An element of an integer list, converted without the scalar check: a
// fraction is cut toward zero, null and false give 0, true gives 1. Strings,
// containers and infinite numbers give 0.
std::int32_t ListInt32(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: {
      // Integers and whole reals end here. What falls through is a fraction or a non-finite real:
      // 2.7 gives 2 and -2.7 gives -2, while infinity gives 0.
      if (auto n = Whole(value)) return static_cast<std::int32_t>(n->low32);
      double d = value.asDouble();
      return std::isfinite(d) ? static_cast<std::int32_t>(Low32(std::trunc(d))) : 0;
    }
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    default:
      return 0;
  }
}

// The list under `list_key` when the count beside it is above 0 and the list
// is an array; every element is then read, whatever the count says.
const Json::Value* GatedList(const Json::Value& object, const char* count_key, const char* list_key) {
  // The count goes through Int32Of, so a missing or fractional count closes the gate, and so does
  // 2147483648, which turns negative. A count of 1 beside three elements still admits all three.
  if (Int32Of(object, count_key) <= 0) return nullptr;
  const Json::Value* list = Member(object, list_key);
  return list != nullptr && list->isArray() ? list : nullptr;
}

// APKSetting, BossSetting, DOSSetting and DPSSetting share one shape.
template <class Section>
void ReadSwitchSection(const Json::Value& o, Section* m) {
  m->set_enable(BoolOf(o, "Enable"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_switchkey(Int32Of(o, "SwitchKey"));
}

// SwitchSection writes this message back, so its three keys must stay the same as those of
// ReadSwitchSection.
void ReadFightingShout(const Json::Value& o, FightingShout* m) {
  m->set_enable(BoolOf(o, "Enable"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  // Read as unsigned; with the modulo-2^32 reduction the field gets the
  // same bits as a signed reading would give.
  m->set_switchkey(static_cast<std::int32_t>(Uint32Of(o, "SwitchKey")));
}

// An element that is not an object still gets here; Member then finds nothing and every field is
// set to 0.
void ReadProp(const Json::Value& o, Prop* m) {
  m->set_level(Int32Of(o, "Level"));
  m->set_id(Int32Of(o, "ID"));
  m->set_pos(Int32Of(o, "Pos"));
}

void ReadPropSet(const Json::Value& o, PropSet* m) {
  m->set_rolename(StringOf(o, "RoleName"));
  m->set_propname(StringOf(o, "PropName"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  // The count is kept as stored, not corrected to the list: a PropCount of 2 beside three elements
  // stays 2 while three are added.
  m->set_propcount(Int32Of(o, "PropCount"));
  m->set_hotkey(Uint32Of(o, "HotKey"));
  if (const Json::Value* list = GatedList(o, "PropCount", "PropList")) {
    // The entry is added before its element is looked at, so a bad element becomes a default entry
    // and the later ones keep their positions.
    for (const Json::Value& e : *list) ReadProp(e, m->add_proplist());
  }
}

// Gates nest: a set is read only when PropSetCount is above 0, and its props only when that set's
// own PropCount is too.
void ReadEquip(const Json::Value& o, Equip* m) {
  m->set_enable(BoolOf(o, "Enable"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_propsetcount(Int32Of(o, "PropSetCount"));
  m->set_switchkey(Int32Of(o, "SwitchKey"));
  if (const Json::Value* list = GatedList(o, "PropSetCount", "PropSetList")) {
    for (const Json::Value& e : *list) ReadPropSet(e, m->add_propsetlist());
  }
}

// The numbers are taken without range checks, so a negative or very large Interval reaches the
// message as it is after the 32-bit reduction.
void ReadFireLeft(const Json::Value& o, FireLeft* m) {
  m->set_enable(BoolOf(o, "Enable"));
  m->set_fireleftkey(Int32Of(o, "FireLeftKey"));
  m->set_fireskillkey(Int32Of(o, "FireSkillKey"));
  m->set_interval(Int32Of(o, "Interval"));
  m->set_modifier(Uint32Of(o, "Modifier"));
}

void ReadKey(const Json::Value& o, Key* m) {
  m->set_career(Int32Of(o, "Career"));
  m->set_interval(Int32Of(o, "Interval"));
  m->set_keycode(Int32Of(o, "KeyCode"));
}

void ReadKeySetting(const Json::Value& o, KeySetting* m) {
  m->set_enable(BoolOf(o, "Enable"));
  m->set_keycount(Int32Of(o, "KeyCount"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_switchkey(Int32Of(o, "SwitchKey"));
  if (const Json::Value* list = GatedList(o, "KeyCount", "KeyList")) {
    for (const Json::Value& e : *list) ReadKey(e, m->add_keylist());
  }
}

void ReadHpMp(const Json::Value& o, HpMp* m) {
  // Read as a number and not through BoolOf, so a value such as 2 survives; Signed writes it back
  // unchanged.
  m->set_weakenable(Int32Of(o, "WeakEnable"));
  m->set_hpthreasholdval(Int32Of(o, "HpThreasHoldVal"));
  m->set_hpcount(Int32Of(o, "HpCount"));
  m->set_mpthreasholdval(Int32Of(o, "MpThreasHoldVal"));
  m->set_mpcount(Int32Of(o, "MpCount"));
  // Each list depends on its own count: with HpCount 0 and MpCount 2, HpMdcList is ignored and
  // MpMdcList is still read.
  if (const Json::Value* list = GatedList(o, "HpCount", "HpMdcList")) {
    // Unreadable entries become 0 and are not skipped, so [5, "x", 7] gives 5, 0, 7.
    for (const Json::Value& e : *list) m->add_hpmdclist(ListInt32(e));
  }
  if (const Json::Value* list = GatedList(o, "MpCount", "MpMdcList")) {
    for (const Json::Value& e : *list) m->add_mpmdclist(ListInt32(e));
  }
}

void ReadBuff(const Json::Value& o, Buff* m) {
  // A number like WeakEnable, not a flag: any whole value is kept.
  m->set_dungeonauto(Int32Of(o, "DungeonAuto"));
  m->set_switcherkey(Int32Of(o, "SwitcherKey"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_buffcount(Int32Of(o, "BuffCount"));
  if (const Json::Value* list = GatedList(o, "BuffCount", "BuffMdcList")) {
    for (const Json::Value& e : *list) m->add_buffmdclist(ListInt32(e));
  }
}

void ReadRoleSupply(const Json::Value& o, RoleSupply* m) {
  m->set_rolename(StringOf(o, "RoleName"));
  // Calling mutable_hpmpsetting creates the nested message, so it is called only when the document
  // has the object; otherwise the field stays unset.
  if (const Json::Value* s = ObjectMember(o, "HpMpSetting")) ReadHpMp(*s, m->mutable_hpmpsetting());
  if (const Json::Value* s = ObjectMember(o, "BuffSetting")) ReadBuff(*s, m->mutable_buffsetting());
}

void ReadMdcSupply(const Json::Value& o, MdcSupply* m) {
  m->set_enable(BoolOf(o, "Enable"));
  m->set_settingnum(Int32Of(o, "SettingNum"));
  if (const Json::Value* list = GatedList(o, "SettingNum", "SettingList")) {
    // The elements hold gated lists of their own, so an open gate here does not by itself admit a
    // role's medicine lists.
    for (const Json::Value& e : *list) ReadRoleSupply(e, m->add_settinglist());
  }
}

void ReadMouse(const Json::Value& o, Mouse* m) {
  m->set_enable(BoolOf(o, "Enable"));
  m->set_keymode(Int32Of(o, "KeyMode"));
  // This key and RightSwitchKey are flags under the rule of BoolOf, while SwitchKey below is a
  // full number; a 2 reads as false here but stays 2 there.
  m->set_leftswitchkey(BoolOf(o, "LeftSwitchKey"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_rightswitchkey(BoolOf(o, "RightSwitchKey"));
  m->set_switchkey(Int32Of(o, "SwitchKey"));
}

void ReadSkill(const Json::Value& o, Skill* m) {
  m->set_skillid(Int32Of(o, "SkillID"));
  m->set_index(Int32Of(o, "Index"));
  m->set_interval(Int32Of(o, "Interval"));
}

void ReadComboSet(const Json::Value& o, ComboSet* m) {
  m->set_schemename(StringOf(o, "SchemeName"));
  // Signed here, but unsigned in ReadPropSet. ComboSetJson and PropSetJson follow the same split,
  // so changing one side alone would alter how values above 2147483647 are stored.
  m->set_hotkey(Int32Of(o, "HotKey"));
  m->set_skillnum(Int32Of(o, "SkillNum"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_careerid(Uint32Of(o, "CareerId"));
  m->set_rolename(StringOf(o, "RoleName"));
  if (const Json::Value* list = GatedList(o, "SkillNum", "SkillList")) {
    for (const Json::Value& e : *list) ReadSkill(e, m->add_skilllist());
  }
}

void ReadSkillCombo(const Json::Value& o, SkillCombo* m) {
  m->set_combosetcount(Int32Of(o, "ComboSetCount"));
  m->set_enable(BoolOf(o, "Enable"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_switchkey(Int32Of(o, "SwitchKey"));
  if (const Json::Value* list = GatedList(o, "ComboSetCount", "ComboSetList")) {
    for (const Json::Value& e : *list) ReadComboSet(e, m->add_combosetlist());
  }
}

void ReadSnapShot(const Json::Value& o, SnapShot* m) {
  m->set_enable(BoolOf(o, "Enable"));
  // The stored key "Flag" is a whole number with all its 32 bits kept, not a bool, so the writer
  // uses Signed for it and not the Flag helper.
  m->set_flag(Int32Of(o, "Flag"));
  m->set_modifier(Uint32Of(o, "Modifier"));
  m->set_switchkey(Int32Of(o, "SwitchKey"));
}

// ---- Writing -------------------------------------------------------------

Json::Value Flag(bool on) { return Json::Value(on ? 1 : 0); }
// Also handed to ListOrNull as the converter for integer lists.
Json::Value Signed(std::int32_t v) { return Json::Value(static_cast<Json::Int>(v)); }
// Keeps large masks positive: 4294967295 is written as such, where Signed would write -1.
Json::Value Unsigned(std::uint32_t v) { return Json::Value(static_cast<Json::UInt>(v)); }

// One array element per entry, or null for an empty list.
template <class Repeated, class ToJson>
Json::Value ListOrNull(const Repeated& entries, ToJson to_json) {
  // Null is read back as an empty list too, since GatedList accepts arrays only.
  if (entries.empty()) return Json::Value(Json::nullValue);
  Json::Value list(Json::arrayValue);
  for (const auto& entry : entries) list.append(to_json(entry));
  return list;
}

// Works for any message with these three accessors; HbdToJson uses it for FightingShout as well as
// for the four sections that share the shape.
template <class Section>
Json::Value SwitchSection(const Section& m) {
  Json::Value o(Json::objectValue);
  o["Enable"] = Flag(m.enable());
  o["Modifier"] = Unsigned(m.modifier());
  o["SwitchKey"] = Signed(m.switchkey());
  return o;
}

Json::Value PropJson(const Prop& m) {
  Json::Value o(Json::objectValue);
  o["Level"] = Signed(m.level());
  o["ID"] = Signed(m.id());
  o["Pos"] = Signed(m.pos());
  return o;
}

Json::Value PropSetJson(const PropSet& m) {
  Json::Value o(Json::objectValue);
  o["RoleName"] = m.rolename();
  o["PropName"] = m.propname();
  o["Modifier"] = Unsigned(m.modifier());
  // Written from the field, not from the list's size. Code that fills the list must set the count
  // as well, because a count of 0 makes GatedList ignore the list at the next read.
  o["PropCount"] = Signed(m.propcount());
  o["PropList"] = ListOrNull(m.proplist(), PropJson);
  o["HotKey"] = Unsigned(m.hotkey());
  return o;
}

Json::Value EquipJson(const Equip& m) {
  Json::Value o(Json::objectValue);
  o["Enable"] = Flag(m.enable());
  o["Modifier"] = Unsigned(m.modifier());
  o["PropSetCount"] = Signed(m.propsetcount());
  o["SwitchKey"] = Signed(m.switchkey());
  // The converter passed here calls ListOrNull again for each set's props, so a set without props
  // holds a null PropList inside a non-null PropSetList.
  o["PropSetList"] = ListOrNull(m.propsetlist(), PropSetJson);
  return o;
}

Json::Value FireLeftJson(const FireLeft& m) {
  Json::Value o(Json::objectValue);
  o["Enable"] = Flag(m.enable());
  o["FireLeftKey"] = Signed(m.fireleftkey());
  o["FireSkillKey"] = Signed(m.fireskillkey());
  o["Interval"] = Signed(m.interval());
  o["Modifier"] = Unsigned(m.modifier());
  return o;
}

Json::Value KeyJson(const Key& m) {
  Json::Value o(Json::objectValue);
  o["Career"] = Signed(m.career());
  o["Interval"] = Signed(m.interval());
  o["KeyCode"] = Signed(m.keycode());
  return o;
}

// The order of the assignments has no effect on the stored text, as a Json::Value object keeps its
// members sorted by key.
Json::Value KeySettingJson(const KeySetting& m) {
  Json::Value o(Json::objectValue);
  o["Enable"] = Flag(m.enable());
  o["KeyCount"] = Signed(m.keycount());
  o["KeyList"] = ListOrNull(m.keylist(), KeyJson);
  o["Modifier"] = Unsigned(m.modifier());
  o["SwitchKey"] = Signed(m.switchkey());
  return o;
}

Json::Value HpMpJson(const HpMp& m) {
  Json::Value o(Json::objectValue);
  o["WeakEnable"] = Signed(m.weakenable());
  o["HpThreasHoldVal"] = Signed(m.hpthreasholdval());
  o["HpCount"] = Signed(m.hpcount());
  // ListOrNull treats a plain integer list like a list of messages; here each entry goes through
  // Signed.
  o["HpMdcList"] = ListOrNull(m.hpmdclist(), Signed);
  o["MpThreasHoldVal"] = Signed(m.mpthreasholdval());
  o["MpCount"] = Signed(m.mpcount());
  o["MpMdcList"] = ListOrNull(m.mpmdclist(), Signed);
  return o;
}

Json::Value BuffJson(const Buff& m) {
  Json::Value o(Json::objectValue);
  o["DungeonAuto"] = Signed(m.dungeonauto());
  o["SwitcherKey"] = Signed(m.switcherkey());
  o["Modifier"] = Unsigned(m.modifier());
  o["BuffCount"] = Signed(m.buffcount());
  o["BuffMdcList"] = ListOrNull(m.buffmdclist(), Signed);
  return o;
}

Json::Value RoleSupplyJson(const RoleSupply& m) {
  Json::Value o(Json::objectValue);
  o["RoleName"] = m.rolename();
  // An element without its nested settings is written with their defaults.
  o["HpMpSetting"] = HpMpJson(m.hpmpsetting());
  o["BuffSetting"] = BuffJson(m.buffsetting());
  return o;
}

Json::Value MdcSupplyJson(const MdcSupply& m) {
  Json::Value o(Json::objectValue);
  o["Enable"] = Flag(m.enable());
  // As with the other counts, this is the message's own value, and it must be above 0 for
  // SettingList to be read back.
  o["SettingNum"] = Signed(m.settingnum());
  o["SettingList"] = ListOrNull(m.settinglist(), RoleSupplyJson);
  return o;
}

Json::Value MouseJson(const Mouse& m) {
  Json::Value o(Json::objectValue);
  o["Enable"] = Flag(m.enable());
  o["KeyMode"] = Signed(m.keymode());
  o["LeftSwitchKey"] = Flag(m.leftswitchkey());
  o["Modifier"] = Unsigned(m.modifier());
  o["RightSwitchKey"] = Flag(m.rightswitchkey());
  o["SwitchKey"] = Signed(m.switchkey());
  return o;
}

Json::Value SkillJson(const Skill& m) {
  Json::Value o(Json::objectValue);
  o["SkillID"] = Signed(m.skillid());
  o["Index"] = Signed(m.index());
  o["Interval"] = Signed(m.interval());
  return o;
}

Json::Value ComboSetJson(const ComboSet& m) {
  Json::Value o(Json::objectValue);
  o["SchemeName"] = m.schemename();
  o["HotKey"] = Signed(m.hotkey());
  o["SkillNum"] = Signed(m.skillnum());
  o["Modifier"] = Unsigned(m.modifier());
  // Unsigned to match ReadComboSet, although KeyJson writes its Career as signed.
  o["CareerId"] = Unsigned(m.careerid());
  o["RoleName"] = m.rolename();
  o["SkillList"] = ListOrNull(m.skilllist(), SkillJson);
  return o;
}

Json::Value SkillComboJson(const SkillCombo& m) {
  Json::Value o(Json::objectValue);
  o["ComboSetCount"] = Signed(m.combosetcount());
  o["Enable"] = Flag(m.enable());
  o["Modifier"] = Unsigned(m.modifier());
  o["SwitchKey"] = Signed(m.switchkey());
  o["ComboSetList"] = ListOrNull(m.combosetlist(), ComboSetJson);
  return o;
}

Json::Value SnapShotJson(const SnapShot& m) {
  Json::Value o(Json::objectValue);
  o["Enable"] = Flag(m.enable());
  o["Flag"] = Signed(m.flag());
  o["Modifier"] = Unsigned(m.modifier());
  o["SwitchKey"] = Signed(m.switchkey());
  return o;
}

}  // namespace

bool ReadHbdDocument(const std::string& text, ui::HBDAssistInfo* info) {
  // Each failure returns before `info` is touched: parsing fills a local document, and HbdFromJson
  // clears `info` only after its own check.
  if (text.empty()) return false;
  Json::Value document;
  if (!common::JsonCppParse(text, &document, nullptr)) return false;
  return HbdFromJson(document, info);
}

bool HbdFromJson(const Json::Value& d, ui::HBDAssistInfo* info) {
  if (!d.isObject()) return false;
  // Needed when `info` is reused: the list readers append, and skipped sections are not written,
  // so old entries and sections would otherwise remain.
  info->Clear();
  // In these lines the mutable accessor runs only for a section that is an object, so a section
  // the document lacks stays unset in the message instead of being present with zeros.
  if (const Json::Value* s = ObjectMember(d, "APKSetting")) ReadSwitchSection(*s, info->mutable_apk_setting());
  if (const Json::Value* s = ObjectMember(d, "BossSetting")) ReadSwitchSection(*s, info->mutable_boss_setting());
  if (const Json::Value* s = ObjectMember(d, "DOSSetting")) ReadSwitchSection(*s, info->mutable_dos_setting());
  if (const Json::Value* s = ObjectMember(d, "DPSSetting")) ReadSwitchSection(*s, info->mutable_dps_setting());
  if (const Json::Value* s = ObjectMember(d, "EquipSetting")) ReadEquip(*s, info->mutable_equip_setting());
  if (const Json::Value* s = ObjectMember(d, "FightingShout")) ReadFightingShout(*s, info->mutable_fighting_shout());
  if (const Json::Value* s = ObjectMember(d, "FireLeftSetting")) ReadFireLeft(*s, info->mutable_fire_left_setting());
  if (const Json::Value* s = ObjectMember(d, "KeySetting")) ReadKeySetting(*s, info->mutable_key_setting());
  if (const Json::Value* s = ObjectMember(d, "MdcSupplySetting")) ReadMdcSupply(*s, info->mutable_mdc_supply_setting());
  if (const Json::Value* s = ObjectMember(d, "MouseSetting")) ReadMouse(*s, info->mutable_mouse_setting());
  // "Ranking" is not read: the client always stores it switched on.
  if (const Json::Value* s = ObjectMember(d, "SkillCombo")) ReadSkillCombo(*s, info->mutable_skill_combo());
  if (const Json::Value* s = ObjectMember(d, "SnapShotSetting")) ReadSnapShot(*s, info->mutable_snapshot_setting());
  return true;
}

Json::Value HbdToJson(const ui::HBDAssistInfo& info) {
  Json::Value d(Json::objectValue);
  // A protobuf getter returns the default instance for an unset nested message, so a section
  // `info` lacks is written with zeros, empty strings and null lists, and no presence check is
  // needed.
  d["APKSetting"] = SwitchSection(info.apk_setting());
  d["BossSetting"] = SwitchSection(info.boss_setting());
  d["DOSSetting"] = SwitchSection(info.dos_setting());
  d["DPSSetting"] = SwitchSection(info.dps_setting());
  d["EquipSetting"] = EquipJson(info.equip_setting());
  d["FightingShout"] = SwitchSection(info.fighting_shout());
  d["FireLeftSetting"] = FireLeftJson(info.fire_left_setting());
  d["KeySetting"] = KeySettingJson(info.key_setting());
  d["MdcSupplySetting"] = MdcSupplyJson(info.mdc_supply_setting());
  d["MouseSetting"] = MouseJson(info.mouse_setting());
  // Fixed content that takes nothing from `info`, so a stored document with Ranking off comes back
  // with it on after a read and a write.
  Json::Value ranking(Json::objectValue);
  ranking["Enable"] = Flag(true);
  d["Ranking"] = ranking;
  d["SkillCombo"] = SkillComboJson(info.skill_combo());
  d["SnapShotSetting"] = SnapShotJson(info.snapshot_setting());
  return d;
}

std::string WriteHbdDocument(const ui::HBDAssistInfo& info) {
  return common::JsonCppStringfy(HbdToJson(info));
}

}  // namespace orbion_mac::modules::assist
