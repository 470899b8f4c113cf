#pragma once

// The reporter-side starter of the client: builds the reporter's
// configuration, starts it with the client's application id and is its
// delegate, handing every exception report on to the client's callback
// through common::KravikHelper.
//
// Threads: startMonitor on the main thread during start-up;
// attachmentForException on the reporter's job thread.

#include <optional>
#include <string>

#include "kravik/krv_config.h"

namespace common {

inline constexpr const char* kOrbionMacKravikAppId = "e8c27a0f94";

class KravikProcessor final : public kravik::KravikDelegate {
 public:
  static KravikProcessor& sharedInstance();

  void startMonitor(const std::string& version);
  void updateUserId(const std::string& userId);
  std::optional<std::string> attachmentForException(const kravik::KRVException* exception) override;

  // The configuration startMonitor starts the reporter with.
  kravik::KravikConfig monitorConfig();

 private:
  KravikProcessor() = default;
};

}  // namespace common
