#pragma once

// Small platform services of the client: starting and terminating other
// applications, the running executable's path and bundle versions, a
// description of the machine, the log package, file removal, and the
// HMAC-SHA1, SHA-1, percent-encoding and hex texts of the storage upload
// signature. One instance per process, through Singleton<Utils>.
//
// LaunchApp and TerminateApp hand their work to one background queue that
// runs it in call order, so a TerminateApp followed by a LaunchApp of the
// same bundle never hits the new instance; LaunchApp waits there for the
// start's outcome. Started programs are reaped when they exit, on a thread
// of their own. Everything else runs on the calling thread and keeps no
// mutable state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace common {

struct MacOsHardWareInfo {
  std::string os_version;
  std::string memory_size;
  std::string cpu_brand;
  std::string graphics;
  std::string model;
};

class Utils {
 public:
  Utils();
  ~Utils();
  Utils(const Utils&) = delete;
  Utils& operator=(const Utils&) = delete;

  // Called once when a program started by LaunchApp has ended, with its
  // process id and wait status, on the thread that reaps it.
  using AppExitCallback = std::function<void(int pid, int wait_status)>;

  // Starts the program after every terminate request queued before and
  // returns whether it runs: false for an empty path or a program that
  // cannot be started (missing, not executable; the reason is logged).
  // `on_exit`, when given, is called when the started program ends; it may
  // run before LaunchApp returns.
  bool LaunchApp(const std::string& path, const std::vector<std::string>& args, AppExitCallback on_exit = nullptr);
  // False for an empty identifier; otherwise queues a polite terminate
  // request (SIGTERM) to every running application of the calling user
  // with that bundle identifier and returns true.
  bool TerminateApp(const std::string& bundle_identifier);

  bool GetCurrentProPath(std::string* path);
  // The running executable's folder, without a trailing "/".
  bool GetCurrentProDir(std::string* dir);

  // "CFBundleVersion" and "CFBundleShortVersionString" of the bundle the
  // executable runs from; empty when it runs from no bundle.
  std::string GetAppBundleVersionId();
  std::string GetAppBundleVersionString();
  // Short version, ".", bundle version (1.0.5 and 289 give 1.0.5.289).
  std::string GetFullVersionString();

  // Fills every field, each with its own failure text; false only for null.
  bool GetMacOsInfo(MacOsHardWareInfo* info);

  // Size in bytes; 0 for an empty path or a file that cannot be examined.
  int64_t GetFileLength(const std::string& path);

  // Packs the client's and the streaming library's log folders under
  // ~/Library/Caches into ~/Library/Caches/<name> (mode 0600) with zip, run
  // with an argument vector (so any name gives one archive), and waits for it.
  void BuildLogZipFile(const std::string& name);
  // Deletes the file; nothing is reported.
  void RemoveFile(const std::string& path);

  // HMAC-SHA1 as 40 lower-case hex digits.
  std::string HmacSha1(const std::string& key, const std::string& data);
  // Percent-encoding: letters, digits, "-._~" and existing "%XX" escapes are
  // kept, "/" too unless `encode_slash`; every other byte becomes "%xx".
  std::string AuthFormat(const std::string& text, bool encode_slash);
  // SHA-1 as 40 upper-case hex digits.
  std::string Sha1Str(const std::string& text);
  // The hex digit of a value 0..15: "0".."9", "A".."F".
  unsigned char ToHex(unsigned char value);
  // Two lower-case digits per byte; empty for a length of 0 or less.
  std::string StringToHex(const char* data, int length);
  // Two upper-case digits per byte.
  std::string Encode16(const void* data, size_t length);
  // Hex text back to bytes (see the definition for the digit rule).
  std::string HexToString(const char* text);
  std::string Str2Lower(const std::string& text);

 private:
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

// The rules behind GetMacOsInfo and GetCurrentProDir, free for tests.

// "%.0f Tb" from 2^40 bytes on, "%.0f Gb" from 2^30 on, else "%.0f Mb".
std::string FormatMemorySize(uint64_t bytes);
// Commas become "-" (MacBookAir8,2 gives MacBookAir8-2).
std::string FormatModelIdentifier(std::string model);
// The path before its last "/"; a path without "/" is kept whole.
std::string ExecutableFolder(const std::string& path);
// The hardware description read from files under `root`.
MacOsHardWareInfo CollectHardwareInfo(const std::string& root);

}  // namespace common
