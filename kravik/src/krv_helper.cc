/*
 * Collects what a report says about the machine, the process and the program's bundle, with the
 * time, hash and id helpers it needs. Device facts come from /proc, system calls and environment
 * variables; functions such as processMemoryInfoText parse text handed to them, and a getter
 * beside them reads the files. Bundle facts come from the main program's ELF headers, read when
 * currentBundle makes its object, and from an Info.plist kept after its first read.
 * hardwareFingerPrint hashes a joined list of facts, so a change in how one of them is written
 * changes the fingerprint.
 */
#include "kravik/krv_helper.h"

#include <fcntl.h>
#include <link.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "bundle_info.h"
#include "kravik/krv_keychain_utils.h"
#include "plist_io.h"
#include "krv_files.h"
#include "sysinfo.h"

namespace kravik {

namespace {

std::string Hex(const unsigned char* bytes, size_t n, bool upper) {
  static const char* kLower = "0123456789abcdef";
  static const char* kUpper = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xAF becomes "af", or "AF" when upper is set.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string ReadSmallFile(const std::string& path) {
  std::string out;
  // The result is dropped: a file that cannot be opened gives an empty text, in which the parsers
  // below find no field.
  files::ReadSystemFile(path, 1 << 20, out);
  return out;
}

// The value after "<key>" on the line that starts with it, e.g. "MemFree:".
std::optional<int64_t> FieldOf(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Matches at the start of the line only, and the colon in a key matters: "Active:" finds
    // neither "Inactive:" nor "Active(anon):".
    if (line.rfind(key, 0) == 0) {
      try {
        // stoll skips the blanks and stops at the unit: "MemFree:   1234 kB" gives 1234. It throws
        // when no number follows or it does not fit, and the field then counts as absent.
        return std::stoll(line.substr(key.size()));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::string StatvfsBytes(const std::string& path, bool free) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return "0";
  // f_bavail leaves out the blocks reserved for root, so this is the space an ordinary user can
  // fill. Both counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
  unsigned long long blocks = free ? st.f_bavail : st.f_blocks;
  return std::to_string(blocks * static_cast<unsigned long long>(st.f_frsize));
}

}  // namespace

// ---- KRVHelper ----

std::string KRVHelper::generateUUID() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the closing zero.
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

int64_t KRVHelper::currentTimeStamp() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  // Microseconds are cut, not rounded: 5 s and 999999 us give 5999.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int64_t KRVHelper::fixedTimestampWith(int64_t timestamp, const std::optional<int64_t>& delta) {
  return delta ? timestamp + *delta : timestamp;
}

std::string KRVHelper::formatFullTimeMs(const struct tm& t, int ms, long utcOffsetSeconds) {
  long minutes = utcOffsetSeconds / 60;
  // Writes the offset as hours and minutes in one number: 19800 s are 330 minutes, giving 530 and
  // "+0530". Division rounds toward zero, so both parts keep the sign: -12600 s give -330 and
  // "-0330".
  int offset = static_cast<int>((minutes / 60) * 100 + minutes % 60);
  char out[80];
  std::snprintf(out, sizeof out, "%d-%02d-%02d %02d:%02d:%02d.%03d %+05d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, ms, offset);
  return out;
}

std::string KRVHelper::getFullTimeMsStr() {
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  struct tm t {};
  time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &t);
  // tm_gmtoff is the offset in force at that moment, so summer time is included.
  return formatFullTimeMs(t, static_cast<int>(tv.tv_usec / 1000), t.tm_gmtoff);
}

std::string KRVHelper::getFullTimeMsStrBy(int64_t millisecondsSince1970) {
  const int64_t ms = millisecondsSince1970;
  // For -1 this gives second -1, and the call below gets 999 ms. Plain division would give second
  // 0 and a negative millisecond part.
  const int64_t whole = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;  // rounded down, also before 1970
  struct tm t {};
  time_t seconds = static_cast<time_t>(whole);
  ::localtime_r(&seconds, &t);
  return formatFullTimeMs(t, static_cast<int>(ms - whole * 1000), t.tm_gmtoff);
}

std::string KRVHelper::getFullTimeStrBy(double secondsSince1970) {
  time_t seconds = static_cast<time_t>(secondsSince1970);
  struct tm t {};
  ::localtime_r(&seconds, &t);
  char out[64];
  std::snprintf(out, sizeof out, "%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return out;
}

std::string KRVHelper::SHA1(const std::string& text) {
  // An empty text gives an empty result, not the digest of zero bytes; fileSHA1 does return that
  // digest for an empty file.
  if (text.empty()) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha1(), nullptr)) return std::string();
  return Hex(digest, n, false);
}

std::optional<std::string> KRVHelper::fileSHA1(const std::string& path) {
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // The unique_ptr frees the context on each return below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr)) return std::nullopt;
  unsigned char buffer[256];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
  // A read error must not pass for the end of the file, or the hash of its first part would be
  // returned as the whole file's.
  if (n < 0) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return Hex(digest, len, false);
}

bool KRVHelper::isDebuggerAttached() {
  // Asked once and kept: a debugger that attaches or leaves after the first call does not change
  // the answer. TracerPid is 0 when no process traces this one.
  static const bool attached = [] {
    std::optional<int64_t> tracer = FieldOf(ReadSmallFile("/proc/self/status"), "TracerPid:");
    return tracer.value_or(0) != 0;
  }();
  return attached;
}

std::string KRVHelper::componentInfos(const std::vector<std::pair<std::string, std::string>>& infos) {
  std::string out;
  // The last entry is followed by a space too: a=1 and b=2 give "[a,1] [b,2] ".
  for (const auto& [key, value] : infos) out += "[" + key + "," + value + "] ";
  return out;
}

pid_t KRVHelper::getProcessId() { return ::getpid(); }
pid_t KRVHelper::getParentProcessId() { return ::getppid(); }

std::string KRVHelper::getParentProcessName() {
  // The kernel keeps at most 15 characters of a name in comm, so a longer one arrives cut, with a
  // newline after it.
  std::string name = ReadSmallFile("/proc/" + std::to_string(::getppid()) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// ---- KRVDevice ----

KRVDevice& KRVDevice::currentDevice() {
  static KRVDevice* device = new KRVDevice;
  return *device;
}

std::string KRVDevice::systemVersionCode() {
  struct utsname u {};
  return ::uname(&u) == 0 ? u.release : "";
}

std::string KRVDevice::hardwareModel() { return orbion_platform::sysinfo::ModelName().value_or(""); }

std::string KRVDevice::cpuArch() {
  struct utsname u {};
  return ::uname(&u) == 0 ? u.machine : "";
}

std::string KRVDevice::fullSystemVersion() { return systemVersion() + " (" + systemVersionCode() + ")"; }

std::string KRVDevice::threePartVersion(const std::string& id) {
  int parts[3] = {0, 0, 0};
  // Parts that are missing stay 0 and leading zeros are lost: "22.04" becomes "22.4.0", and a text
  // without a number "0.0.0".
  std::sscanf(id.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string KRVDevice::systemVersion() { return threePartVersion(orbion_platform::sysinfo::OsVersion()); }

std::string KRVDevice::deviceName() {
  char name[256] = {0};
  // One byte less than the buffer is offered, because a name that is cut may come back without its
  // closing zero; the zeroed array supplies it.
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string KRVDevice::freeDiskSpace() {
  std::string documents = files::HomeFolder() + "/Documents";
  struct statvfs st {};
  // Documents may lie on another file system than the home folder, so its free space is asked for
  // first; the home folder answers when Documents cannot be examined.
  return StatvfsBytes(::statvfs(documents.c_str(), &st) == 0 ? documents : files::HomeFolder(), true);
}

std::string KRVDevice::totalDiskSpace() { return StatvfsBytes(files::HomeFolder(), false); }

std::string KRVDevice::freeMemeory() {
  std::optional<int64_t> kb = FieldOf(ReadSmallFile("/proc/meminfo"), "MemFree:");
  return kb ? std::to_string(*kb * 1024) : "";
}

std::string KRVDevice::totalMemeory() {
  std::optional<uint64_t> bytes = orbion_platform::sysinfo::MemoryBytes();
  return bytes ? std::to_string(*bytes) : "";
}

std::optional<std::string> KRVDevice::processMemoryInfoText(const std::string& stat, const std::string& statm,
                                                             double timestamp) {
  // The command name stands in parentheses and may itself hold blanks and ")": in "7 (a) b) S 1"
  // only the last ")" ends it. Counting words from the start of the line would go wrong.
  size_t close = stat.rfind(')');
  if (statm.empty() || close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(statm.c_str(), "%llu %llu", &size, &resident) != 2) return std::nullopt;
  // Fields after the command name: state(3) ... minflt(10) cminflt majflt(12) cmajflt utime(14) stime(15).
  std::istringstream in(stat.substr(close + 2));
  std::vector<unsigned long long> f;
  std::string word;
  // Thirteen words are fields 3 to 15. The state letter is no number and becomes 0, but it has to
  // take its place so that the later fields keep their positions.
  while (in >> word && f.size() < 13) {
    char* end = nullptr;
    f.push_back(std::strtoull(word.c_str(), &end, 10));
  }
  if (f.size() < 13) return std::nullopt;
  const unsigned long long page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  const unsigned long long ticks = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  // f[0] is field 3, so field 14 is f[11].
  auto num = [&](size_t field) { return f[field - 3]; };
  // Whole seconds only: 250 ticks at 100 per second give 2.
  unsigned long long minflt = num(10), majflt = num(12), utime = num(14) / ticks, stime = num(15) / ticks;
  char out[1024];
  // statm counts pages, hence the factor `page`. Page faults are the minor and major ones
  // together, page-ins the major ones alone, and the copy-on-write line is a fixed 0.
  std::snprintf(out, sizeof out,
                "\n                            timestamp : %.0f\n                resident memory bytes : %llu\n"
                "                 virtual memory bytes : %llu\n                          page faults : %llu\n"
                "                             page-ins : %llu\n                 copy-on-write faults : %llu\n"
                "                    user time in task : %llu\n                  system time in task : %llu\n",
                timestamp, resident * page, size * page, minflt + majflt, majflt, 0ULL, utime, stime);
  return std::string(out);
}

std::optional<std::string> KRVDevice::getProcessMemoryInfo() {
  return processMemoryInfoText(ReadSmallFile("/proc/self/stat"), ReadSmallFile("/proc/self/statm"),
                               static_cast<double>(std::time(nullptr)));
}

std::optional<std::string> KRVDevice::hostMemoryUsageText(const std::string& meminfo, long pageSize) {
  std::optional<int64_t> total = FieldOf(meminfo, "MemTotal:");
  // Both values are divisors below, so zero or less ends here.
  if (!total || *total <= 0 || pageSize <= 0) return std::nullopt;
  // The kernel's counters in KiB; "wired" memory is what cannot be paged out.
  const double total_bytes = static_cast<double>(*total) * 1024;
  // A counter missing from the text is shown as 0 and does not fail the whole report.
  auto bytes = [&](const char* key) { return FieldOf(meminfo, key).value_or(0) * 1024; };
  const int64_t wired = bytes("Unevictable:"), active = bytes("Active:"), inactive = bytes("Inactive:"),
                free = bytes("MemFree:");
  // Percent of all memory: 2 GiB out of 8 GiB give 25.00.
  auto share = [&](int64_t part) { return static_cast<double>(part) * 100.0 / total_bytes; };
  char out[1024];
  std::snprintf(out, sizeof out,
                "Total =    %lld pages\nWired =    %lld bytes\nActive =   %lld bytes\nInactive = %lld bytes\n"
                "Free =     %lld bytes\nWired =    %0.2f %%\nActive =   %0.2f %%\nInactive = %0.2f %%\n"
                "Free =     %0.2f %%\n",
                static_cast<long long>(*total * 1024 / pageSize), static_cast<long long>(wired),
                static_cast<long long>(active), static_cast<long long>(inactive), static_cast<long long>(free),
                share(wired), share(active), share(inactive), share(free));
  return "Memory Usage:\n" + std::string(out) + "\n";
}

std::optional<std::string> KRVDevice::getHostMemoryUsage() {
  return hostMemoryUsageText(ReadSmallFile("/proc/meminfo"), ::sysconf(_SC_PAGESIZE));
}

std::optional<std::string> KRVDevice::threadInfoText(const std::string& name, const std::string& stat,
                                                     double uptimeSeconds) {
  // As in processMemoryInfoText, the last ")" ends the name, since a thread's name may hold one
  // itself.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  // From field 3 on: state(3) ... utime(14) stime(15) ... priority(18) ... starttime(22).
  std::istringstream in(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string word; in >> word && f.size() < 20;) f.push_back(word);
  // Twenty words reach from field 3 to field 22, the start time, which is the last one needed.
  if (f.size() < 20) return std::nullopt;
  const char state = f[0].empty() ? '?' : f[0][0];
  std::string run;
  switch (state) {
    case 'R': run = "RUNNING"; break;
    case 'T':
    case 't': run = "STOPPED"; break;
    case 'D': run = "UNINTERRUPTIBLE"; break;
    case 'Z':
    case 'X': run = "HALTED"; break;
    case 'I': run = "WAITING|IDLE"; break;
    default: run = "WAITING"; break;
  }
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  auto field = [&](size_t number) { return std::strtod(f[number - 3].c_str(), nullptr); };
  const double user = field(14) / ticks, system = field(15) / ticks;
  // The start time counts ticks since boot, so it can be set against the uptime. At 100 ticks per
  // second, a start of 5000 and an uptime of 150 s make 100 s alive; 10 s of processor time are
  // then 10.0 %.
  const double alive = uptimeSeconds - field(22) / ticks;
  // getThreadInfo reads the uptime before it walks the threads, so one started in between can have
  // an age of zero or less; its usage is given as 0.
  const double usage = alive > 0 ? (user + system) * 100.0 / alive : 0.0;
  char out[512];
  std::snprintf(out, sizeof out,
                "Thread name: %s\nRun state: %s\nPriority: %lld\nUser time: %.2f s\nSystem time: %.2f s\n"
                "CPU usage: %.1f %%",
                name.c_str(), run.c_str(), static_cast<long long>(field(18)), user, system, usage);
  return std::string(out);
}

std::optional<std::string> KRVDevice::getThreadInfo() {
  std::vector<std::string> blocks;
  const double uptime = systemUpTime();
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty walk and no exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string task = entry.path().string();
    std::string name = ReadSmallFile(task + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    // A thread may end during the walk; its stat file then reads as empty, no block comes back and
    // the thread is left out.
    if (std::optional<std::string> block = threadInfoText(name, ReadSmallFile(task + "/stat"), uptime)) {
      blocks.push_back(*block);
    }
  }
  if (blocks.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < blocks.size(); ++i) joined += (i ? "\n\n" : "") + blocks[i];
  return "Threads Info:\n" + joined + "\n";
}

// In /proc/stat this key has no colon; the number of seconds since 1970 follows after a blank.
std::optional<int64_t> KRVDevice::systemBootTime() { return FieldOf(ReadSmallFile("/proc/stat"), "btime"); }

double KRVDevice::systemUpTime() {
  double up = 0;
  // When the file cannot be read or parsed, `up` stays 0.
  std::sscanf(ReadSmallFile("/proc/uptime").c_str(), "%lf", &up);
  return up;
}

// Counts the processors now online, so the number can fall when some are switched off.
int KRVDevice::cpuCount() { return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)); }

std::string KRVDevice::languageList() {
  const char* language = std::getenv("LANGUAGE");
  // LANGUAGE may hold several languages in order of preference: "de:en" becomes "de,en". If it is
  // unset or empty, LANG alone serves, cut at its encoding: "de_DE.UTF-8" becomes "de_DE".
  if (language && *language) {
    std::string list = language;
    for (char& c : list) {
      if (c == ':') c = ',';
    }
    return list;
  }
  const char* lang = std::getenv("LANG");
  std::string l = lang ? lang : "";
  return l.substr(0, l.find('.'));
}

std::string KRVDevice::countryCode() {
  const char* lang = std::getenv("LANG");
  std::string l = lang ? lang : "";
  size_t underscore = l.find('_');
  if (underscore == std::string::npos) return "";
  std::string country = l.substr(underscore + 1, 2);
  // "en_US.UTF-8" gives "US"; "C" has no underscore and gives nothing. The cast is needed because
  // isupper is undefined for negative char values.
  return country.size() == 2 && std::isupper(static_cast<unsigned char>(country[0])) ? country : "";
}

std::string KRVDevice::dateText(int64_t secondsSince1970) {
  time_t seconds = static_cast<time_t>(secondsSince1970);
  struct tm t {};
  ::gmtime_r(&seconds, &t);
  char out[64];
  // The "+0000" is fixed text, true only because the time was split with gmtime_r. In UTC the text
  // of a given second does not depend on the time zone.
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S +0000", &t);
  return out;
}

std::string KRVDevice::timeZoneName() {
  const char* tz = std::getenv("TZ");
  // POSIX allows a leading colon in TZ: ":Europe/Berlin" gives "Europe/Berlin".
  if (tz != nullptr && *tz != '\0') return *tz == ':' ? std::string(tz + 1) : std::string(tz);
  std::string name = ReadSmallFile("/etc/timezone");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  if (!name.empty()) return name;
  std::error_code error;
  // Where /etc/timezone gives no name, the link's target does: "/usr/share/zoneinfo/Europe/Berlin"
  // gives "Europe/Berlin". If localtime is no link, the target is empty and so is the result.
  const std::string target = std::filesystem::read_symlink("/etc/localtime", error).string();
  const size_t at = target.find("zoneinfo/");
  // 9 is the length of "zoneinfo/".
  return at == std::string::npos ? std::string() : target.substr(at + 9);
}

std::string KRVDevice::localeIdentifier() {
  std::string locale;
  // The order is the one the C library uses for messages: LC_ALL overrides the other two and LANG
  // is the fallback. A variable that is set but empty counts as unset.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // Cuts the encoding and the modifier: "de_DE.UTF-8@euro" becomes "de_DE". Without either, the
  // whole text stays.
  return locale.substr(0, locale.find_first_of(".@"));
}

std::string KRVDevice::fingerPrintText(const std::vector<std::string>& facts) {
  std::string text;
  // An empty fact keeps its comma, so the others keep their places: "a", "" and "c" give "a,,c".
  for (size_t i = 0; i < facts.size(); ++i) text += (i ? "," : "") + facts[i];
  return text;
}

std::string KRVDevice::fingerPrintOf(const std::string& text) {
  std::string sha = KRVHelper::SHA1(text);
  for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "v1_" + sha;
}

std::string KRVDevice::hardwareFingerPrint() {
  KRVDevice& d = currentDevice();
  std::optional<int64_t> boot = systemBootTime();
  // The order of the facts is part of the fingerprint, so moving, adding or dropping one changes
  // it. The boot time, languages, time zone and locale are in the list, so the result also differs
  // after a restart or a change of these settings.
  return fingerPrintOf(fingerPrintText({d.systemVersionCode(), d.hardwareModel(), systemVersion(), totalDiskSpace(),
                                        totalMemeory(), d.isJailbroken() ? "1" : "0",
                                        boot ? dateText(*boot) : std::string(), languageList(), timeZoneName(),
                                        localeIdentifier()}));
}

std::optional<std::string> KRVDevice::deviceIDFromKeychain() {
  return KRVKeychainUtils::getPasswordForUsername("qsv.openuuid", "qsv.service", nullptr);
}

std::optional<std::string> KRVDevice::vDIDFromKeychain() {
  return KRVKeychainUtils::getPasswordForUsername("qsv.vdid", "brinmoor.mobhub.analytics", nullptr);
}

std::string KRVDevice::generateDeviceID() {
  std::string vendor = idfv();
  // Without a vendor id each call makes a new random one, so the caller has to store the result;
  // deviceIdentifier does so through storedTextOrStore.
  return vendor.empty() ? KRVHelper::generateUUID() : vendor;
}

// ---- KRVBundle ----

namespace {

// Filled by FindMainImage; a text stays empty when its part of the program is not found.
struct MainImage {
  std::string uuid, base;
};

int FindMainImage(struct dl_phdr_info* info, size_t, void* data) {
  // The first object is the main program.
  auto* out = static_cast<MainImage*>(data);
  ElfW(Addr) header = 0;
  bool have_header = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && !have_header) {
      // The address in memory of the file's first byte: the load offset plus the segment's
      // address, less its place in the file. With 0x5000, 0x1000 and 0x1000 this is 0x5000. The
      // first loadable segment is enough, so later ones are passed over.
      header = info->dlpi_addr + ph.p_vaddr - ph.p_offset;
      have_header = true;
    }
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    const uint8_t* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      // Name and content are padded to multiples of 4: a length of 5 takes 8 bytes, one of 4 stays
      // 4.
      size_t name = (note->n_namesz + 3) & ~size_t{3};
      size_t desc = (note->n_descsz + 3) & ~size_t{3};
      const uint8_t* name_at = p + sizeof(ElfW(Nhdr));
      // The lengths come from the note itself; one that runs past the segment ends the walk before
      // anything beyond it is read.
      if (name_at + name + desc > end) break;
      // The length of 4 counts the zero after "GNU". The name has to be compared as well, since
      // note types have a meaning only under their owner's name.
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name_at, "GNU", 4) == 0) {
        // The id begins after the padded name but is passed with its unpadded length, so padding
        // does not get into the UUID.
        out->uuid = KRVBundle::uuidFromBuildId(name_at + name, note->n_descsz);
      }
      p = name_at + name + desc;
    }
  }
  if (have_header) {
    char text[32];
    // The width includes the "0x": on 64 bits, 0x400000 is written as "0x0000000000400000", with
    // 16 digits; on 32 bits there are 8.
    std::snprintf(text, sizeof text, sizeof(void*) == 8 ? "%#018llx" : "%#010llx",
                  static_cast<unsigned long long>(header));
    out->base = text;
  }
  // A value other than 0 ends dl_iterate_phdr after this first object.
  return 1;  // the main program only
}

// The ".app" folder of this program; empty outside a bundle.
std::string MainBundlePath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  // readlink writes no closing zero; the byte held back in the call above leaves room for it.
  path[n] = '\0';
  return orbion_platform::BundlePathOfExecutable(path);
}

// Never destroyed: reports read it on their threads until the process ends.
std::map<std::string, std::string>& InfoPlist() {
  static auto* info = new std::map<std::string, std::string>([] {
    std::string bundle = MainBundlePath();
    return bundle.empty() ? std::map<std::string, std::string>() : orbion_platform::ReadInfoPlistStrings(bundle);
  }());
  return *info;
}

}  // namespace

std::string KRVBundle::uuidFromBuildId(const uint8_t* id, size_t size) {
  if (size == 0) return std::string();
  uint8_t bytes[16] = {0};
  // A build id of 20 bytes is cut to its first 16 and a shorter one is filled up with zeros, so
  // any id gives 32 upper-case digits.
  std::memcpy(bytes, id, size < 16 ? size : 16);
  return Hex(bytes, 16, true);
}

KRVBundle::KRVBundle() {
  MainImage image;
  // The walk is over when this call returns, so the callback may write to a local object.
  dl_iterate_phdr(FindMainImage, &image);
  executableUUID_ = image.uuid;
  executableBaseAddress_ = image.base;
  executableArch_ = KRVDevice::currentDevice().cpuArch();
}

KRVBundle& KRVBundle::currentBundle() {
  static KRVBundle* bundle = new KRVBundle;
  return *bundle;
}

std::string KRVBundle::info(const char* key) {
  auto& plist = InfoPlist();
  auto it = plist.find(key);
  // A missing key and an empty value look the same to the caller.
  return it == plist.end() ? std::string() : it->second;
}

std::string KRVBundle::bundleIdentifier() { return info("CFBundleIdentifier"); }
std::string KRVBundle::bundleVer() { return info("CFBundleShortVersionString"); }
std::string KRVBundle::bundleBuild() { return info("CFBundleVersion"); }
// glibc's name for the running program: the part of argv[0] after its last slash.
std::string KRVBundle::processName() { return program_invocation_short_name; }
std::string KRVBundle::applicatiionName() { return info("CFBundleDisplayName"); }
std::string KRVBundle::ciUUID() { return info("com.brinmoor.kiln.uuid"); }
std::string KRVBundle::bundleName() { return info("CFBundleName"); }
std::string KRVBundle::bundleExecutable() { return info("CFBundleExecutable"); }

const orbion_platform::plist::Value::Dictionary& KRVBundle::infoDictionary() {
  using orbion_platform::plist::Value;
  // Never destroyed, like the texts above.
  static const auto* dictionary = new Value::Dictionary([] {
    std::string bundle = MainBundlePath();
    if (bundle.empty()) return Value::Dictionary();
    std::optional<Value> read = orbion_platform::plist::ReadFile(bundle + "/Contents/Info.plist");
    // A file that cannot be read, or whose top value is no dictionary, gives an empty dictionary,
    // so lookups simply find nothing.
    return read && read->AsDictionary() ? *read->AsDictionary() : Value::Dictionary();
  }());
  return *dictionary;
}

std::optional<orbion_platform::plist::Value> KRVBundle::objectValueFromInfoPlist(const std::string& key) {
  const orbion_platform::plist::Value::Dictionary& info = infoDictionary();
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  return it->second;
}

std::string KRVBundle::fullVersionOf(const std::string& customized, const std::string& shortVersion,
                                     const std::string& build) {
  // A customized version replaces the others whole. Otherwise "1.2" and "34" give "1.2.34", one
  // alone stands by itself, and with neither the result is empty.
  if (!customized.empty()) return customized;
  if (!shortVersion.empty() && !build.empty()) return shortVersion + "." + build;
  return shortVersion.empty() ? build : shortVersion;
}

// customizedVersion locks mutex_, which is not recursive, so this must not be called with the lock
// held; isVersionChanged therefore builds its version text before it locks.
std::string KRVBundle::fullBundleVersion() { return fullVersionOf(customizedVersion(), bundleVer(), bundleBuild()); }

std::string KRVBundle::customizedVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return customizedVersion_;
}

std::string KRVBundle::customizedChannel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return customizedChannel_;
}

void KRVBundle::setCustomizedVersion(const std::string& version) {
  // Has to be set before isVersionChanged first runs to count at start: versionChangedAtStart
  // keeps that first answer.
  std::lock_guard<std::mutex> lock(mutex_);
  customizedVersion_ = version;
}

void KRVBundle::setCustomizedChannel(const std::string& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  customizedChannel_ = channel;
}

}  // namespace kravik
