#include "CRDeviceInfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "bluetooth.h"
#include "sysinfo.h"
#include "wifi.h"

namespace {

// The platform expert device of the desktop is the machine's DMI record.
constexpr const char* kModelFile = "sys/devices/virtual/dmi/id/product_name";
constexpr const char* kSerialFile = "sys/devices/virtual/dmi/id/product_serial";

std::optional<std::string> ReadWhole(const std::string& root, const char* rel) {
  std::string path = root.empty() || root.back() == '/' ? root + rel : root + "/" + rel;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

struct CRDeviceInfo::Pimpl {
  std::string root;
  std::string system_version;
  mutable std::mutex mutex;
  std::string serial_number;
  std::string model_identifier;
  std::pair<double, double> screen_resolution{0, 0};
};

CRDeviceInfo& CRDeviceInfo::currentDeviceInfo() {
  static CRDeviceInfo* instance = new CRDeviceInfo();
  return *instance;
}

CRDeviceInfo::CRDeviceInfo(const std::string& root) : pimpl_(std::make_unique<Pimpl>()) {
  pimpl_->root = root;
  struct utsname u;
  std::string build = uname(&u) == 0 ? u.release : "";
  pimpl_->system_version =
      "macOS Version " + orbion_platform::sysinfo::OsVersion(root) + " (Build " + build + ")";
}

CRDeviceInfo::~CRDeviceInfo() = default;

const std::vector<std::array<int32_t, 2>>& CRDeviceInfo::supportFrameArray() const {
  static const std::vector<std::array<int32_t, 2>> sizes = {{1920, 1080}, {1360, 768}, {1280, 720}, {800, 480}};
  return sizes;
}

std::string CRDeviceInfo::modelIdentifier() { return StoredOrRead(&Pimpl::model_identifier); }

std::string CRDeviceInfo::serialNumber() { return StoredOrRead(&Pimpl::serial_number); }

std::string CRDeviceInfo::StoredOrRead(std::string Pimpl::*value) {
  {
    std::lock_guard<std::mutex> lock(pimpl_->mutex);
    if (!((*pimpl_).*value).empty()) return (*pimpl_).*value;
  }
  getPlatformExpertDevice();
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  return (*pimpl_).*value;
}

void CRDeviceInfo::getPlatformExpertDevice() {
  auto serial = ReadWhole(pimpl_->root, kSerialFile);
  auto model = ReadWhole(pimpl_->root, kModelFile);
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  // A missing property leaves the stored value as it was.
  if (serial) pimpl_->serial_number = TrimEnd(*serial);
  if (model) pimpl_->model_identifier = ModelIdentifierFromBytes(*model);
}

bool CRDeviceInfo::locationServicesEnabled() const { return false; }

int64_t CRDeviceInfo::wifiChannelBand() const {
  auto channel = orbion_platform::wifi::CurrentChannel();
  return channel ? channel->band : 0;
}

int64_t CRDeviceInfo::netWorkType() const { return orbion_platform::wifi::CurrentChannel() ? 2 : 1; }

int32_t CRDeviceInfo::bluetoothPowerState() const {
  return orbion_platform::bluetooth::DefaultControllerPowerState();
}

std::string CRDeviceInfo::systemVerison() const { return pimpl_->system_version; }

std::string CRDeviceInfo::networkType() const { return {}; }

std::pair<double, double> CRDeviceInfo::screenResolution() const {
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  return pimpl_->screen_resolution;
}

void CRDeviceInfo::setScreenResolution(double width, double height) {
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  pimpl_->screen_resolution = {width, height};
}

std::string CRDeviceInfo::ModelIdentifierFromBytes(const std::string& bytes) { return TrimEnd(bytes); }
