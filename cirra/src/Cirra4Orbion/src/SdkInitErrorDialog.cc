#include "SdkInitErrorDialog.h"

#include "CRErrorCodeUtils.h"
#include "CRLog.h"

namespace cirra4orbion {

void ShowSdkInitError(int32_t errorCode, int32_t subCode, int32_t module, std::function<void()> handler) {
  CR_LOG_WARN("sdk init error dialog: module %d, errorCode %d, subCode %d", module, errorCode, subCode);
  // The program has no window of its own: the dialog floats. The
  // session-expired dialog posts its event instead of calling the handler.
  CRErrorCodeUtils::processErrorCode(
      errorCode, subCode, module, [] { return static_cast<QWidget*>(nullptr); },
      [handler = std::move(handler)](int64_t) {
        if (handler) handler();
      });
}

}  // namespace cirra4orbion
