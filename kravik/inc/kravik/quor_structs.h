#pragma once

// The wire structs of the report service: one field table each (tag,
// required, field name, type code, element descriptor), in place of
// reflected declarations. Defaults are those of a new instance; std::optional
// stands for "none" (an absent value, omitted when optional).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kravik/quor_object.h"

namespace kravik {

using KRVStringMap = std::map<std::string, std::string>;

struct KRVRequestPkg : KRVQuorObjectV2<KRVRequestPkg> {
  static constexpr const char* kQuorType = "qsv.RequestPkg";
  static std::vector<Info> propertyInfos();
  int32_t platformId = 0;
  std::string prodId, bundleId, version, channel, sdkVer;
  int32_t cmd = 0;
  KRVData sBuffer;
  std::string model, osVer;
  std::optional<KRVStringMap> reserved;
  std::string sessionId;
  int64_t strategylastUpdateTime = 0;
  std::string sdkId, deviceId, apn;
  int64_t uploadTime = 0;
  std::string imei, vdid, imsi, mac, androidId, networkType, idfv;
};

struct KRVResponsePkg : KRVQuorObjectV2<KRVResponsePkg> {
  static constexpr const char* kQuorType = "qsv.ResponsePkg";
  static std::vector<Info> propertyInfos();
  int8_t result = 0;
  int32_t cmd = 0;
  std::optional<KRVData> sBuffer;
  std::string gatewayIp;
  int64_t serverTime = 0;
  std::string status, vdid;
  std::optional<KRVStringMap> valueMap;
};

struct KRVQsvSecurity : KRVQuorObjectV2<KRVQsvSecurity> {
  static constexpr const char* kQuorType = "qsv.QsvSecurity";
  static std::vector<Info> propertyInfos();
  std::string encKey, encPubKey;
};

struct KRVQsvStrategy : KRVQuorObjectV2<KRVQsvStrategy> {
  static constexpr const char* kQuorType = "qsv.QsvStrategy";
  static std::vector<Info> propertyInfos();
  bool enable = true, enableUserInfo = true, enableQuery = true;
  std::string url, expUrl;
  std::optional<KRVQsvSecurity> security;
  std::optional<KRVStringMap> valueMap;
  int64_t strategylastUpdateTime = 0;
  std::string httpsUrl, httpsExpUrl;
  int32_t eventRecordCount = 0, eventTimeInterval = 0;
};

struct KRVUniAttribute : KRVQuorObjectV2<KRVUniAttribute> {
  static constexpr const char* kQuorType = "";
  static std::vector<Info> propertyInfos();
  std::map<std::string, std::map<std::string, KRVData>> uniAttributes;

  // Reads a map encoded with tag 0 (throws on damaged bytes).
  static KRVUniAttribute fromAttributeData(const KRVData& bytes);
  KRVData attributeData() const;
  // Replaces the name's entry with { type -> value }; throws on an empty name or type.
  void setAttrValue(const KRVData& value, const std::string& name, const std::string& type);
  // The entry's single value; nothing when the name has no entry. Throws
  // when the entry holds several types or, with a type given, another type.
  std::optional<KRVData> attrValueWithName(const std::string& name, const std::optional<std::string>& type) const;
};

struct KRVAppSession : KRVQuorObjectV2<KRVAppSession> {
  static constexpr const char* kQuorType = "qsv.AppSession";
  static std::vector<Info> propertyInfos();
  std::string sessionId;
  std::optional<std::vector<std::string>> events;
};

struct KRVAppInfo : KRVQuorObjectV2<KRVAppInfo> {
  static constexpr const char* kQuorType = "qsv.AppInfo";
  static std::vector<Info> propertyInfos();
  std::string name, arch, UUID, baseAddr, ver;
  std::optional<KRVStringMap> valueMap;
};

struct KRVAttachment : KRVQuorObjectV2<KRVAttachment> {
  static constexpr const char* kQuorType = "qsv.Attachment";
  static std::vector<Info> propertyInfos();
  int8_t type = 0;
  std::string fileName;
  std::optional<KRVData> data;
};

struct KRVExceptionUpload : KRVQuorObjectV2<KRVExceptionUpload> {
  static constexpr const char* kQuorType = "qsv.ExceptionUpload";
  static std::vector<Info> propertyInfos();
  std::string type;
  int64_t crashTime = 0;
  std::string expName, expMessage, expAddr, crashThread, callStack;
  std::optional<KRVStringMap> allStacks;
  std::string expuid;
  std::optional<KRVAppSession> session;
  int32_t crashCount = 0;
  std::string userid, deviceId;
  std::optional<KRVAppInfo> appInfo;
  std::optional<std::vector<KRVAppInfo>> libInfos, plugins;
  std::optional<std::vector<KRVAttachment>> attaches;
  std::optional<KRVStringMap> valueMap, userMap;
  std::string gatewayIp;
  bool coldStart = true;
};

struct KRVExceptionUploadPackage : KRVQuorObjectV2<KRVExceptionUploadPackage> {
  static constexpr const char* kQuorType = "qsv.ExceptionUploadPackage";
  static std::vector<Info> propertyInfos();
  std::vector<KRVExceptionUpload> list;
};

struct KRVSummaryInfo : KRVQuorObjectV2<KRVSummaryInfo> {
  static constexpr const char* kQuorType = "qsv.SummaryInfo";
  static std::vector<Info> propertyInfos();
  int64_t startTime = 0;
  int8_t startType = 0;
  std::string userId, proceName, sessionId;
  std::optional<KRVStringMap> valueMap;
  std::string gatewayIp;
  bool coldStart = true;
};

struct KRVUserInfoPackage : KRVQuorObjectV2<KRVUserInfoPackage> {
  static constexpr const char* kQuorType = "qsv.UserInfoPackage";
  static std::vector<Info> propertyInfos();
  int8_t type = 0;
  std::string proceName, deviceId;
  std::optional<std::vector<KRVSummaryInfo>> list;
  std::optional<KRVStringMap> valueMap;
};

// The request envelope's outer packet, packed by hand: every field required,
// tags 1 to 10 in order; the integers follow the number rule.
class KRVRequestPacket : public KRVQuorObject {
 public:
  KRVRequestPacket();
  void pack(KRVQuorOutputStreamV2& writer) const override;
  void unpack(KRVQuorInputStreamV2& reader) override;

  int16_t iVersion = 2;
  int16_t cPacketType = 0;
  int32_t iMessageType = 0;
  int32_t iRequestId = 0;  // whole seconds since 2001-01-01 UTC at construction
  std::string sServantName, sFuncName;
  KRVData sBuffer;
  int32_t iTimeout = 0;
  KRVStringMap context, status;
};

}  // namespace kravik
