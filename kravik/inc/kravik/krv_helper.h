#pragma once

// Facts about the machine, the program and the moment, read from /proc,
// /sys, uname, statvfs and the program's own ELF image. Every helper
// answers a default instead of failing (empty text, "0", nothing, false).

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plist_value.h"

namespace kravik {

// The program's version as last seen, under the program's own key
// (KRVDataManager::programScopedKey): written by updateAppVersion and by
// the version check, read by the check.
inline constexpr const char* kKRVAppVersionKey = "com.brinmoor.kravik.appversion";

class KRVHelper {
 public:
  static std::string generateUUID();  // 36 upper-case characters
  static int64_t currentTimeStamp();  // milliseconds since 1970
  // Plus the server time difference kept under "com.brinmoor.kravik.timedelta".
  static int64_t fixedTimestamp(int64_t timestamp);
  static std::string getFullTimeMsStr();  // "2026-12-13 20:01:02.003 +0100"
  // The same of a moment in milliseconds since 1970 (local time).
  static std::string getFullTimeMsStrBy(int64_t millisecondsSince1970);
  static std::string getFullTimeStrBy(double secondsSince1970);
  static std::string SHA1(const std::string& text);  // "" for ""
  static std::optional<std::string> fileSHA1(const std::string& path);
  static bool isDebuggerAttached();  // a tracer is attached (computed once)
  static bool isTheAppStoreEnvironment() { return true; }
  static std::string getBuildType() { return "unknown"; }
  static bool isRunningInAppExtension() { return false; }
  // "[k,v] " per entry.
  static std::string componentInfos(const std::vector<std::pair<std::string, std::string>>& infos);
  static pid_t getProcessId();
  static pid_t getParentProcessId();
  static std::string getParentProcessName();

  // Pure forms, for tests.
  static std::string formatFullTimeMs(const struct tm& local, int milliseconds, long utcOffsetSeconds);
  static int64_t fixedTimestampWith(int64_t timestamp, const std::optional<int64_t>& delta);
};

class KRVDevice {
 public:
  static KRVDevice& currentDevice();

  std::string deviceIdentifier();
  std::string vDID();
  void setVDID(const std::string& vdid);
  std::string systemVersionCode();  // kernel release
  std::string hardwareModel();      // the machine's product name
  std::string cpuArch();            // uname machine
  std::string fullSystemVersion();
  bool isJailbroken() { return false; }
  static bool isJailBreak() { return false; }
  bool isDevelopmentDevice() const { return developmentDevice_; }
  void setDevelopmentDevice(bool value) { developmentDevice_ = value; }
  std::optional<std::string> getProcessMemoryInfo();
  // The machine's memory: pages, and bytes and shares wired, active,
  // inactive and free (/proc/meminfo).
  std::optional<std::string> getHostMemoryUsage();
  // One block per thread of the process: name, run state, priority, user and
  // system time, CPU usage (/proc/self/task).
  std::optional<std::string> getThreadInfo();

  static std::string systemVersion();  // "12.0.0" from /etc/os-release
  // A fixed name, the same on every machine; no request carries it (a
  // report names the machine's system by fullSystemVersion).
  static std::string systemName() { return "Mac OS"; }
  static std::string deviceName();
  static std::string freeDiskSpace();
  static std::string totalDiskSpace();
  static std::string freeMemeory();
  static std::string totalMemeory();
  static std::optional<int64_t> systemBootTime();
  static double systemUpTime();
  static int cpuCount();
  static std::string languageList();
  static std::string countryCode();
  static std::string hardwareFingerPrint();
  static std::string idfv() { return std::string(); }
  static std::string generateDeviceID();
  // The ids kept in the keychain stand-in: account "qsv.openuuid" of service
  // "qsv.service", and account "qsv.vdid" of service "brinmoor.mobhub.analytics".
  static std::optional<std::string> deviceIDFromKeychain();
  static std::optional<std::string> vDIDFromKeychain();

  // "12" -> "12.0.0", "11.7" -> "11.7.0".
  static std::string threePartVersion(const std::string& versionId);

  // Pure forms, for tests and for the crash helper, which formats what the
  // crashed process read of itself.
  // The memory text of a process from its /proc stat and statm texts at
  // `timestamp` (seconds since 1970); nothing when they do not parse.
  static std::optional<std::string> processMemoryInfoText(const std::string& stat, const std::string& statm,
                                                          double timestamp);
  static std::optional<std::string> hostMemoryUsageText(const std::string& meminfo, long pageSize);
  // One thread's block from its name, its /proc stat text and the seconds
  // since boot.
  static std::optional<std::string> threadInfoText(const std::string& name, const std::string& stat,
                                                   double uptimeSeconds);
  // The ten facts of the fingerprint joined, and the fingerprint of them:
  // "v1_" and the upper-case SHA-1 of the text.
  static std::string fingerPrintText(const std::vector<std::string>& facts);
  static std::string fingerPrintOf(const std::string& text);
  // The system time zone's name ("Europe/Berlin"): TZ, else /etc/timezone,
  // else where /etc/localtime points.
  static std::string timeZoneName();
  // The current locale's identifier ("de_DE"): LC_ALL, LC_MESSAGES or LANG
  // without its encoding and modifier.
  static std::string localeIdentifier();
  // A boot time as a date's standard text ("2026-01-02 03:04:05 +0000").
  static std::string dateText(int64_t secondsSince1970);

 private:
  KRVDevice() = default;
  std::mutex mutex_;
  std::string deviceIdentifier_, vDID_;
  bool vDIDRead_ = false;
  bool developmentDevice_ = false;
};

class KRVBundle {
 public:
  static KRVBundle& currentBundle();

  std::string bundleIdentifier();
  std::string bundleVer();
  std::string bundleBuild();
  std::string processName();
  std::string applicatiionName();
  std::string ciUUID();
  std::string bundleName();        // CFBundleName
  std::string bundleExecutable();  // CFBundleExecutable
  // The main bundle's Info.plist entry, of any kind.
  std::optional<orbion_platform::plist::Value> objectValueFromInfoPlist(const std::string& key);
  // The whole Info.plist (empty outside a bundle), read once.
  const orbion_platform::plist::Value::Dictionary& infoDictionary();
  std::string fullBundleVersion();
  std::string customizedVersion();
  std::string customizedChannel();
  void setCustomizedVersion(const std::string& version);
  void setCustomizedChannel(const std::string& channel);
  const std::string& executableUUID() const { return executableUUID_; }
  const std::string& executableBaseAddress() const { return executableBaseAddress_; }
  const std::string& executableArch() const { return executableArch_; }
  // True once per new version: the version differs from the one stored for
  // this program, and is stored.
  bool isVersionChanged();
  // The first answer of isVersionChanged in this process (asking it when
  // nobody has): every module that asks at the start sees the same change,
  // whichever asked first.
  bool versionChangedAtStart();

  static std::string fullVersionOf(const std::string& customized, const std::string& shortVersion,
                                   const std::string& build);
  // The build id note of an ELF image in memory as 32 upper-case hex digits
  // (shorter ids are padded with zeros, longer cut); empty when none.
  static std::string uuidFromBuildId(const uint8_t* id, size_t size);

 private:
  KRVBundle();
  std::string info(const char* key);
  std::mutex mutex_;
  std::string executableUUID_, executableBaseAddress_, executableArch_;
  std::string customizedVersion_, customizedChannel_;
  bool versionAnswered_ = false;
  bool versionChangedAtStart_ = false;
};

}  // namespace kravik
