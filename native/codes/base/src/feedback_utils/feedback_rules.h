#pragma once

// The rules of the log feedback upload, free of effects so that they can be
// tested from tables.

#include <cstddef>
#include <cstdint>
#include <string>

#include "http_request_utils.h"

namespace orbion_mac::base::feedback {

// Packages of 1 to 50 MiB are uploaded.
constexpr int64_t kMaxPackageBytes = 52428800;
// Every web call of the upload is bounded by this many seconds, the PUT by
// more when the package is large (StashUploadTimeout).
constexpr uint16_t kWebTimeout = 5;

// "orbion_log_{user id}_{version}_{unix time}"; the file adds ".pkg".
std::string PackageName(const std::string& user_id, const std::string& version, const std::string& time_text);

bool IsPackageSizeAllowed(int64_t size);

// The trace system's app and feedback ids are short identifiers. An upload
// holds its ids until it ends, and a few wait behind the one running: ids
// of any length (a frame may hold 16 MiB) would make each of them as large.
constexpr std::size_t kMaxUploadIdBytes = 256;

bool IsUploadIdAllowed(const std::string& id);

// The PUT's whole-transfer limit: the web timeout plus one second for every
// started 64 KiB, so a package of any allowed size can go through an uplink
// of 64 KiB/s (50 MiB: 805 s).
uint16_t StashUploadTimeout(int64_t size);

// One query value as it is, except the bytes that would break the query
// or its URL: "&", "=", "#", "%", space, control characters and bytes of
// 0x80 and above become "%XX". The values we make (digits, ids, package
// names) go through unchanged.
std::string EncodeQueryValue(const std::string& value);

// The trace service's confirmation query; each value as EncodeQueryValue
// gives it.
std::string ConfirmQuery(const std::string& uin, const std::string& feedback_id, const std::string& package_name,
                         const std::string& app_id);

// What the trace service says about where and how to upload.
struct StashInfo {
  std::string url;
  std::string signkey;
  std::string signtime;
};

// A reply is OK when present, transferred and answered with HTTP 200.
bool IsReplyOk(const QueryProtoResult* reply);

// The upload-info reply: true (and `info` filled from the string members
// "url", "signkey", "signtime" present) when the reply is OK, its body is
// JSON with a numeric "result" of 0, and "url" or "signkey" is not empty.
bool ReadStashInfo(const QueryProtoResult* reply, StashInfo* info);

}  // namespace orbion_mac::base::feedback
