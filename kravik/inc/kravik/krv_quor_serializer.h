#pragma once

// The request envelope and the service's answer. A report travels as its
// own encoding, gzip-compressed, in the sBuffer of a KRVRequestPkg; the
// package is the attribute "detail" of a KRVUniPacket; the packet, led by
// its total length (4 bytes, big-endian), is the HTTP body. The answer
// comes back in the same form with a KRVResponsePkg, whose sBuffer may hold
// a new strategy (gzip, then DES).

#include <optional>
#include <string>

#include "kravik/krv_data_codec.h"
#include "kravik/quor_structs.h"

namespace kravik {

inline constexpr int32_t KRVCrashRequestCMD = 631;
inline constexpr int32_t KRVAnalyticRequestCMD = 641;
inline constexpr int32_t KRVStrategyResponseCMD = 510;
// Shared by every copy of the reporter and the service; also the default
// strategy's encPubKey.
inline constexpr const char* kKRVStrategyKey = "Q[%T%T%]";

class KRVUniPacket : public KRVRequestPacket {
 public:
  static KRVUniPacket packet() { return KRVUniPacket(); }
  // Four length bytes, then the ten fields with the attributes as sBuffer.
  void pack(KRVQuorOutputStreamV2& writer) const override;
  void unpack(KRVQuorInputStreamV2& reader) override;
  std::string description() const override;

  KRVUniAttribute attributes;
};

// Stores `object` encoded with tag 0 under `name` and `type` (its own
// quorType when none is given). Failures are logged and change nothing.
void KRVSetInAttributes(const KRVQuorObject& object, KRVUniAttribute& attributes, const std::string& name,
                        const std::optional<std::string>& type = std::nullopt);
// Reads a T stored under `name` with T's quorType; nothing on any failure.
bool KRVObjectWithName(KRVQuorObject& out, const std::string& name, const std::string& type,
                       const KRVUniAttribute& attributes);
template <class T>
std::optional<T> KRVObjectWithName(const std::string& name, const KRVUniAttribute& attributes) {
  T object;
  if (!KRVObjectWithName(object, name, T::kQuorType, attributes)) return std::nullopt;
  return object;
}

class KRVQuorSerializer {
 public:
  // The request body for a report, or nothing (not a generic struct, no
  // valid application id, an encoding failure).
  static std::optional<KRVData> dataWithQUORObject(const KRVQuorObject& report,
                                                   const std::optional<KRVStringMap>& reserveInfo = std::nullopt);
  // Nothing when the stored application id is missing or not 1..50 characters.
  static std::optional<KRVRequestPkg> requestPackageWithReserveInfo(const std::optional<KRVStringMap>& reserveInfo);
  static KRVUniPacket uniPacket();
  static std::optional<KRVResponsePkg> responsePkgWithData(const KRVData& bytes);
  // With decode: DES, then gunzip. Only what that decoding yields is read
  // as a strategy; bytes that neither decrypt nor decompress give nothing.
  static std::optional<KRVQsvStrategy> strategyWithData(const KRVData& bytes, bool decode);
  // gzip; on failure the error is handed out and the input comes back.
  static KRVData encode(const KRVData& bytes, KRVError* error);
  // DES (skipped when it fails), then gunzip; nothing when gunzip fails.
  static std::optional<KRVData> decode(const KRVData& bytes, KRVError* error);
  // The command a report is sent with: 641, 631 or 0.
  static int32_t commandFor(const KRVQuorObject& report);
};

}  // namespace kravik
