/*
 * Converts two settings messages to and from their stored forms: Mrt as a JSON object of booleans,
 * Qvr as a fixed-size byte record. Each has a table that ties a stored key or byte offset to the
 * getter and setter of one field, and its reader and writer loop over that same table, so the two
 * directions cannot disagree on a name or position. Failed reads leave the message untouched;
 * successful ones assign every field in the table without clearing the message first.
 */
#include "mrt_qvr_convert.h"

#include <algorithm>

#include "json_utils.h"

namespace orbion_mac::modules::assist {
namespace {

namespace ui = orbion_data::ob_ui;
using Mrt = ui::MRTAssistInfo;
using Qvr = ui::QVRAssistInfo;

// `key` must be a null-terminated literal, since the reader measures its length. One new row
// covers both reading and writing.
struct MrtSwitch {
  const char* key;
  bool (Mrt::*get)() const;
  void (Mrt::*set)(bool);
};

// Fields 1 to 19 in order; the keys are the stored names.
constexpr MrtSwitch kMrtSwitches[] = {
    {"BattleStats", &Mrt::battlestats, &Mrt::set_battlestats},
    {"BloodVolume", &Mrt::bloodvolume, &Mrt::set_bloodvolume},
    {"C4Timer", &Mrt::c4timer, &Mrt::set_c4timer},
    {"C4TimerMSG", &Mrt::c4timermsg, &Mrt::set_c4timermsg},
    {"DeathNotify", &Mrt::deathnotify, &Mrt::set_deathnotify},
    {"FillBullet", &Mrt::fillbullet, &Mrt::set_fillbullet},
    {"FirstKillScrShot", &Mrt::firstkillscrshot, &Mrt::set_firstkillscrshot},
    {"FogOptimize", &Mrt::fogoptimize, &Mrt::set_fogoptimize},
    {"HitEffect", &Mrt::hiteffect, &Mrt::set_hiteffect},
    {"ManualScrshot", &Mrt::manualscrshot, &Mrt::set_manualscrshot},
    {"MultiKillPrompt", &Mrt::multikillprompt, &Mrt::set_multikillprompt},
    {"MultikillGif", &Mrt::multikillgif, &Mrt::set_multikillgif},
    {"MultikillScrshot", &Mrt::multikillscrshot, &Mrt::set_multikillscrshot},
    {"MvpAceScrShot", &Mrt::mvpacescrshot, &Mrt::set_mvpacescrshot},
    {"OneKeyShift", &Mrt::onekeyshift, &Mrt::set_onekeyshift},
    {"SmokeTiming", &Mrt::smoketiming, &Mrt::set_smoketiming},
    {"SnapshotLimittime", &Mrt::snapshotlimittime, &Mrt::set_snapshotlimittime},
    {"SniferMark", &Mrt::snifermark, &Mrt::set_snifermark},
    {"SystemClock", &Mrt::systemclock, &Mrt::set_systemclock},
};

// `offset` indexes the record directly, with no check in the loops, so it must lie inside the
// record; the largest in use is 37.
struct QvrSwitch {
  std::size_t offset;
  bool (Qvr::*get)() const;
  void (Qvr::*set)(bool);
};

// The 33 bool fields; field N lives in byte N + 3.
constexpr QvrSwitch kQvrSwitches[] = {
    {4, &Qvr::switch1, &Qvr::set_switch1},     {5, &Qvr::switch2, &Qvr::set_switch2},
    {6, &Qvr::switch3, &Qvr::set_switch3},     {7, &Qvr::switch4, &Qvr::set_switch4},
    {8, &Qvr::switch5, &Qvr::set_switch5},     {9, &Qvr::switch6, &Qvr::set_switch6},
    {10, &Qvr::switch7, &Qvr::set_switch7},    {11, &Qvr::switch8, &Qvr::set_switch8},
    {12, &Qvr::switch9, &Qvr::set_switch9},    {13, &Qvr::switch10, &Qvr::set_switch10},
    {14, &Qvr::switch11, &Qvr::set_switch11},  {15, &Qvr::switch12, &Qvr::set_switch12},
    {16, &Qvr::switch13, &Qvr::set_switch13},  {17, &Qvr::switch14, &Qvr::set_switch14},
    {18, &Qvr::switch15, &Qvr::set_switch15},  {19, &Qvr::switch16, &Qvr::set_switch16},
    {21, &Qvr::switch18, &Qvr::set_switch18},  {22, &Qvr::switch19, &Qvr::set_switch19},
    {23, &Qvr::switch20, &Qvr::set_switch20},  {24, &Qvr::switch21, &Qvr::set_switch21},
    {25, &Qvr::switch22, &Qvr::set_switch22},  {26, &Qvr::switch23, &Qvr::set_switch23},
    {27, &Qvr::switch24, &Qvr::set_switch24},  {28, &Qvr::switch25, &Qvr::set_switch25},
    {29, &Qvr::switch26, &Qvr::set_switch26},  {30, &Qvr::switch27, &Qvr::set_switch27},
    {31, &Qvr::switch28, &Qvr::set_switch28},  {32, &Qvr::switch29, &Qvr::set_switch29},
    {33, &Qvr::switch30, &Qvr::set_switch30},  {34, &Qvr::switch31, &Qvr::set_switch31},
    {35, &Qvr::switch32, &Qvr::set_switch32},  {36, &Qvr::switch33, &Qvr::set_switch33},
    {37, &Qvr::switch34, &Qvr::set_switch34},
};

// Follows the same N + 3 rule (17 + 3), but the field holds a number, so the switch table jumps
// from 19 to 21 and both record functions handle this byte separately.
constexpr std::size_t kQvrValue17Offset = 20;

// 0xFEEF0001, little-endian.
constexpr std::uint8_t kQvrHeader[] = {0x01, 0x00, 0xEF, 0xFE};

// What a short record's missing bytes stand for.
constexpr QvrRecord kQvrDefaultRecord = {
    0, 0, 0, 0,                                      // header
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // fields 1-13
    1, 1, 0,                                         // fields 14-16
    0,                                               // field 17
    1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0,  // fields 18-33
    1,                                               // field 34
};

}  // namespace

bool ReadMrtDocument(const std::string& text, Mrt* info) {
  if (text.empty()) return false;
  Json::Value document;
  // The object test has to come before the lookups below, because jsoncpp's find throws on an
  // array or a scalar.
  if (!common::JsonCppParse(text, &document, nullptr) || !document.isObject()) return false;
  for (const MrtSwitch& s : kMrtSwitches) {
    // Only a JSON true switches a field on. A missing key, a null or the number 1 assigns false,
    // even if the field was set before; this is the opposite of the HBD document, where 1 is true
    // and a JSON true is not.
    const Json::Value* value = document.find(s.key, s.key + std::char_traits<char>::length(s.key));
    (info->*s.set)(value != nullptr && value->isBool() && value->asBool());
  }
  return true;
}

Json::Value MrtToJson(const Mrt& info) {
  Json::Value document(Json::objectValue);
  // Stored as JSON booleans, the only kind ReadMrtDocument accepts, and switches that are off are
  // written as well.
  for (const MrtSwitch& s : kMrtSwitches) document[s.key] = (info.*s.get)();
  return document;
}

std::string WriteMrtDocument(const Mrt& info) { return common::JsonCppStringfy(MrtToJson(info)); }

QvrRecord WriteQvrRecord(const Qvr& info) {
  QvrRecord record{};
  // Fills bytes 0 to 3. The 33 switches and field 17 then cover bytes 4 to 37 without a gap, so
  // the default record plays no part in writing.
  std::copy(std::begin(kQvrHeader), std::end(kQvrHeader), record.begin());
  for (const QvrSwitch& s : kQvrSwitches) record[s.offset] = (info.*s.get)() ? 1 : 0;
  // Only the low 8 bits are kept: 300 would be stored as 44.
  record[kQvrValue17Offset] = static_cast<std::uint8_t>(info.value17());
  return record;
}

bool ReadQvrRecord(const std::uint8_t* data, std::size_t length, Qvr* info) {
  // A longer input is refused because the copy below would run past the record; a shorter one is
  // accepted.
  if (data == nullptr || length == 0 || length > kQvrRecordSize) return false;
  // The defaults go in first and the input is laid over them. With 17 bytes the input covers the
  // header and fields 1 to 13, and fields 14 and 15 then read as on and 16 as off.
  QvrRecord record = kQvrDefaultRecord;
  std::copy(data, data + length, record.begin());
  // Only the lowest bit counts: a byte of 3 is on, a byte of 2 is off.
  for (const QvrSwitch& s : kQvrSwitches) (info->*s.set)((record[s.offset] & 1) != 0);
  info->set_value17(record[kQvrValue17Offset]);
  return true;
}

}  // namespace orbion_mac::modules::assist
