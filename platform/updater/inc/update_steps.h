#pragma once

// The effects of one update, each a blocking step run off the main thread:
// fetch a file over HTTPS, check an archive's detached signature, unpack
// the archive into the staging folder, and swap the staged bundle in.

#include <atomic>
#include <cstdint>
#include <string>

#include "scoped_fd.h"

namespace orbion_platform::updater {

using orbion_platform::ScopedFd;

struct StepResult {
  bool ok = false;
  bool cancelled = false;
  std::string message;  // why it failed
};

// What one download may take.
struct DownloadLimits {
  uint64_t max_bytes = 0;
  // The whole transfer's time, in seconds; 0: no such limit.
  long time_limit_seconds = 0;
  // Slower than this many bytes a second for `floor_seconds` ends the
  // transfer: a peer trickling a few bytes at a time holds it no longer.
  long floor_bytes_per_second = 1024;
  long floor_seconds = 60;
  // The whole transfer's time, fitting its size (IsPastSizeTimeLimit):
  // `size_time_base_seconds` plus a second for every
  // `size_time_bytes_per_second` of it; 0 bytes a second: no such limit.
  long size_time_base_seconds = 0;
  long size_time_bytes_per_second = 0;
};

// Fetches `url` (HTTPS only, peer and host verified against `ca_file` or the
// system's store; redirects to HTTPS only) into `path` (mode 0600) within
// `limits`. A body cut short, an HTTP error, a larger body or a transfer
// past its time (fixed, or fitting its size) or below its speed floor fails
// and leaves no file. Setting
// `*cancel` ends the transfer (cancelled = true).
StepResult DownloadFile(const std::string& url, const std::string& path, const DownloadLimits& limits,
                        const std::string& ca_file, const std::atomic<bool>* cancel);

// True when `signature_path` holds a signature of the file at `path` made
// with the private half of `public_key_pem` (an RSA or EC public key in PEM;
// SHA-256 digest; DER signature as OpenSSL's signing writes it). With
// `checked_copy`, the bytes checked are copied as they are read into a
// memory file sealed once whole (no one can write, shrink or grow it), left
// there when they pass: what is unpacked is that copy, never the file at
// `path` again, which may be rewritten in place.
StepResult VerifyFileSignature(const std::string& path, const std::string& signature_path,
                               const std::string& public_key_pem, ScopedFd* checked_copy = nullptr);

// Unpacks the gzip tar read from the open file `archive_fd` (from its
// start; the copy VerifyFileSignature checked) into a fresh `staging`
// folder (one made anew, an older one removed first) and checks that it
// holds the bundle `bundle_name` (a folder with Contents/Info.plist) whose
// identifier is `bundle_identifier`.
StepResult UnpackBundle(int archive_fd, const std::string& staging, const std::string& bundle_name,
                        const std::string& bundle_identifier);

// Checks the version of the bundle `bundle_name` staged in `staging` (its
// Info.plist's "CFBundleShortVersionString") by StagedVersionRefusal; a
// refused bundle is removed with the staging folder.
StepResult CheckStagedVersion(const std::string& staging, const std::string& bundle_name,
                              const std::string& offered_version, const std::string& running_version);

// Makes the checked bundle unpacked in `incoming` the staged update: one
// atomic exchange with `staging` when an earlier update is staged there,
// which is then removed (so it stays whole until the new one is in place,
// and stays staged when this fails), else a rename.
StepResult ReplaceStagedUpdate(const std::string& incoming, const std::string& staging);

// Puts the bundle staged in `staging` in the place of `bundle_path` and
// removes the staging folder with the old bundle. The swap is one atomic
// exchange of the two folders, so the old bundle stays until the new one
// is in place, and stays whole when the swap fails.
StepResult SwapInStagedBundle(const std::string& bundle_path, const std::string& staging);

}  // namespace orbion_platform::updater
