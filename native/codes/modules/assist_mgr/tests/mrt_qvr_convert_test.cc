/*
 * Checks two converters of on/off settings: MRT settings go to and from a JSON object with one
 * boolean member per field, QVR settings to and from a byte record with a four-byte header and one
 * byte per field. Two tables, kMrtFields and kQvrSwitches, tie each field to its accessors and to
 * its key or byte, and drive both the parameterized tests and the helpers that set or list fields.
 * Reads are mostly made into messages that already hold values, so a test shows whether the reader
 * overwrites them or, on failure, leaves them alone. A new field has to be added to its table, or
 * the loops here pass over it.
 */
#include "mrt_qvr_convert.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using orbion_data::ob_ui::MRTAssistInfo;
using orbion_data::ob_ui::QVRAssistInfo;
using orbion_mac::modules::assist::kQvrRecordSize;
using orbion_mac::modules::assist::MrtToJson;
using orbion_mac::modules::assist::QvrRecord;
using orbion_mac::modules::assist::ReadMrtDocument;
using orbion_mac::modules::assist::ReadQvrRecord;
using orbion_mac::modules::assist::WriteMrtDocument;
using orbion_mac::modules::assist::WriteQvrRecord;

// ---- MRT -----------------------------------------------------------------------

struct MrtField {
  int number;
  const char* key;
  // Pointers to the generated accessors let one loop reach every field; they are called as
  // (info.*f.get)() and (info.*f.set)(on).
  bool (MRTAssistInfo::*get)() const;
  void (MRTAssistInfo::*set)(bool);
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the
// namespace of MrtField. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const MrtField& f, std::ostream* os) { *os << "field " << f.number << " \"" << f.key << '"'; }

// Ordered by field number, which is also the byte order of the keys: upper case sorts before
// lower, so "MultiKillPrompt" precedes "MultikillGif". The keys also serve as test name suffixes,
// so they must stay unique and free of punctuation.
const MrtField kMrtFields[] = {
    {1, "BattleStats", &MRTAssistInfo::battlestats, &MRTAssistInfo::set_battlestats},
    {2, "BloodVolume", &MRTAssistInfo::bloodvolume, &MRTAssistInfo::set_bloodvolume},
    {3, "C4Timer", &MRTAssistInfo::c4timer, &MRTAssistInfo::set_c4timer},
    {4, "C4TimerMSG", &MRTAssistInfo::c4timermsg, &MRTAssistInfo::set_c4timermsg},
    {5, "DeathNotify", &MRTAssistInfo::deathnotify, &MRTAssistInfo::set_deathnotify},
    {6, "FillBullet", &MRTAssistInfo::fillbullet, &MRTAssistInfo::set_fillbullet},
    {7, "FirstKillScrShot", &MRTAssistInfo::firstkillscrshot, &MRTAssistInfo::set_firstkillscrshot},
    {8, "FogOptimize", &MRTAssistInfo::fogoptimize, &MRTAssistInfo::set_fogoptimize},
    {9, "HitEffect", &MRTAssistInfo::hiteffect, &MRTAssistInfo::set_hiteffect},
    {10, "ManualScrshot", &MRTAssistInfo::manualscrshot, &MRTAssistInfo::set_manualscrshot},
    {11, "MultiKillPrompt", &MRTAssistInfo::multikillprompt, &MRTAssistInfo::set_multikillprompt},
    {12, "MultikillGif", &MRTAssistInfo::multikillgif, &MRTAssistInfo::set_multikillgif},
    {13, "MultikillScrshot", &MRTAssistInfo::multikillscrshot, &MRTAssistInfo::set_multikillscrshot},
    {14, "MvpAceScrShot", &MRTAssistInfo::mvpacescrshot, &MRTAssistInfo::set_mvpacescrshot},
    {15, "OneKeyShift", &MRTAssistInfo::onekeyshift, &MRTAssistInfo::set_onekeyshift},
    {16, "SmokeTiming", &MRTAssistInfo::smoketiming, &MRTAssistInfo::set_smoketiming},
    {17, "SnapshotLimittime", &MRTAssistInfo::snapshotlimittime, &MRTAssistInfo::set_snapshotlimittime},
    {18, "SniferMark", &MRTAssistInfo::snifermark, &MRTAssistInfo::set_snifermark},
    {19, "SystemClock", &MRTAssistInfo::systemclock, &MRTAssistInfo::set_systemclock},
};

MRTAssistInfo AllMrt(bool on) {
  MRTAssistInfo info;
  for (const MrtField& f : kMrtFields) (info.*f.set)(on);
  return info;
}

// Gives the numbers of the fields that are on in table order, so an expected list has to be
// ascending. Comparing with a one-element list proves both that the field is on and that the other
// 18 are off.
std::vector<int> OnMrtFields(const MRTAssistInfo& info) {
  std::vector<int> on;
  for (const MrtField& f : kMrtFields) {
    if ((info.*f.get)()) on.push_back(f.number);
  }
  return on;
}

class MrtKeys : public ::testing::TestWithParam<MrtField> {};

TEST_P(MrtKeys, KeyReadsIntoItsFieldAloneAndOverwritesTheOthers) {
  // Starting with everything on means the 18 fields absent from the text must be actively cleared;
  // from a fresh message, a reader that skipped absent keys would pass as well.
  MRTAssistInfo info = AllMrt(true);
  ASSERT_TRUE(ReadMrtDocument(std::string(R"({")") + GetParam().key + R"(":true})", &info));
  EXPECT_EQ(OnMrtFields(info), std::vector<int>{GetParam().number});
}

TEST_P(MrtKeys, FieldIsWrittenUnderItsKey) {
  MRTAssistInfo info;
  (info.*GetParam().set)(true);
  Json::Value document = MrtToJson(info);
  // The size is checked before the loop because indexing a non-const Json::Value with an absent
  // key inserts a null member. The isBool check then rejects such a null, which asBool alone would
  // turn into false.
  ASSERT_EQ(document.size(), 19u);
  for (const MrtField& f : kMrtFields) {
    ASSERT_TRUE(document[f.key].isBool()) << f.key;
    EXPECT_EQ(document[f.key].asBool(), f.number == GetParam().number) << f.key;
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, MrtKeys, ::testing::ValuesIn(kMrtFields),
                         [](const ::testing::TestParamInfo<MrtField>& info) { return std::string(info.param.key); });

struct MrtValueCase {
  const char* json_value;
  bool on;
};

void PrintTo(const MrtValueCase& c, std::ostream* os) { *os << c.json_value << (c.on ? " (on)" : " (off)"); }

class MrtValues : public ::testing::TestWithParam<MrtValueCase> {};

// A value of another type is no read error: the call still succeeds and the field is off. Nothing
// is coerced, so 1 and "true" do not switch it on.
TEST_P(MrtValues, OnlyJsonBooleansCount) {
  MRTAssistInfo info;
  ASSERT_TRUE(ReadMrtDocument(std::string(R"({"FogOptimize":)") + GetParam().json_value + "}", &info));
  EXPECT_EQ(info.fogoptimize(), GetParam().on) << GetParam().json_value;
}

INSTANTIATE_TEST_SUITE_P(Values, MrtValues,
                         ::testing::Values(MrtValueCase{"true", true}, MrtValueCase{"false", false},
                                           MrtValueCase{"1", false}, MrtValueCase{R"("true")", false},
                                           MrtValueCase{"null", false}, MrtValueCase{"[true]", false},
                                           MrtValueCase{R"({"a":true})", false}));

// Compares the exact text, which fixes the compact form without spaces as well as the member
// order.
TEST(MrtDocument, WrittenWithAllNineteenMembersInOrder) {
  EXPECT_EQ(WriteMrtDocument(AllMrt(true)),
            R"({"BattleStats":true,"BloodVolume":true,"C4Timer":true,"C4TimerMSG":true,"DeathNotify":true,)"
            R"("FillBullet":true,"FirstKillScrShot":true,"FogOptimize":true,"HitEffect":true,)"
            R"("ManualScrshot":true,"MultiKillPrompt":true,"MultikillGif":true,"MultikillScrshot":true,)"
            R"("MvpAceScrShot":true,"OneKeyShift":true,"SmokeTiming":true,"SnapshotLimittime":true,)"
            R"("SniferMark":true,"SystemClock":true})");
  std::string off = WriteMrtDocument(MRTAssistInfo());
  EXPECT_EQ(off.find("true"), std::string::npos) << off;
  // Fields that are off are still written, as false, rather than left out.
  EXPECT_EQ(MrtToJson(MRTAssistInfo()).size(), 19u);
}

// Keys match case-sensitively: "battlestats" counts as unknown and field 1 ends up off. An empty
// object is a valid document that turns everything off, including the field 19 left on by the
// first read.
TEST(MrtDocument, MissingAndUnknownMembersReadAsOff) {
  MRTAssistInfo info = AllMrt(true);
  ASSERT_TRUE(ReadMrtDocument(R"({"Unknown":true,"battlestats":true,"SystemClock":true})", &info));
  EXPECT_EQ(OnMrtFields(info), std::vector<int>{19});
  ASSERT_TRUE(ReadMrtDocument("{}", &info));
  EXPECT_TRUE(OnMrtFields(info).empty());
}

// The last three texts are valid JSON but not objects, and they are refused just like broken text.
// Field 9 is set beforehand, so a reader that cleared the message before failing would be noticed.
TEST(MrtDocument, UnreadableTextLeavesSettingsUntouched) {
  for (const std::string text : {"", "{", "not json", "[true]", "true", "null"}) {
    MRTAssistInfo info;
    info.set_hiteffect(true);
    EXPECT_FALSE(ReadMrtDocument(text, &info)) << text;
    EXPECT_EQ(OnMrtFields(info), std::vector<int>{9}) << text;
  }
}

TEST(MrtDocument, RoundTripKeepsEveryField) {
  MRTAssistInfo info;
  // Multiples of 3 are off and the rest on, so a swap of two neighbouring fields such as 2 and 3
  // would show.
  for (const MrtField& f : kMrtFields) (info.*f.set)(f.number % 3 != 0);
  MRTAssistInfo back;
  ASSERT_TRUE(ReadMrtDocument(WriteMrtDocument(info), &back));
  EXPECT_EQ(back.SerializeAsString(), info.SerializeAsString());
}

// ---- QVR -----------------------------------------------------------------------

struct QvrSwitch {
  int number;  // field number; its byte is number + 3
  bool (QVRAssistInfo::*get)() const;
  void (QVRAssistInfo::*set)(bool);
  // The value the switch takes when the record ends before its byte. A byte that is present
  // overrides it, even when that byte is zero.
  bool short_record_default;
};

void PrintTo(const QvrSwitch& s, std::ostream* os) { *os << "field " << s.number << " in byte " << s.number + 3; }

// The number is pasted into the accessor names, so n must be a plain literal: 14 gives switch14
// and set_switch14.
#define QVR_SWITCH(n, dflt) QvrSwitch{n, &QVRAssistInfo::switch##n, &QVRAssistInfo::set_switch##n, dflt}
// Number 17 is left out because that field is an integer, value17, kept in byte 20 between switch
// 16 in byte 19 and switch 18 in byte 21. Tests that need it handle it separately.
const QvrSwitch kQvrSwitches[] = {
    QVR_SWITCH(1, false),  QVR_SWITCH(2, false),  QVR_SWITCH(3, false),  QVR_SWITCH(4, false),
    QVR_SWITCH(5, false),  QVR_SWITCH(6, false),  QVR_SWITCH(7, false),  QVR_SWITCH(8, false),
    QVR_SWITCH(9, false),  QVR_SWITCH(10, false), QVR_SWITCH(11, false), QVR_SWITCH(12, false),
    QVR_SWITCH(13, false), QVR_SWITCH(14, true),  QVR_SWITCH(15, true),  QVR_SWITCH(16, false),
    QVR_SWITCH(18, true),  QVR_SWITCH(19, true),  QVR_SWITCH(20, true),  QVR_SWITCH(21, false),
    QVR_SWITCH(22, false), QVR_SWITCH(23, true),  QVR_SWITCH(24, true),  QVR_SWITCH(25, true),
    QVR_SWITCH(26, true),  QVR_SWITCH(27, false), QVR_SWITCH(28, true),  QVR_SWITCH(29, true),
    QVR_SWITCH(30, true),  QVR_SWITCH(31, true),  QVR_SWITCH(32, true),  QVR_SWITCH(33, false),
    QVR_SWITCH(34, true),
};
#undef QVR_SWITCH

std::vector<int> OnQvrSwitches(const QVRAssistInfo& info) {
  std::vector<int> on;
  for (const QvrSwitch& s : kQvrSwitches) {
    if ((info.*s.get)()) on.push_back(s.number);
  }
  return on;
}

// The record written for settings that are all off: the four header bytes, then zeros. Tests
// change single bytes of it to build the expected output.
QvrRecord HeaderOnly() {
  QvrRecord r{};
  r[0] = 0x01, r[1] = 0x00, r[2] = 0xEF, r[3] = 0xFE;
  return r;
}

class QvrBytePositions : public ::testing::TestWithParam<QvrSwitch> {};

// Comparing whole records also catches a changed header or a stray byte elsewhere. Switch 14, for
// example, must change byte 17 and nothing else.
TEST_P(QvrBytePositions, SwitchIsWrittenToItsByteAlone) {
  QVRAssistInfo info;
  (info.*GetParam().set)(true);
  QvrRecord expected = HeaderOnly();
  expected[GetParam().number + 3] = 1;
  EXPECT_EQ(WriteQvrRecord(info), expected);
}

// The record has its full length, so no default applies and switches whose default is on must read
// as off from their zero bytes. Only bit 0 counts: 1, 3 and 0xFF mean on, while 2, binary 10,
// means off.
TEST_P(QvrBytePositions, SwitchIsReadFromTheLowestBitOfItsByte) {
  for (std::uint8_t byte : {1, 3, 0xFF}) {
    QvrRecord record{};
    record[GetParam().number + 3] = byte;
    QVRAssistInfo info;
    ASSERT_TRUE(ReadQvrRecord(record.data(), record.size(), &info));
    EXPECT_EQ(OnQvrSwitches(info), std::vector<int>{GetParam().number}) << int(byte);
    EXPECT_EQ(info.value17(), 0);
  }
  QvrRecord record{};
  record[GetParam().number + 3] = 2;
  QVRAssistInfo info;
  ASSERT_TRUE(ReadQvrRecord(record.data(), record.size(), &info));
  EXPECT_TRUE(OnQvrSwitches(info).empty());
}

INSTANTIATE_TEST_SUITE_P(Switches, QvrBytePositions, ::testing::ValuesIn(kQvrSwitches),
                         [](const ::testing::TestParamInfo<QvrSwitch>& info) {
                           return "Switch" + std::to_string(info.param.number);
                         });

struct Value17Case {
  std::int32_t set;
  std::uint8_t stored;
};

void PrintTo(const Value17Case& c, std::ostream* os) { *os << c.set << " stored as " << int(c.stored); }

class QvrValue17 : public ::testing::TestWithParam<Value17Case> {};

TEST_P(QvrValue17, StoredAsItsLowestByteAndReadBackAsThatByte) {
  QVRAssistInfo info;
  info.set_value17(GetParam().set);
  QvrRecord record = WriteQvrRecord(info);
  QvrRecord expected = HeaderOnly();
  expected[20] = GetParam().stored;
  EXPECT_EQ(record, expected);

  QVRAssistInfo back;
  ASSERT_TRUE(ReadQvrRecord(record.data(), record.size(), &back));
  EXPECT_EQ(back.value17(), GetParam().stored);
}

// Only the low eight bits survive: 300 is 256 + 44 and comes back as 44, and -1 has all bits set
// and comes back as 255. The last case is the smallest 32-bit value, written as a subtraction
// because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Values, QvrValue17,
                         ::testing::Values(Value17Case{0, 0}, Value17Case{44, 44}, Value17Case{255, 255},
                                           Value17Case{256, 0}, Value17Case{300, 44}, Value17Case{-1, 255},
                                           Value17Case{-2147483647 - 1, 0}));

// Switches 30 to 34 are off, so bytes 33 to 37 are zero. Four of those five default to on, so a
// reader that took trailing zeros for missing bytes would turn them on.
TEST(QvrRecord, FullRecordWithItsLastSwitchesOffReadsThemOff) {
  QVRAssistInfo info;
  for (const QvrSwitch& s : kQvrSwitches) (info.*s.set)(s.number < 30);
  QvrRecord record = WriteQvrRecord(info);
  ASSERT_EQ(record[37], 0);  // a record ending in zero bytes, read at its full length
  QVRAssistInfo back;
  // Set beforehand so that the zero in byte 37 has to clear it.
  back.set_switch34(true);
  ASSERT_TRUE(ReadQvrRecord(record.data(), record.size(), &back));
  EXPECT_EQ(back.SerializeAsString(), info.SerializeAsString());
  EXPECT_FALSE(back.switch30());
  EXPECT_FALSE(back.switch34());
}

TEST(QvrRecord, RoundTripKeepsEveryField) {
  QVRAssistInfo info;
  for (const QvrSwitch& s : kQvrSwitches) (info.*s.set)(s.number % 2 == 1);
  // 173 has several bits set, so reading this byte by its lowest bit, as is done for switches,
  // would give 1 and fail.
  info.set_value17(173);
  QvrRecord record = WriteQvrRecord(info);
  QVRAssistInfo back;
  ASSERT_TRUE(ReadQvrRecord(record.data(), record.size(), &back));
  EXPECT_EQ(back.SerializeAsString(), info.SerializeAsString());
}

// Any values in the first four bytes are accepted; only the bytes from 4 onwards decide the
// result.
TEST(QvrRecord, HeaderIsNotChecked) {
  QvrRecord record{};
  record[0] = record[1] = record[2] = record[3] = 0xAB;
  record[4] = 1;
  QVRAssistInfo info;
  ASSERT_TRUE(ReadQvrRecord(record.data(), record.size(), &info));
  EXPECT_EQ(OnQvrSwitches(info), std::vector<int>{1});
}

std::vector<int> DefaultOnSwitches() {
  std::vector<int> on;
  for (const QvrSwitch& s : kQvrSwitches) {
    if (s.short_record_default) on.push_back(s.number);
  }
  return on;
}

class QvrShortRecord : public ::testing::TestWithParam<std::size_t> {};

// A record written with every switch on and field 17 at 9, cut to `length`:
// the bytes it keeps read as written, the bytes it lost take the defaults.
TEST_P(QvrShortRecord, MissingBytesTakeTheDefaults) {
  const std::size_t length = GetParam();
  QVRAssistInfo written;
  for (const QvrSwitch& s : kQvrSwitches) (written.*s.set)(true);
  written.set_value17(9);
  QvrRecord record = WriteQvrRecord(written);

  QVRAssistInfo info;
  ASSERT_TRUE(ReadQvrRecord(record.data(), length, &info));
  for (const QvrSwitch& s : kQvrSwitches) {
    // A byte exists when its index is below the length. At length 20 the last byte is 19, so
    // switch 16 is kept while switch 18, in byte 21, takes its default.
    bool kept = static_cast<std::size_t>(s.number + 3) < length;
    EXPECT_EQ((info.*s.get)(), kept ? true : s.short_record_default) << "Switch" << s.number;
  }
  // Field 17 needs byte 20, so it survives from length 21 on and is otherwise 0.
  EXPECT_EQ(info.value17(), length > 20 ? 9 : 0);
}

// The lengths sit around the edges: 1 cuts into the header, 4 holds just the header, 5 adds switch
// 1, 20 to 22 bracket field 17, 37 loses only switch 34, and 38 is the full record.
INSTANTIATE_TEST_SUITE_P(Lengths, QvrShortRecord, ::testing::Values(1, 4, 5, 20, 21, 22, 30, 37, 38));

TEST(QvrRecord, RecordOfFourBytesGivesExactlyTheDefaults) {
  const std::uint8_t header[] = {0x01, 0x00, 0xEF, 0xFE};
  QVRAssistInfo info;
  ASSERT_TRUE(ReadQvrRecord(header, sizeof(header), &info));
  EXPECT_EQ(OnQvrSwitches(info), DefaultOnSwitches());
  // Spelled out as literal numbers because the other short-record checks take their expectations
  // from the table, so a wrong default there needs an independent check.
  EXPECT_EQ(DefaultOnSwitches(), (std::vector<int>{14, 15, 18, 19, 20, 23, 24, 25, 26, 28, 29, 30, 31, 32, 34}));
  EXPECT_EQ(info.value17(), 0);
}

TEST(QvrRecord, UnusableRecordLeavesSettingsUntouched) {
  // Filled with ones, so that reading even part of a refused record would turn on switches other
  // than 5 or change 77 to 1.
  std::vector<std::uint8_t> long_record(kQvrRecordSize + 1, 1);
  struct Case {
    const char* name;
    const std::uint8_t* data;
    std::size_t length;
  } cases[] = {
      {"no data", nullptr, 10},
      {"empty", long_record.data(), 0},
      {"39 bytes", long_record.data(), kQvrRecordSize + 1},
  };
  for (const Case& c : cases) {
    QVRAssistInfo info;
    info.set_switch5(true);
    info.set_value17(77);
    EXPECT_FALSE(ReadQvrRecord(c.data, c.length, &info)) << c.name;
    EXPECT_EQ(OnQvrSwitches(info), std::vector<int>{5}) << c.name;
    EXPECT_EQ(info.value17(), 77) << c.name;
  }
}

}  // namespace
