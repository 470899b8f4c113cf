#pragma once

// Posting the SDK's process-wide notifications (CirraSDKNotifications):
// the observers of `name` are called on the posting thread.

#include <string>

namespace cirrasdk_standin {

void PostNotification(const std::string& name);

}  // namespace cirrasdk_standin
