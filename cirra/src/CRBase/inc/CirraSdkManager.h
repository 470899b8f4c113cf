#pragma once

// Owns the process's one cloud-gaming SDK object: decides its environment
// type from the SDK configuration file, keeps it told of the network type,
// forwards the accepted records of CRLog into its log, and creates and
// releases it.
//
// Threads: the network monitor's thread and every logging thread reach the
// SDK object while the main thread may replace or release it. The object is
// handed out under a lock as a reference of the caller's own, so it lives
// until the last caller's call has returned; a record logged while a record
// is being forwarded (on the same thread) is not forwarded again.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CRNetworkCheck.h"
#include "CirraSDKInterface.h"

class CirraSdkManager : public CRNetworkCheckDelegate {
 public:
  static CirraSdkManager& sharedInstance();

  void initializeSDK(std::shared_ptr<CGInitResultListener> listener);
  // Creates a new SDK object (a previous one is uninitialised and
  // released first), tells it the network type and the gamepad choice,
  // and installs the log forwarding.
  void initializeSDK(std::shared_ptr<CGInitResultListener> listener, const std::optional<std::string>& userId,
                     const std::optional<std::string>& openId, bool useContoller);
  // The current SDK object, or null; the caller's own reference.
  std::shared_ptr<CirraSDKInterface> sdkInstance() const;
  // Uninitialises and drops the SDK object (nothing without one).
  void uninitializeSDK();
  void interfaceTypeDidChange(int64_t type) override;

  std::optional<std::string> userId() const;
  void setUserId(const std::optional<std::string>& userId);
  std::string sdkVersion() const;
  int32_t envType() const { return _envType; }

  // The SDK log level of a CRLog level: 1, 32, 2, 4, 8, 16 for 0..5, else 0.
  static int32_t SdkLogLevel(int64_t crlog_level);
  // 0 when the file's "setting" / "region" is exactly "PRE", else 1.
  static int32_t EnvTypeOfConfigFile(const std::string& path);

  CirraSdkManager();

 private:
  void ForwardLog(int32_t level, const std::string& message);

  mutable std::mutex mutex_;
  std::shared_ptr<CirraSDKInterface> _sdk;  // under mutex_
  std::optional<std::string> _userId;       // under mutex_
  int32_t _envType = 1;
};
