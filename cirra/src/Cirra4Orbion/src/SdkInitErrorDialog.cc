// Until the dialog library is part of the program the dialog is not shown:
// its outcome is what the program relies on, so it is played at once.

#include "SdkInitErrorDialog.h"

#include "CREventCenter.h"
#include "CRLog.h"

namespace cirra4orbion {

void ShowSdkInitError(int32_t errorCode, int32_t subCode, int32_t module, std::function<void()> handler) {
  CR_LOG_WARN("sdk init error dialog: module %d, errorCode %d, subCode %d", module, errorCode, subCode);
  if (subCode == 22001 || subCode == 22003) {
    CREventCenter::sharedInstance().postEventName(CIRRA_EVENT_GAME_SESSION_ERROR, nullptr);
    return;
  }
  if (handler) handler();
}

}  // namespace cirra4orbion
