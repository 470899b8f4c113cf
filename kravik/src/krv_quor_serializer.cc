/*
 * Turns report structs into request bytes and reply bytes back into structs. A report is
 * serialized, compressed and placed in the sBuffer of a request package, which also carries app,
 * device and user details from the data store. That package becomes the "detail" attribute of a
 * packet, and the packet is written with its own length in front. Replies are unwrapped through
 * the same attribute name. The attribute accessors throw on misuse, while the two helpers around
 * them catch, print and carry on.
 */
#include "kravik/krv_quor_serializer.h"

#include <typeinfo>

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_helper.h"

namespace kravik {

namespace {
constexpr const char* kDetail = "detail";
constexpr size_t kAttributeWriterSize = 4096;

std::string storedText(const char* key) { return KRVDataManager::sharedManager().fetchStringForKey(key); }

std::string describeMap(const KRVStringMap& map) {
  std::string out;
  QuorDescribe(out, map, 0);
  return out;
}
}  // namespace

// ---- the attribute map ----

KRVUniAttribute KRVUniAttribute::fromAttributeData(const KRVData& bytes) {
  KRVUniAttribute attributes;
  // The reader gets its own copy of the bytes, so it does not depend on the caller's buffer
  // staying alive.
  KRVQuorInputStreamV2 reader(std::make_shared<const KRVData>(bytes));
  attributes.unpack(reader);
  return attributes;
}

KRVData KRVUniAttribute::attributeData() const {
  KRVQuorOutputStreamV2 writer(static_cast<int32_t>(kAttributeWriterSize));
  pack(writer);
  return writer.data();
}

void KRVUniAttribute::setAttrValue(const KRVData& value, const std::string& name, const std::string& type) {
  if (name.empty() || type.empty()) {
    throw DribSerializableException("KRVUniAttribute::setAttrValue", __LINE__,
                                    "name != ((void *)0) && type != ((void *)0)");
  }
  // Replaces the whole entry instead of adding to it: a name set twice, even with another type,
  // keeps just the last value. attrValueWithName relies on there being one type per name.
  uniAttributes[name] = {{type, value}};
}

// An unknown name is an ordinary miss and gives nullopt. An entry without exactly one type, or
// with a type other than the requested one, throws. Leaving out the type accepts whichever is
// stored.
std::optional<KRVData> KRVUniAttribute::attrValueWithName(const std::string& name,
                                                          const std::optional<std::string>& type) const {
  auto entry = uniAttributes.find(name);
  if (entry == uniAttributes.end()) return std::nullopt;
  if (entry->second.size() != 1) {
    throw DribSerializableException("KRVUniAttribute::attrValueWithName", __LINE__, "[attribute count] == 1");
  }
  const auto& [stored_type, value] = *entry->second.begin();
  if (type && *type != stored_type) {
    throw DribSerializableException("KRVUniAttribute::attrValueWithName", __LINE__, "value == [attribute value]");
  }
  return value;
}

void KRVSetInAttributes(const KRVQuorObject& object, KRVUniAttribute& attributes, const std::string& name,
                        const std::optional<std::string>& type) {
  try {
    KRVQuorOutputStreamV2 writer(static_cast<int32_t>(kAttributeWriterSize));
    // KRVObjectWithName reads the object back with the same 0, so the two must change together.
    writer.writeObject(object, 0);
    // Without an explicit type the object's own wire type name is used. If that is empty too,
    // setAttrValue throws and the handler below prints it.
    attributes.setAttrValue(writer.data(), name, type.value_or(object.quorType()));
  } catch (const std::exception& e) {
    KRVPrint(std::string("[Kravik][Error] setInAttributes:withName:andType: , ") + e.what());
  }
}

// Returns false for a missing name, a type mismatch or bytes that do not parse. Use out only after
// true, since a read that throws midway may already have changed it.
bool KRVObjectWithName(KRVQuorObject& out, const std::string& name, const std::string& type,
                       const KRVUniAttribute& attributes) {
  try {
    std::optional<KRVData> value = attributes.attrValueWithName(name, type);
    if (!value) return false;
    KRVQuorInputStreamV2 reader(std::make_shared<const KRVData>(std::move(*value)));
    return reader.readObject(0, true, out);
  } catch (const std::exception& e) {
    KRVPrint(std::string("[Kravik][Error] objectWithName:andType:inAttributes: , ") + e.what());
    return false;
  }
}

// ---- the packet ----

void KRVUniPacket::pack(KRVQuorOutputStreamV2& writer) const {
  // Packing is const, so the packed attributes go into the sBuffer of a copy and this packet's own
  // sBuffer stays as it was.
  KRVUniPacket copy = *this;
  copy.sBuffer = attributes.attributeData();
  // Reserves the place of the length. The writer must be empty on entry, because the final value
  // is written at offset 0 and taken from the cursor. The prefix counts itself: 100 bytes of
  // fields give 104.
  writer.writeInt4(0);
  // The qualified call picks the base class's version; a plain copy.pack(writer) would come back
  // here and recurse without end.
  copy.KRVRequestPacket::pack(writer);
  // The length goes in front once it is known.
  writer.overwriteInt4(0, static_cast<uint32_t>(writer.cursor()));
}

void KRVUniPacket::unpack(KRVQuorInputStreamV2& reader) {
  int32_t length = reader.readInt4();
  // The prefix must match the whole stream, itself included, so a cut-off packet or one with extra
  // bytes behind it is refused before its fields are read.
  if (length != reader.streamSize()) {
    throw DribSerializableException("KRVUniPacket::unpack", __LINE__, "stream.streamSize == size");
  }
  KRVRequestPacket::unpack(reader);
  // Has to follow the base unpack, which fills sBuffer.
  attributes = KRVUniAttribute::fromAttributeData(sBuffer);
}

// Attribute values are shown as sizes, not contents. The buffer size is that of the stored
// sBuffer, which pack leaves alone, so a packet built for sending can list attributes beside an
// empty buffer.
std::string KRVUniPacket::description() const {
  std::string attrs = "{";
  for (const auto& [name, entry] : attributes.uniAttributes) {
    attrs += "\n    " + name + " = {";
    for (const auto& [type, value] : entry) attrs += type + " = <" + std::to_string(value.size()) + " bytes>";
    attrs += "}";
  }
  attrs += "\n}";
  return "\n--------------- UniPacket ---------------\nversion     : " + std::to_string(iVersion) +
         "\npacket-type : " + std::to_string(cPacketType) + "\nmessage-type: " + std::to_string(iMessageType) +
         "\nrequest-id  : " + std::to_string(iRequestId) + "\nservant-name: " + sServantName +
         "\nfunc-name   : " + sFuncName + "\nbuffer      : <" + std::to_string(sBuffer.size()) + " bytes>" +
         "\ntimeout     : " + std::to_string(iTimeout) + "\ncontext     : " + describeMap(context) +
         "\nstatus      : " + describeMap(status) + "\n----------------- Attributes --------------\n" + attrs +
         "\n";
}

// ---- the serializer ----

KRVUniPacket KRVQuorSerializer::uniPacket() {
  KRVUniPacket packet;
  packet.sServantName = "QsvServer";
  packet.sFuncName = "sync";
  return packet;
}

int32_t KRVQuorSerializer::commandFor(const KRVQuorObject& report) {
  // Exactly these types: a type derived further is neither.
  if (typeid(report) == typeid(KRVUserInfoPackage)) return KRVAnalyticRequestCMD;
  if (typeid(report) == typeid(KRVExceptionUploadPackage)) return KRVCrashRequestCMD;
  // Other types get 0, which dataWithQUORObject puts in the package like any other command.
  return 0;
}

std::optional<KRVRequestPkg> KRVQuorSerializer::requestPackageWithReserveInfo(
    const std::optional<KRVStringMap>& reserveInfo) {
  std::string appid = storedText("com.brinmoor.kravik.appid");
  // An appid of 1 to 50 bytes is accepted; with none, or with 51 bytes, no request is built.
  if (appid.empty() || appid.size() > 50) {
    KRVDebugPrint("[Kravik][Debug] appid invalid,will not request");
    return std::nullopt;
  }
  KRVDataManager& store = KRVDataManager::sharedManager();
  KRVBundle& bundle = KRVBundle::currentBundle();
  KRVDevice& device = KRVDevice::currentDevice();
  KRVRequestPkg pkg;
  pkg.platformId = 4;
  pkg.prodId = appid;
  pkg.bundleId = bundle.bundleIdentifier();
  pkg.version = bundle.fullBundleVersion();
  pkg.channel = bundle.customizedChannel();
  pkg.sdkVer = kKravikSDKVersion;
  pkg.model = device.hardwareModel();
  pkg.osVer = device.fullSystemVersion();
  std::string userid = storedText("com.brinmoor.kravik.userid");
  std::optional<KRVValue> first = store.fetchValueForKey("com.brinmoor.kravik.firstInstallation");
  KRVStringMap reserved = {
      {"A56", KRVDevice::hardwareFingerPrint()},
      {"A21", userid.empty() ? "Unknown" : userid},
      {"F12", device.isDevelopmentDevice() ? "1" : "0"},
      {"F11", first && first->AsBoolean() && *first->AsBoolean() ? "1" : "0"},
      {"F09", bundle.bundleBuild()},
      {"D3", bundle.applicatiionName()},
  };
  if (reserveInfo) {
    // The caller's entries are applied last and win: passing "A21" replaces the user id set above.
    for (const auto& [key, value] : *reserveInfo) reserved[key] = value;
  }
  pkg.reserved = std::move(reserved);
  pkg.sessionId = storedText("com.brinmoor.kravik.sessionid");
  std::optional<KRVValue> time = store.fetchValueForKey("com.brinmoor.kravik.strategyTime");
  // A missing or non-integer time is sent as 0.
  pkg.strategylastUpdateTime = time && time->AsInteger() ? *time->AsInteger() : 0;
  pkg.sdkId = "com.brinmoor.kravik.oa";
  pkg.deviceId = device.deviceIdentifier();
  pkg.apn = KRVEnvironmentInfo::sharedInfo()->networkAPN();
  pkg.vdid = storedText("com.brinmoor.kravik.vdid");
  pkg.networkType = "Unknown";
  pkg.idfv = KRVDevice::idfv();
  return pkg;
}

// Gives nullopt when the report has no wire type name or requestPackageWithReserveInfo refuses the
// stored appid. If the report itself yields no bytes, the package is still built, with sBuffer
// left unset.
std::optional<KRVData> KRVQuorSerializer::dataWithQUORObject(const KRVQuorObject& report,
                                                              const std::optional<KRVStringMap>& reserveInfo) {
  // Only the service's structs (they carry a wire type name) are reports.
  if (report.quorType().empty()) return std::nullopt;
  std::optional<KRVRequestPkg> pkg = requestPackageWithReserveInfo(reserveInfo);
  if (!pkg) return std::nullopt;
  // A compression failure still sends the report, uncompressed.
  if (std::optional<KRVData> own = report.toData()) {
    KRVError error;
    pkg->sBuffer = encode(*own, &error);
  }
  pkg->cmd = commandFor(report);
  KRVUniPacket packet = uniPacket();
  KRVSetInAttributes(*pkg, packet.attributes, kDetail);
  if (KRVConstants::isDebugLogEnabled()) KRVDebugPrint("[Kravik][Debug] start requestPkg " + pkg->description() + " ");
  return packet.toData();
}

// Empty input, bytes that do not parse as a packet and a packet without the "detail" attribute all
// give nullopt.
std::optional<KRVResponsePkg> KRVQuorSerializer::responsePkgWithData(const KRVData& bytes) {
  if (bytes.empty()) return std::nullopt;
  KRVUniPacket packet;
  if (!packet.fromData(bytes)) return std::nullopt;
  if (packet.attributes.uniAttributes.count(kDetail) == 0) return std::nullopt;
  return KRVObjectWithName<KRVResponsePkg>(kDetail, packet.attributes);
}

// Pass decode_first as true for bytes still in their transfer form; with false they are parsed as
// they are.
std::optional<KRVQsvStrategy> KRVQuorSerializer::strategyWithData(const KRVData& bytes, bool decode_first) {
  if (bytes.empty()) return std::nullopt;
  std::optional<KRVData> plain = bytes;
  if (decode_first) {
    KRVError error;
    plain = decode(bytes, &error);
    if (!plain) return std::nullopt;
  }
  return KRVQsvStrategy::fromBytes(*plain);
}

KRVData KRVQuorSerializer::encode(const KRVData& bytes, KRVError* error) {
  std::optional<KRVData> out = KRVGZipCompress(bytes, error);
  // The fallback is the input itself, so the result alone does not tell whether compression
  // worked.
  return out ? std::move(*out) : bytes;
}

// Not the mirror of encode, which compresses but does not encrypt. Decryption is tried first; if
// it fails, the bytes are taken as merely compressed. The decryption error is dropped, so the
// caller's error comes from the decompression step alone.
std::optional<KRVData> KRVQuorSerializer::decode(const KRVData& bytes, KRVError* error) {
  KRVError des_error;
  std::optional<KRVData> decrypted = KRVDECryptDES(bytes, kKRVStrategyKey, &des_error);
  return KRVGZipDecompress(decrypted ? *decrypted : bytes, error);
}

}  // namespace kravik
