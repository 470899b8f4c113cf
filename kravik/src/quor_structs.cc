/*
 * Lays down how the message structures are serialised. Most do it through a table: propertyInfos()
 * binds a member, by pointer, to a number, a required flag, a text name and an Objective-C type
 * encoding, for generic code to work from. Tables refer to one another by class name, so an
 * exception package holds exception uploads, which in turn hold a session, app infos and
 * attachments. KRVRequestPacket is written out by hand instead: its pack() and unpack() name each
 * field in turn and have to agree on tags and types.
 */
#include "kravik/quor_structs.h"

#include <ctime>

namespace kravik {

namespace {
constexpr bool R = true;   // required
constexpr bool O = false;  // optional
// Element type text for a dictionary with NSString keys and NSString values. The encoding of a
// container says nothing about what is inside it, so container fields pass such a text as an extra
// last argument. The dictionary fields below share this one, except uniAttributes, whose values
// are dictionaries themselves.
constexpr const char* kMapText = "M09ONSStringONSString";
}  // namespace

// Builds a new vector on each call, one row per field, numbered from 0 without gaps in row order.
// The numbers in use end at 23, so a further field would take 24 and leave the existing ones as
// they are.
std::vector<KRVRequestPkg::Info> KRVRequestPkg::propertyInfos() {
  using S = KRVRequestPkg;
  // The compiler checks only the member pointer against the class. Number, name and encoding are
  // plain arguments, so renaming or retyping a member means changing them by hand. In the
  // encodings "i" is a 32-bit integer, "q" a 64-bit one, and an object is @ followed by its class
  // name in quotes.
  return {QuorField<&S::platformId>(0, R, "platformId", "i"),
          QuorField<&S::prodId>(1, R, "prodId", "@\"NSString\""),
          QuorField<&S::bundleId>(2, R, "bundleId", "@\"NSString\""),
          QuorField<&S::version>(3, R, "version", "@\"NSString\""),
          QuorField<&S::channel>(4, O, "channel", "@\"NSString\""),
          QuorField<&S::sdkVer>(5, R, "sdkVer", "@\"NSString\""),
          QuorField<&S::cmd>(6, R, "cmd", "i"),
          QuorField<&S::sBuffer>(7, R, "sBuffer", "@\"NSData\""),
          QuorField<&S::model>(8, O, "model", "@\"NSString\""),
          QuorField<&S::osVer>(9, O, "osVer", "@\"NSString\""),
          QuorField<&S::reserved>(10, O, "reserved", "@\"NSDictionary\"", kMapText),
          QuorField<&S::sessionId>(11, O, "sessionId", "@\"NSString\""),
          QuorField<&S::strategylastUpdateTime>(12, O, "strategylastUpdateTime", "q"),
          QuorField<&S::sdkId>(13, O, "sdkId", "@\"NSString\""),
          QuorField<&S::deviceId>(14, O, "deviceId", "@\"NSString\""),
          QuorField<&S::apn>(15, O, "apn", "@\"NSString\""),
          QuorField<&S::uploadTime>(16, O, "uploadTime", "q"),
          QuorField<&S::imei>(17, O, "imei", "@\"NSString\""),
          QuorField<&S::vdid>(18, O, "vdid", "@\"NSString\""),
          QuorField<&S::imsi>(19, O, "imsi", "@\"NSString\""),
          QuorField<&S::mac>(20, O, "mac", "@\"NSString\""),
          QuorField<&S::androidId>(21, O, "androidId", "@\"NSString\""),
          QuorField<&S::networkType>(22, O, "networkType", "@\"NSString\""),
          QuorField<&S::idfv>(23, O, "idfv", "@\"NSString\"")};
}

// Numbers belong to one class and are not shared: cmd is 1 here but 6 in the request. The buffer,
// required in a request, is optional here, so a response may carry just result and cmd.
std::vector<KRVResponsePkg::Info> KRVResponsePkg::propertyInfos() {
  using S = KRVResponsePkg;
  return {QuorField<&S::result>(0, R, "result", "c"),
          QuorField<&S::cmd>(1, R, "cmd", "i"),
          QuorField<&S::sBuffer>(2, O, "sBuffer", "@\"NSData\""),
          QuorField<&S::gatewayIp>(3, O, "gatewayIp", "@\"NSString\""),
          QuorField<&S::serverTime>(4, O, "serverTime", "q"),
          QuorField<&S::status>(5, O, "status", "@\"NSString\""),
          QuorField<&S::vdid>(6, O, "vdid", "@\"NSString\""),
          QuorField<&S::valueMap>(7, O, "valueMap", "@\"NSDictionary\"", kMapText)};
}

// Both keys are required, although KRVQsvStrategy holds this object in an optional field: the
// whole object may be absent, but not one of its two keys.
std::vector<KRVQsvSecurity::Info> KRVQsvSecurity::propertyInfos() {
  using S = KRVQsvSecurity;
  return {QuorField<&S::encKey>(0, R, "encKey", "@\"NSString\""),
          QuorField<&S::encPubKey>(1, R, "encPubKey", "@\"NSString\"")};
}

// Only the three switches are required. All four URLs may be missing, so code that reads a
// strategy has to cope with an enabled one that names no URL.
std::vector<KRVQsvStrategy::Info> KRVQsvStrategy::propertyInfos() {
  using S = KRVQsvStrategy;
  // "B" is the encoding of bool. It differs from "c", the one-byte integer used for fields such as
  // result.
  return {QuorField<&S::enable>(0, R, "enable", "B"),
          QuorField<&S::enableUserInfo>(1, R, "enableUserInfo", "B"),
          QuorField<&S::enableQuery>(2, R, "enableQuery", "B"),
          QuorField<&S::url>(3, O, "url", "@\"NSString\""),
          QuorField<&S::expUrl>(4, O, "expUrl", "@\"NSString\""),
          QuorField<&S::security>(5, O, "security", "@\"KRVQsvSecurity\""),
          QuorField<&S::valueMap>(6, O, "valueMap", "@\"NSDictionary\"", kMapText),
          QuorField<&S::strategylastUpdateTime>(7, O, "strategylastUpdateTime", "q"),
          QuorField<&S::httpsUrl>(8, O, "httpsUrl", "@\"NSString\""),
          QuorField<&S::httpsExpUrl>(9, O, "httpsExpUrl", "@\"NSString\""),
          QuorField<&S::eventRecordCount>(10, O, "eventRecordCount", "i"),
          QuorField<&S::eventTimeInterval>(11, O, "eventTimeInterval", "i")};
}

// The one table with nested dictionaries: the outer values are dictionaries from NSString to
// NSData, hence its own element text in place of kMapText.
std::vector<KRVUniAttribute::Info> KRVUniAttribute::propertyInfos() {
  using S = KRVUniAttribute;
  return {QuorField<&S::uniAttributes>(0, R, "uniAttributes", "@\"NSDictionary\"", "M09ONSStringM09ONSStringONSData")};
}

std::vector<KRVAppSession::Info> KRVAppSession::propertyInfos() {
  using S = KRVAppSession;
  return {QuorField<&S::sessionId>(0, R, "sessionId", "@\"NSString\""),
          QuorField<&S::events>(1, O, "events", "@\"NSArray\"", "VONSString")};
}

// KRVExceptionUpload uses this class three times: once as a single object (appInfo) and twice as
// list elements (libInfos, plugins). The base address is held as text, not as a number.
std::vector<KRVAppInfo::Info> KRVAppInfo::propertyInfos() {
  using S = KRVAppInfo;
  return {QuorField<&S::name>(0, R, "name", "@\"NSString\""),
          QuorField<&S::arch>(1, O, "arch", "@\"NSString\""),
          QuorField<&S::UUID>(2, O, "UUID", "@\"NSString\""),
          QuorField<&S::baseAddr>(3, O, "baseAddr", "@\"NSString\""),
          QuorField<&S::ver>(4, O, "ver", "@\"NSString\""),
          QuorField<&S::valueMap>(5, O, "valueMap", "@\"NSDictionary\"", kMapText)};
}

// The type is a one-byte integer here, while the type of KRVExceptionUpload is a string.
std::vector<KRVAttachment::Info> KRVAttachment::propertyInfos() {
  using S = KRVAttachment;
  return {QuorField<&S::type>(0, R, "type", "c"),
          QuorField<&S::fileName>(1, R, "fileName", "@\"NSString\""),
          QuorField<&S::data>(2, O, "data", "@\"NSData\"")};
}

// Class names occur in two places: in the encoding for single objects (session, appInfo) and in
// the element text for lists (libInfos, plugins, attaches). Renaming one of those classes means
// changing both kinds of string, which the compiler does not check.
std::vector<KRVExceptionUpload::Info> KRVExceptionUpload::propertyInfos() {
  using S = KRVExceptionUpload;
  return {QuorField<&S::type>(0, R, "type", "@\"NSString\""),
          QuorField<&S::crashTime>(1, R, "crashTime", "q"),
          QuorField<&S::expName>(2, R, "expName", "@\"NSString\""),
          QuorField<&S::expMessage>(3, O, "expMessage", "@\"NSString\""),
          QuorField<&S::expAddr>(4, O, "expAddr", "@\"NSString\""),
          QuorField<&S::crashThread>(5, O, "crashThread", "@\"NSString\""),
          QuorField<&S::callStack>(6, O, "callStack", "@\"NSString\""),
          QuorField<&S::allStacks>(7, O, "allStacks", "@\"NSDictionary\"", kMapText),
          QuorField<&S::expuid>(8, O, "expuid", "@\"NSString\""),
          QuorField<&S::session>(9, O, "session", "@\"KRVAppSession\""),
          QuorField<&S::crashCount>(10, O, "crashCount", "i"),
          QuorField<&S::userid>(11, O, "userid", "@\"NSString\""),
          QuorField<&S::deviceId>(12, O, "deviceId", "@\"NSString\""),
          QuorField<&S::appInfo>(13, O, "appInfo", "@\"KRVAppInfo\""),
          QuorField<&S::libInfos>(14, O, "libInfos", "@\"NSArray\"", "VOKRVAppInfo"),
          QuorField<&S::plugins>(15, O, "plugins", "@\"NSArray\"", "VOKRVAppInfo"),
          QuorField<&S::attaches>(16, O, "attaches", "@\"NSArray\"", "VOKRVAttachment"),
          QuorField<&S::valueMap>(17, O, "valueMap", "@\"NSDictionary\"", kMapText),
          QuorField<&S::userMap>(18, O, "userMap", "@\"NSDictionary\"", kMapText),
          QuorField<&S::gatewayIp>(19, O, "gatewayIp", "@\"NSString\""),
          QuorField<&S::coldStart>(20, O, "coldStart", "B")};
}

std::vector<KRVExceptionUploadPackage::Info> KRVExceptionUploadPackage::propertyInfos() {
  using S = KRVExceptionUploadPackage;
  return {QuorField<&S::list>(0, R, "list", "@\"NSArray\"", "VOKRVExceptionUpload")};
}

std::vector<KRVSummaryInfo::Info> KRVSummaryInfo::propertyInfos() {
  using S = KRVSummaryInfo;
  return {QuorField<&S::startTime>(0, R, "startTime", "q"),
          QuorField<&S::startType>(1, R, "startType", "c"),
          QuorField<&S::userId>(2, O, "userId", "@\"NSString\""),
          QuorField<&S::proceName>(3, O, "proceName", "@\"NSString\""),
          QuorField<&S::sessionId>(4, O, "sessionId", "@\"NSString\""),
          QuorField<&S::valueMap>(5, O, "valueMap", "@\"NSDictionary\"", kMapText),
          QuorField<&S::gatewayIp>(6, O, "gatewayIp", "@\"NSString\""),
          QuorField<&S::coldStart>(7, O, "coldStart", "B")};
}

// Unlike the list in KRVExceptionUploadPackage, this one is optional, so a package without
// summaries still has its required fields.
std::vector<KRVUserInfoPackage::Info> KRVUserInfoPackage::propertyInfos() {
  using S = KRVUserInfoPackage;
  return {QuorField<&S::type>(0, R, "type", "c"),
          QuorField<&S::proceName>(1, O, "proceName", "@\"NSString\""),
          QuorField<&S::deviceId>(2, O, "deviceId", "@\"NSString\""),
          QuorField<&S::list>(3, O, "list", "@\"NSArray\"", "VOKRVSummaryInfo"),
          QuorField<&S::valueMap>(4, O, "valueMap", "@\"NSDictionary\"", kMapText)};
}

// ---- the hand-packed packet ----

namespace {
// From 1 January 1970 to 1 January 2001 there are 31 years with 8 leap days: 11323 days of 86400
// seconds.
constexpr std::time_t kSecondsFrom1970To2001 = 978307200;
}

// The default request id is the current time in seconds since 2001; a Unix time of 1000000000
// gives 21692800. The subtraction comes before the cast, which keeps the value within 32 bits for
// longer. Packets built in the same second start with equal ids.
KRVRequestPacket::KRVRequestPacket()
    : iRequestId(static_cast<int32_t>(std::time(nullptr) - kSecondsFrom1970To2001)) {}

// Tags run from 1 to 10, not from 0 as in the tables, and are written in ascending order. A change
// to a field here needs the same change in unpack().
void KRVRequestPacket::pack(KRVQuorOutputStreamV2& w) const {
  w.writeInt(iVersion, 1);
  w.writeInt(cPacketType, 2);
  w.writeInt(iMessageType, 3);
  w.writeInt(iRequestId, 4);
  w.writeString(sServantName, 5);
  w.writeString(sFuncName, 6);
  w.writeData(sBuffer, 7);
  w.writeInt(iTimeout, 8);
  QuorCodec<KRVStringMap>::write(w, context, 9, true);
  QuorCodec<KRVStringMap>::write(w, status, 10, true);
}

// Reads the tags in the order pack() wrote them and asks for each as required. The request id the
// constructor took from the clock is replaced by the one in the stream.
void KRVRequestPacket::unpack(KRVQuorInputStreamV2& r) {
  // writeInt() serves both integer widths, but reading has to name the width: 16 bits for tags 1
  // and 2, 32 bits for tags 3, 4 and 8.
  QuorCodec<int16_t>::read(r, iVersion, 1, true);
  QuorCodec<int16_t>::read(r, cPacketType, 2, true);
  QuorCodec<int32_t>::read(r, iMessageType, 3, true);
  QuorCodec<int32_t>::read(r, iRequestId, 4, true);
  QuorCodec<std::string>::read(r, sServantName, 5, true);
  QuorCodec<std::string>::read(r, sFuncName, 6, true);
  QuorCodec<KRVData>::read(r, sBuffer, 7, true);
  QuorCodec<int32_t>::read(r, iTimeout, 8, true);
  QuorCodec<KRVStringMap>::read(r, context, 9, true);
  QuorCodec<KRVStringMap>::read(r, status, 10, true);
}

}  // namespace kravik
