// The wire structs: their byte examples both ways, field order, required
// fields, narrow fields, and an archive read back by another process.
#include "kravik/quor_structs.h"

#include <gtest/gtest.h>

#include "peer/sample_structs.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace kravik {
namespace {

using test_peer::Bytes;

TEST(QuorStructs, FreshStructsPackAsTheirExamplesAndReadBack) {
  // The heads go from tag 4 (0x46) straight to tag 7 (0x7C): a field without a value writes
  // nothing, whereas empty texts and zeros are written. That is how the reader can tell an absent
  // value from an empty one.
  KRVData strategy = Bytes({0x00, 0x01, 0x10, 0x01, 0x20, 0x01, 0x36, 0x00, 0x46, 0x00, 0x7C, 0x86, 0x00, 0x96, 0x00,
                            0xAC, 0xBC});
  EXPECT_EQ(KRVQsvStrategy().toData(), strategy);
  std::optional<KRVQsvStrategy> s = KRVQsvStrategy::fromBytes(strategy);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->enable && s->enableUserInfo && s->enableQuery);
  EXPECT_FALSE(s->security.has_value());
  EXPECT_FALSE(s->valueMap.has_value());

  // A zero under tag 0 and an empty text under tag 1; the absent data leaves no byte behind.
  KRVData attachment = Bytes({0x0C, 0x16, 0x00});
  EXPECT_EQ(KRVAttachment().toData(), attachment);
  std::optional<KRVAttachment> a = KRVAttachment::fromBytes(attachment);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->data.has_value());

  // An empty list is still written, as its head and a count of zero.
  KRVData package = Bytes({0x09, 0x0C});
  EXPECT_EQ(KRVExceptionUploadPackage().toData(), package);
  std::optional<KRVExceptionUploadPackage> p = KRVExceptionUploadPackage::fromBytes(package);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->list.empty());
}

TEST(QuorStructs, AFilledPackageRoundTrips) {
  KRVExceptionUploadPackage p;
  p.list = {test_peer::SampleUpload(), KRVExceptionUpload()};
  std::optional<KRVData> bytes = p.toData();
  ASSERT_TRUE(bytes);
  std::optional<KRVExceptionUploadPackage> back = KRVExceptionUploadPackage::fromBytes(*bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->list.size(), 2u);
  // Packing the result again compares all written fields at once. A field that is never written
  // would slip through, which is why single values are checked as well.
  EXPECT_EQ(back->toData(), bytes);
  const KRVExceptionUpload& u = back->list[0];
  // At 300 characters this text uses the four-byte length form inside a struct.
  EXPECT_EQ(u.expMessage, std::string(300, 'm'));
  EXPECT_EQ(u.session->events->at(1), "e2");
  EXPECT_EQ((*u.attaches)[0].data, (KRVData{1, 2, 3}));
  EXPECT_FALSE(u.coldStart);
  EXPECT_FALSE(u.plugins.has_value());
}

TEST(QuorStructs, OnlyTheFirstTagsLeaveTheRestAtDefaults) {
  KRVQuorOutputStreamV2 w;
  w.writeInt(1, 0);
  w.writeInt(7, 1);
  // The input ends after tag 1. For the optional fields that follow, the end of input counts as
  // absent, not as damage.
  std::optional<KRVResponsePkg> r = KRVResponsePkg::fromBytes(w.data());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, 1);
  EXPECT_EQ(r->cmd, 7);
  EXPECT_EQ(r->gatewayIp, "");
  EXPECT_EQ(r->serverTime, 0);
  EXPECT_FALSE(r->valueMap.has_value());
}

// Matching only moves forward. The read for tag 3 meets the head of tag 5 and leaves it, the read
// for tag 5 takes it, and by the time tag 3 turns up its turn is over. The leftover bytes are no
// error.
TEST(QuorStructs, AFieldAfterAHigherTagStopsTheMatching) {
  KRVQuorOutputStreamV2 w;
  w.writeInt(1, 0);
  w.writeInt(7, 1);
  w.writeString("late", 5);
  w.writeString("gw", 3);  // comes after tag 5: not matched any more
  std::optional<KRVResponsePkg> r = KRVResponsePkg::fromBytes(w.data());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->gatewayIp, "");
  EXPECT_EQ(r->status, "late");

  // The same rule with a required field: tag 0 is looked for first and meets tag 1, so the whole
  // decode gives nothing.
  KRVQuorOutputStreamV2 bad;
  bad.writeInt(7, 1);  // required tag 0 missing
  bad.writeInt(1, 0);
  EXPECT_FALSE(KRVResponsePkg::fromBytes(bad.data()));
}

// The range comes from the field's type, not from the width on the wire: 256 is refused for the
// 8-bit result but accepted for cmd in the last check. The third case carries 4294967296, one more
// than 32 bits can hold, and the fourth the double 1.5.
TEST(QuorStructs, ValuesThatDoNotFitTheirFieldAreDecodeErrors) {
  struct Case {
    const char* what;
    KRVData bytes;
  } cases[] = {
      {"result 256 in 8 bits", Bytes({0x01, 0x01, 0x00, 0x1C})},
      {"result -129 in 8 bits", Bytes({0x01, 0xFF, 0x7F, 0x1C})},
      {"cmd beyond 32 bits", Bytes({0x0C, 0x13, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})},
      {"cmd as a fraction", Bytes({0x0C, 0x15, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(KRVResponsePkg::fromBytes(c.bytes));
  }
  // A boolean is 0 or 1.
  EXPECT_FALSE(KRVQsvStrategy::fromBytes(Bytes({0x00, 0x02, 0x10, 0x01, 0x20, 0x01})));
  // The same values fit where the field is wide enough.
  EXPECT_TRUE(KRVResponsePkg::fromBytes(Bytes({0x00, 0x7F, 0x11, 0x01, 0x00})));
}

struct NeedsMap : KRVQuorObjectV2<NeedsMap> {
  static constexpr const char* kQuorType = "test.NeedsMap";
  // Required, yet held in an optional, so the value can be missing when packing starts.
  static std::vector<Info> propertyInfos() { return {QuorField<&NeedsMap::map>(0, true, "map", "@")}; }
  std::optional<KRVStringMap> map;
};

TEST(QuorStructs, EmptyBytesAndMissingRequiredValuesGiveNothing) {
  EXPECT_FALSE(KRVAppInfo::fromBytes(KRVData()));
  KRVUserInfoPackage p;
  // Nested structs left at their defaults pack without error, in a list as well as in a single
  // field.
  p.list = std::vector<KRVSummaryInfo>(1);
  EXPECT_TRUE(p.toData());
  KRVExceptionUpload u;
  u.session = KRVAppSession();
  EXPECT_TRUE(u.toData());
  // A required field whose value is absent makes packing fail.
  EXPECT_FALSE(NeedsMap().toData());
  NeedsMap filled;
  // An empty map is a value and satisfies the requirement; only an absent one fails.
  filled.map = KRVStringMap{};
  EXPECT_TRUE(filled.toData());
}

TEST(QuorStructs, TheRequestPacketPacksByHandInTagOrder) {
  KRVRequestPacket p;
  p.iRequestId = 1;
  p.sFuncName = "f";
  std::optional<KRVData> bytes = p.toData();
  ASSERT_TRUE(bytes);
  // Tags 1 to 10 appear without a gap, because this packet writes empty and zero values too. The
  // request id is 0x40 0x01 under tag 4 and the name 0x66 0x01 'f' under tag 6; the 2 under tag 1
  // is a default, as the test does not set it.
  EXPECT_EQ(*bytes, Bytes({0x10, 0x02, 0x2C, 0x3C, 0x40, 0x01, 0x56, 0x00, 0x66, 0x01, 'f', 0x7D, 0x00, 0x0C, 0x8C,
                           0x98, 0x0C, 0xA8, 0x0C}));
  KRVRequestPacket back;
  ASSERT_TRUE(back.fromData(*bytes));
  EXPECT_EQ(back.iRequestId, 1);
  EXPECT_EQ(back.sFuncName, "f");
}

TEST(QuorStructs, ArchivesKeepTheDeclaredTypeAndFields) {
  KRVQsvStrategy s;
  s.url = "u";
  s.security = KRVQsvSecurity();
  s.security->encKey = "k";
  std::optional<KRVData> archived = s.archive();
  ASSERT_TRUE(archived);
  // The type name travels inside the archive and can be read without unpacking the struct.
  EXPECT_EQ(QuorArchivedType(*archived), "qsv.QsvStrategy");
  KRVQsvStrategy back;
  ASSERT_TRUE(back.unarchive(*archived));
  EXPECT_EQ(back.toData(), s.toData());
  // An object of another type must refuse the archive instead of filling itself from matching
  // tags.
  KRVAppInfo other;
  EXPECT_FALSE(other.unarchive(*archived));
}

TEST(QuorStructs, DescriptionNamesEachFieldAndIndentsNestedStructs) {
  KRVQsvStrategy s;
  s.security = KRVQsvSecurity();
  s.security->encKey = "key";
  std::string d = s.description();
  // Each level indents by four spaces and each entry ends in a carriage return, so the nested key
  // below is expected with eight. An empty value still prints its name.
  EXPECT_NE(d.find("    quor_url: \r"), std::string::npos);
  EXPECT_NE(d.find("        quor_encKey: key\r"), std::string::npos);
}

// A struct archived by one process and read back by another, both ways.
TEST(QuorStructs, AnArchiveWrittenByOneProcessIsReadByAnother) {
  test_support::TempDir dir;
  std::string file = dir.File("upload.archive");
  {
    test_support::ChildProcess writer({KRAVIK_TEST_PEER, "archive-write", file});
    // The file may be read only after the writer has exited; before that it could be incomplete.
    ASSERT_TRUE(test_support::ExitedWith(writer.Wait(std::chrono::seconds(60)), 0));
  }
  std::string bytes = test_support::ReadFile(file);
  KRVExceptionUpload read;
  ASSERT_TRUE(read.unarchive(KRVData(bytes.begin(), bytes.end())));
  // The structs are compared through their packed bytes, against a sample built in this process.
  EXPECT_EQ(read.toData(), test_peer::SampleUpload().toData());

  std::optional<KRVData> ours = test_peer::SampleUpload().archive();
  ASSERT_TRUE(ours);
  std::string back_file = dir.File("ours.archive");
  ASSERT_TRUE(test_support::WriteFile(back_file, std::string(ours->begin(), ours->end())));
  // In this direction the peer does the checking, and its exit code is the only answer.
  test_support::ChildProcess reader({KRAVIK_TEST_PEER, "archive-check", back_file});
  EXPECT_TRUE(test_support::ExitedWith(reader.Wait(std::chrono::seconds(60)), 0));
}

}  // namespace
}  // namespace kravik
