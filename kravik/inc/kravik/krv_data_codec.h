#pragma once

// Byte-buffer operations of the report envelope: gzip compression and
// decompression, and the DES-CBC decryption of a strategy from the service.
// Failures give nothing and an error of the reporter's domain whose
// description is the operation's fixed text.

#include <cstddef>
#include <optional>
#include <string>

#include "kravik/krv_error.h"
#include "kravik/quor_stream.h"

namespace kravik {

// Largest output the decompressor produces: a strategy is a few hundred
// bytes, so anything near this is a damaged or hostile stream.
inline constexpr size_t kKRVMaxInflatedSize = 16u << 20;

// Empty input comes back unchanged. Window bits 31: gzip wrapper.
std::optional<KRVData> KRVGZipCompress(const KRVData& input, KRVError* error, int level = -1, int windowBits = 31,
                                       int memoryLevel = 8, int strategy = 0);

// Empty input comes back unchanged. Stops with "Error inflating payload"
// when a call makes no progress (a stream cut before its end) or the output
// would pass `maxOutput`.
std::optional<KRVData> KRVGZipDecompress(const KRVData& input, KRVError* error, int windowBits = 31,
                                         size_t maxOutput = kKRVMaxInflatedSize);

// DES-CBC with PKCS#7 padding; the key's first 8 bytes are key and IV.
// Empty input comes back unchanged; a failure gives nothing and an error
// described by "Failed DECryptDES".
std::optional<KRVData> KRVDECryptDES(const KRVData& input, const std::string& key, KRVError* error);
// The service's side of the same cipher (the stand-in and tests use it).
std::optional<KRVData> KRVENCryptDES(const KRVData& input, const std::string& key);

// Statuses a failing DES call reports, as the platform's cipher call numbers them.
inline constexpr int64_t kKRVCryptParamError = -4300;
inline constexpr int64_t kKRVCryptAlignmentError = -4303;
inline constexpr int64_t kKRVCryptDecodeError = -4304;

}  // namespace kravik
