// The request envelope, the answer, and the byte-buffer operations under them.
#include "kravik/krv_quor_serializer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kravik/krv_data_manager.h"

namespace kravik {
namespace {

KRVData Bytes(const std::string& text) { return KRVData(text.begin(), text.end()); }

KRVData Repeated(size_t n) {
  KRVData out(n);
  // Cycles through the eight letters and never reaches the terminating zero. Such repetition packs
  // very small, so unpacking has to grow its output far beyond the input's size.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>("strategy"[i % 8]);
  return out;
}

// A failure is recorded here and empty data returned, so the calling test goes on to its own
// checks.
KRVData Gzip(const KRVData& in) {
  KRVError error;
  std::optional<KRVData> out = KRVGZipCompress(in, &error);
  EXPECT_TRUE(out) << error.description;
  return out.value_or(KRVData());
}

// The id is process-wide state that the serializer puts in its requests, so a test that builds a
// body sets it first.
void SetAppId(const std::string& id) {
  KRVDataManager::sharedManager().saveValue(KRVValue(id), "com.brinmoor.kravik.appid", false, {});
}

TEST(KRVDataCodec, GzipRoundTripsAndGrowsPastOneAndAHalfTimesItsInput) {
  // The sizes are the smallest input, both sides of 1024, and one large enough to need many rounds
  // of growth.
  for (size_t size : {size_t{1}, size_t{1023}, size_t{1024}, size_t{200000}}) {
    KRVData plain = Repeated(size);
    KRVData packed = Gzip(plain);
    // A gzip stream has at least a 10-byte header and an 8-byte trailer.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(packed[0], 0x1f);  // gzip wrapper
    KRVError error;
    std::optional<KRVData> back = KRVGZipDecompress(packed, &error);
    ASSERT_TRUE(back) << size << ": " << error.description;
    EXPECT_EQ(*back, plain) << size;
  }
  KRVError error;
  // Empty input is a success with empty output: an absent result would not compare equal to empty
  // data.
  EXPECT_EQ(KRVGZipCompress({}, &error), KRVData());
  EXPECT_EQ(KRVGZipDecompress({}, &error), KRVData());
}

// A stream cut anywhere before its end, a one-byte input and a stream that
// inflates past the cap all fail with the decompressor's text instead of
// looping or growing without end.
TEST(KRVDataCodec, GunzipStopsOnCutStreamsAndCapsItsOutput) {
  KRVData packed = Gzip(Repeated(50000));
  // The cuts leave one byte, the fixed header alone, half the stream, everything but the trailer,
  // and all but the last byte. The last two hold the complete compressed data, so the trailer must
  // be required as well.
  for (size_t cut : {size_t{1}, size_t{10}, packed.size() / 2, packed.size() - 8, packed.size() - 1}) {
    KRVData part(packed.begin(), packed.begin() + static_cast<long>(cut));
    KRVError error;
    EXPECT_FALSE(KRVGZipDecompress(part, &error)) << cut;
    EXPECT_EQ(error.description, "Error inflating payload") << cut;
    EXPECT_EQ(error.domain, kKravikErrorDomain);
  }
  KRVError error;
  // One mebibyte of zeros packs into a small, valid stream, so only the 64 KiB cap can make this
  // fail.
  EXPECT_FALSE(KRVGZipDecompress(Gzip(KRVData(1 << 20, 0)), &error, 31, 64 * 1024));
  EXPECT_EQ(error.description, "Error inflating payload");
  KRVData not_gzip = Bytes("plain text, no wrapper");
  EXPECT_FALSE(KRVGZipDecompress(not_gzip, &error));
  EXPECT_EQ(error.description, "Error inflating payload");
}

TEST(KRVDataCodec, DesMatchesTheServiceAndLeavesTheDefaultContextAlone) {
  // Made by the command-line tool with the same key as key and IV.
  const KRVData cipher = {0x25, 0x58, 0x18, 0x44, 0x89, 0x56, 0x52, 0x6e,
                          0x32, 0x7a, 0xa8, 0x50, 0xcf, 0x79, 0x55, 0x3e};
  KRVError error;
  std::optional<KRVData> plain = KRVDECryptDES(cipher, kKRVStrategyKey, &error);
  ASSERT_TRUE(plain) << error.description;
  // These 15 bytes were padded with one more to fill two 8-byte blocks, which gives the 16 bytes
  // above. Decrypting must take the padding off again.
  EXPECT_EQ(*plain, Bytes("strategy bytes!"));
  // A fixed IV makes encryption repeatable, so the result can be compared byte for byte.
  EXPECT_EQ(KRVENCryptDES(*plain, kKRVStrategyKey), cipher);
  EXPECT_EQ(KRVDECryptDES({}, kKRVStrategyKey, &error), KRVData());

  // Seven bytes are no whole block and fail for their length. Eight bytes are one whole block, but
  // what it decrypts to is not validly padded, which gives the other code.
  struct Case {
    KRVData input;
    int64_t code;
  } failures[] = {{Bytes("seven b"), kKRVCryptAlignmentError}, {Bytes("eight by"), kKRVCryptDecodeError}};
  for (const Case& c : failures) {
    KRVError failed;
    EXPECT_FALSE(KRVDECryptDES(c.input, kKRVStrategyKey, &failed));
    EXPECT_EQ(failed.description, "Failed DECryptDES");
    EXPECT_EQ(failed.code, c.code);
  }
  // The legacy algorithms stay out of the process's default context.
  EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
  // A null library context means the default one, and the fetch gives null when no provider loaded
  // there offers the cipher. Freeing null afterwards does nothing.
  EXPECT_EQ(des, nullptr);
  EVP_CIPHER_free(des);
}

KRVQsvStrategy SampleStrategy() {
  KRVQsvStrategy strategy;
  strategy.enable = false;
  strategy.url = "http://collector.test/analytics/qsvsync";
  strategy.strategylastUpdateTime = 1234;
  strategy.eventRecordCount = 7;
  return strategy;
}

TEST(KRVQuorSerializer, StrategyIsAcceptedOnlyFromWhatTheDecodingYields) {
  KRVData fields = *SampleStrategy().toData();
  KRVData gzipped = Gzip(fields);
  // Compressed first, then encrypted, so the receiver must decrypt before it decompresses.
  KRVData both = *KRVENCryptDES(gzipped, kKRVStrategyKey);
  // A length that is no multiple of 8 makes decryption fail for certain. The case below, where
  // unencrypted bytes are passed on to the decompressor, depends on that.
  ASSERT_NE(gzipped.size() % 8, 0u) << "the sample must not be block-aligned";

  std::optional<KRVQsvStrategy> full = KRVQuorSerializer::strategyWithData(both, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, "http://collector.test/analytics/qsvsync");
  EXPECT_EQ(full->strategylastUpdateTime, 1234);
  EXPECT_FALSE(full->enable);
  // Not encrypted: decryption fails and the untouched bytes are decompressed.
  EXPECT_TRUE(KRVQuorSerializer::strategyWithData(gzipped, true));
  // Neither encrypted nor compressed: refused, though the bytes would decode.
  EXPECT_FALSE(KRVQuorSerializer::strategyWithData(fields, true));
  // With false the bytes are read as they are, with neither step.
  EXPECT_TRUE(KRVQuorSerializer::strategyWithData(fields, false));
  EXPECT_FALSE(KRVQuorSerializer::strategyWithData({}, true));
  // Cut: fails with the decompressor's text.
  KRVData cut(gzipped.begin(), gzipped.end() - 5);
  KRVError error;
  // decode() is called directly to see the error, since strategyWithData() only tells whether
  // there is a strategy.
  EXPECT_FALSE(KRVQuorSerializer::decode(cut, &error));
  EXPECT_EQ(error.description, "Error inflating payload");
  EXPECT_FALSE(KRVQuorSerializer::strategyWithData(cut, true));
}

KRVUniPacket OpenBody(const KRVData& body) {
  KRVUniPacket packet;
  EXPECT_TRUE(packet.fromData(body));
  return packet;
}

TEST(KRVQuorSerializer, RequestBodyCarriesThePackageUnderDetail) {
  SetAppId("e8c27a0f94");
  KRVUserInfoPackage report;
  report.proceName = "OrbionMac";
  report.list = std::vector<KRVSummaryInfo>(1);
  std::optional<KRVData> body = KRVQuorSerializer::dataWithQUORObject(report, KRVStringMap{{"A21", "u1"}, {"X", "y"}});
  ASSERT_TRUE(body);
  // Makes sure that the four prefix bytes can be read.
  ASSERT_GT(body->size(), 4u);
  // The prefix is big-endian and counts its own four bytes: a body of 300 bytes in all starts with
  // 00 00 01 2c.
  uint32_t prefix = (uint32_t{(*body)[0]} << 24) | (uint32_t{(*body)[1]} << 16) | (uint32_t{(*body)[2]} << 8) |
                    (*body)[3];
  EXPECT_EQ(prefix, body->size());

  KRVUniPacket packet = OpenBody(*body);
  EXPECT_EQ(packet.iVersion, 2);
  EXPECT_EQ(packet.sServantName, "QsvServer");
  EXPECT_EQ(packet.sFuncName, "sync");
  // Attributes are nested: the name first, then the type name, then the bytes.
  ASSERT_EQ(packet.attributes.uniAttributes.size(), 1u);
  ASSERT_EQ(packet.attributes.uniAttributes.at("detail").count("qsv.RequestPkg"), 1u);
  std::optional<KRVRequestPkg> pkg = KRVObjectWithName<KRVRequestPkg>("detail", packet.attributes);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->platformId, 4);
  EXPECT_EQ(pkg->prodId, "e8c27a0f94");
  EXPECT_EQ(pkg->cmd, KRVAnalyticRequestCMD);
  EXPECT_EQ(pkg->sdkVer, "2.5.2.1");
  EXPECT_EQ(pkg->sdkId, "com.brinmoor.kravik.oa");
  EXPECT_EQ(pkg->networkType, "Unknown");
  // The value depends on the machine, so only its presence is checked.
  EXPECT_FALSE(pkg->deviceId.empty());
  EXPECT_EQ(pkg->reserved->at("A21"), "u1");
  EXPECT_EQ(pkg->reserved->at("X"), "y");
  // A key counts 0 or 1, so the sum is 5 only if all five are there. The serializer adds them
  // beside the caller's two entries.
  EXPECT_EQ(pkg->reserved->count("A56") + pkg->reserved->count("F12") + pkg->reserved->count("F11") +
                pkg->reserved->count("F09") + pkg->reserved->count("D3"),
            5u);
  KRVError error;
  std::optional<KRVData> own = KRVGZipDecompress(pkg->sBuffer, &error);
  ASSERT_TRUE(own);
  // The inner buffer is compressed but not encrypted, and unpacks to exactly the report's own
  // bytes.
  EXPECT_EQ(*own, *report.toData());
}

TEST(KRVQuorSerializer, CommandAndApplicationIdRules) {
  // The command depends on the exact type: a class derived from a known package gets 0, not its
  // parent's 631.
  struct Derived : KRVExceptionUploadPackage {};
  KRVQuorObject plain;
  EXPECT_EQ(KRVQuorSerializer::commandFor(KRVUserInfoPackage()), 641);
  EXPECT_EQ(KRVQuorSerializer::commandFor(KRVExceptionUploadPackage()), 631);
  EXPECT_EQ(KRVQuorSerializer::commandFor(KRVAppInfo()), 0);
  EXPECT_EQ(KRVQuorSerializer::commandFor(Derived()), 0);
  EXPECT_FALSE(KRVQuorSerializer::dataWithQUORObject(plain));

  // 50 characters is the longest id accepted; one more and no body is built.
  struct Case {
    std::string appid;
    bool accepted;
  } cases[] = {{std::string(50, 'a'), true}, {std::string(51, 'a'), false}, {"", false}};
  for (const Case& c : cases) {
    SetAppId(c.appid);
    EXPECT_EQ(KRVQuorSerializer::dataWithQUORObject(KRVExceptionUploadPackage()).has_value(), c.accepted)
        << c.appid.size();
  }
}

// Wraps an answer in the same envelope as a request. The type and the name can be changed one at a
// time to make a body that is wrong in just that point.
KRVData ResponseBody(const KRVResponsePkg& pkg, const std::string& type = "qsv.ResponsePkg",
                     const std::string& name = "detail") {
  KRVUniPacket packet = KRVQuorSerializer::uniPacket();
  KRVSetInAttributes(pkg, packet.attributes, name, type);
  return *packet.toData();
}

TEST(KRVQuorSerializer, ResponsesThatAreNotWellFormedGiveNothing) {
  KRVResponsePkg pkg;
  pkg.result = 0;
  pkg.cmd = KRVStrategyResponseCMD;
  pkg.serverTime = 99;
  pkg.sBuffer = Bytes("x");
  // The unchanged body must pass first, so that each refusal below is due to its own change.
  std::optional<KRVResponsePkg> good = KRVQuorSerializer::responsePkgWithData(ResponseBody(pkg));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->cmd, 510);
  EXPECT_EQ(good->serverTime, 99);

  KRVData longer = ResponseBody(pkg);
  // Index 3 is the lowest byte of the big-endian length, so this raises the prefix by one while
  // the data stays the same. The shorter body breaks the same rule from the other side: the prefix
  // stays and a byte goes.
  longer[3] += 1;  // the prefix one more than the length
  KRVData shorter = ResponseBody(pkg);
  shorter.pop_back();
  const KRVData bad[] = {{}, Bytes("not a packet"), longer, shorter, ResponseBody(pkg, "qsv.Other"),
                         ResponseBody(pkg, "qsv.ResponsePkg", "other")};
  for (const KRVData& body : bad) EXPECT_FALSE(KRVQuorSerializer::responsePkgWithData(body)) << body.size();

  KRVUniAttribute attributes;
  EXPECT_THROW(attributes.setAttrValue({}, "", "t"), DribSerializableException);
  // Two types under one name: without a type to choose by, the lookup is ambiguous and throws. A
  // name that is not there at all is no error and just gives nothing.
  attributes.uniAttributes["two"] = {{"a", {}}, {"b", {}}};
  EXPECT_THROW(attributes.attrValueWithName("two", std::nullopt), DribSerializableException);
  EXPECT_FALSE(attributes.attrValueWithName("none", std::nullopt));
}

}  // namespace
}  // namespace kravik
