#pragma once

// Facts about the machine: model identifier and serial number, Wi-Fi and
// Bluetooth state, a system version text for reports, and the video sizes
// the game window offers.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CRDeviceInfo {
 public:
  static CRDeviceInfo& currentDeviceInfo();
  // Reads the machine's files under `root` ("/" for the running system).
  explicit CRDeviceInfo(const std::string& root = "/");
  ~CRDeviceInfo();

  // [1920, 1080], [1360, 768], [1280, 720], [800, 480]
  const std::vector<std::array<int32_t, 2>>& supportFrameArray() const;
  // Read from the platform on first use; read again while it gives nothing.
  std::string modelIdentifier();
  std::string serialNumber();
  void getPlatformExpertDevice();
  // Linux has no location-services switch: always false.
  bool locationServicesEnabled() const;
  // The Wi-Fi channel's band code; 0 without a channel.
  int64_t wifiChannelBand() const;
  // 2 when the Wi-Fi interface has a channel, else 1.
  int64_t netWorkType() const;
  int32_t bluetoothPowerState() const;
  // "macOS Version <os version> (Build <kernel release>)"
  std::string systemVerison() const;
  // The empty text.
  std::string networkType() const;
  std::pair<double, double> screenResolution() const;
  void setScreenResolution(double width, double height);

  // The model text as the platform stores it, without the terminating
  // zero bytes and line end the stored form may carry.
  static std::string ModelIdentifierFromBytes(const std::string& bytes);

 private:
  struct Pimpl;
  // The stored text; read from the platform first while it is empty.
  std::string StoredOrRead(std::string Pimpl::*value);
  std::unique_ptr<Pimpl> pimpl_;
};
