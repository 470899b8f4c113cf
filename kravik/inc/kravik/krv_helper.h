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

namespace kravik {

class KRVHelper {
 public:
  static std::string generateUUID();  // 36 upper-case characters
  static int64_t currentTimeStamp();  // milliseconds since 1970
  // Plus the server time difference kept under "com.brinmoor.kravik.timedelta".
  static int64_t fixedTimestamp(int64_t timestamp);
  static std::string getFullTimeMsStr();  // "2026-12-13 20:01:02.003 +0100"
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
  bool isDevelopmentDevice() const { return developmentDevice_; }
  void setDevelopmentDevice(bool value) { developmentDevice_ = value; }
  std::optional<std::string> getProcessMemoryInfo();

  static std::string systemVersion();  // "12.0.0" from /etc/os-release
  static std::string systemName() { return "Linux"; }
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

  // "12" -> "12.0.0", "11.7" -> "11.7.0".
  static std::string threePartVersion(const std::string& versionId);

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
