#include "utils.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>

#include "bundle_info.h"
#include "hash_lib.h"
#include "hex_digits.h"
#include "home_folder.h"
#include "kept_file.h"
#include "log_utils.h"
#include "serial_queue.h"
#include "sysinfo.h"
#include "workspace.h"

namespace common {
namespace {

constexpr size_t kExecutablePathBuffer = 512;


std::string ReadExecutablePath() {
  char buf[kExecutablePathBuffer] = {0};
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  // A path that fills the buffer may have been cut: treat it as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

}  // namespace

std::string FormatMemorySize(uint64_t bytes) {
  const float size = static_cast<float>(bytes);
  char text[64];
  if (bytes >= (uint64_t{1} << 40)) {
    std::snprintf(text, sizeof(text), "%.0f Tb", static_cast<double>(size / static_cast<float>(uint64_t{1} << 40)));
  } else if (bytes >= (uint64_t{1} << 30)) {
    std::snprintf(text, sizeof(text), "%.0f Gb", static_cast<double>(size / static_cast<float>(uint64_t{1} << 30)));
  } else {
    std::snprintf(text, sizeof(text), "%.0f Mb", static_cast<double>(size / static_cast<float>(uint64_t{1} << 20)));
  }
  return text;
}

std::string FormatModelIdentifier(std::string model) {
  for (char& c : model) {
    if (c == ',') c = '-';
  }
  return model;
}

std::string ExecutableFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

MacOsHardWareInfo CollectHardwareInfo(const std::string& root) {
  namespace si = orbion_platform::sysinfo;
  MacOsHardWareInfo info;
  info.os_version = si::OsVersion(root);
  auto memory = si::MemoryBytes(root);
  info.memory_size = memory ? FormatMemorySize(*memory) : "GetARMFailed";
  info.cpu_brand = si::CpuBrand(root).value_or("GetCPUFailed");
  info.graphics = si::GraphicsChipset(root).value_or("GetGraphicsFailed");
  auto model = si::ModelName(root);
  info.model = (model && !model->empty()) ? FormatModelIdentifier(*model) : "GetModelNameFailed";
  return info;
}

class Utils::Pimpl {
 public:
  Pimpl() {
    std::string bundle = orbion_platform::BundlePathOfExecutable(ReadExecutablePath());
    if (!bundle.empty()) {
      auto values = orbion_platform::ReadInfoPlistStrings(bundle);
      bundle_version = values["CFBundleVersion"];
      short_version = values["CFBundleShortVersionString"];
    }
  }

  void Post(std::function<void(orbion_platform::ChildReaper&)> task) {
    std::lock_guard<std::mutex> lock(launch_mutex_);
    if (!queue_) {
      reaper_ = std::make_unique<orbion_platform::ChildReaper>();
      queue_ = std::make_unique<SerialQueue>();
    }
    orbion_platform::ChildReaper* reaper = reaper_.get();
    queue_->Post([task = std::move(task), reaper] { task(*reaper); });
  }

  ~Pimpl() {
    // The queue runs what is still queued (it may hand children to the
    // reaper), so it goes first.
    queue_.reset();
    reaper_.reset();
  }

  std::string bundle_version;
  std::string short_version;

 private:
  std::mutex launch_mutex_;
  std::unique_ptr<orbion_platform::ChildReaper> reaper_;
  std::unique_ptr<SerialQueue> queue_;
};

Utils::Utils() : pimpl_(std::make_shared<Pimpl>()) {}
Utils::~Utils() = default;

bool Utils::LaunchApp(const std::string& path, const std::vector<std::string>& args, AppExitCallback on_exit) {
  if (!pimpl_ || path.empty()) return false;
  // The start runs on the queue, behind any terminate request queued before
  // it; its outcome comes back here. The queue runs every task it was
  // given, also while it is being destroyed, so the outcome always comes.
  auto started = std::make_shared<std::promise<bool>>();
  std::future<bool> outcome = started->get_future();
  pimpl_->Post([path, args, on_exit = std::move(on_exit), started](orbion_platform::ChildReaper& reaper) {
    std::string error;
    pid_t pid = orbion_platform::SpawnProcess(path, args, &error);
    if (pid < 0) {
      // Into the client's own log, not the system log: the log package
      // that goes with a player's feedback holds the client's log folder,
      // so the line reaches whoever reads why a game did not start; a
      // system log line would stay on the machine (and Linux has no one
      // system log every installation keeps).
      const std::string reason = path + ": " + error;
      LOG_ERROR("LaunchApp error with {}", reason);
      started->set_value(false);
      return;
    }
    LOG_TRACE("[Utils::Pimpl]LaunchApp, started {} as pid {}", path, pid);
    bool watched = reaper.Watch(pid, [on_exit](pid_t child, int status) {
      LOG_TRACE("[Utils::Pimpl]LaunchApp, pid {} ended, wait status {}", child, status);
      if (on_exit) on_exit(child, status);
    });
    if (!watched) LOG_ERROR("[Utils::Pimpl]LaunchApp, pid {} cannot be watched for its end", pid);
    started->set_value(true);
  });
  return outcome.get();
}

bool Utils::TerminateApp(const std::string& bundle_identifier) {
  if (!pimpl_ || bundle_identifier.empty()) return false;
  pimpl_->Post([bundle_identifier](orbion_platform::ChildReaper&) {
    for (pid_t pid : orbion_platform::FindRunningApplications(bundle_identifier)) {
      bool sent = orbion_platform::TerminateProcess(pid);
      LOG_TRACE("[Utils::Pimpl]TerminateApp, {} pid {} asked to terminate: {}", bundle_identifier, pid, sent);
    }
  });
  return true;
}

bool Utils::GetCurrentProPath(std::string* path) {
  if (!pimpl_ || path == nullptr) return false;
  *path = ReadExecutablePath();
  return !path->empty();
}

bool Utils::GetCurrentProDir(std::string* dir) {
  if (!pimpl_ || dir == nullptr) return false;
  std::string path = ReadExecutablePath();
  if (path.empty()) return false;
  *dir = ExecutableFolder(path);
  return !dir->empty();
}

std::string Utils::GetAppBundleVersionId() { return pimpl_ ? pimpl_->bundle_version : std::string(); }

std::string Utils::GetAppBundleVersionString() { return pimpl_ ? pimpl_->short_version : std::string(); }

std::string Utils::GetFullVersionString() {
  if (!pimpl_) return {};
  return pimpl_->short_version + "." + pimpl_->bundle_version;
}

bool Utils::GetMacOsInfo(MacOsHardWareInfo* info) {
  if (!pimpl_ || info == nullptr) return false;
  *info = CollectHardwareInfo("/");
  return true;
}

int64_t Utils::GetFileLength(const std::string& path) {
  if (!pimpl_ || path.empty()) return 0;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void Utils::BuildLogZipFile(const std::string& name) {
  if (!pimpl_) return;
  const std::string caches = HomeFolder() + "/Library/Caches/";
  // Made afresh: zip would add to an archive already there, and wait on a
  // FIFO standing at its name.
  if (std::optional<std::string> line = orbion_platform::MoveKeptFileAsideUnlessRegular(caches + name)) {
    LOG_ERROR("[Utils]BuildLogZipFile, {}", *line);
  }
  unlink((caches + name).c_str());
  std::string error;
  // Links are kept as links (-y): one to a device or to a file elsewhere
  // is never read into the package. zip leaves FIFOs out by itself.
  int status = orbion_platform::RunAndWait({"zip", "-q", "-r", "-y", caches + name,
                                            caches + "com.brinmoor.orbion.mac.Orbion.Client",
                                            caches + "com.brinmoor.orbion.mac.Orbion.Streamcore"},
                                           &error);
  if (status < 0) LOG_ERROR("[Utils]BuildLogZipFile, zip did not run: {}", error);
  // zip creates the package under the umask (readable by others); it holds
  // the user's logs, so it gets the mode of every file the client writes.
  chmod((caches + name).c_str(), 0600);
}

void Utils::RemoveFile(const std::string& path) {
  if (!pimpl_ || path.empty()) return;
  // The system call, not "rm -f" through a shell: no path is ever read as
  // shell text.
  unlink(path.c_str());
}

std::string Utils::HmacSha1(const std::string& key, const std::string& data) {
  if (!pimpl_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), digest, &length) == nullptr) {
    return {};
  }
  return hex::Encode(digest, length, false);
}

std::string Utils::AuthFormat(const std::string& text, bool encode_slash) {
  if (!pimpl_) return {};
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsUnreserved(c) || (c == '/' && !encode_slash)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      out.append(text, i, 3);
      i += 2;
    } else {
      out.push_back('%');
      out.push_back(hex::LowerDigit(c >> 4));
      out.push_back(hex::LowerDigit(c));
    }
  }
  return out;
}

std::string Utils::Sha1Str(const std::string& text) {
  if (!pimpl_) return {};
  return ZEN_LIB::sha1(text.data(), text.size());
}

unsigned char Utils::ToHex(unsigned char value) { return static_cast<unsigned char>(hex::UpperDigit(value)); }

std::string Utils::StringToHex(const char* data, int length) {
  if (!pimpl_ || data == nullptr || length <= 0) return {};
  return hex::Encode(reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(length), false);
}

std::string Utils::Encode16(const void* data, size_t length) {
  if (!pimpl_ || data == nullptr) return {};
  return hex::Encode(static_cast<const unsigned char*>(data), length, true);
}

std::string Utils::HexToString(const char* text) {
  if (!pimpl_ || text == nullptr) return {};
  std::string out;
  for (size_t i = 0; text[i] != '\0'; i += 2) {
    unsigned high = HexValue(text[i]);
    if (text[i + 1] == '\0') {
      out.push_back(static_cast<char>(high));
      break;
    }
    out.push_back(static_cast<char>((high * 16 + HexValue(text[i + 1])) & 0xFF));
  }
  return out;
}

std::string Utils::Str2Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace common
