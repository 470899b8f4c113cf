/*
 * Supplies the block report's own answers to the upload job: its storage type, whether it may be
 * sent, and what is logged or passed on after storing and reporting.
 */
#include "kravik/krv_block_logic.h"

#include "kravik/krv_console_store.h"
#include "kravik/krv_data_manager.h"

namespace kravik {

int64_t KRVBlockLogic::persistType() const { return KRVPersistenceBlock; }

bool KRVBlockLogic::shouldUpload() const {
  // A job holding a crash model is not uploaded.
  if (crashModel()) {
    KRVDebugPrint("[Kravik][Info] shouldUpload false");
    return false;
  }
  return true;
}

void KRVBlockLogic::persistentSuccessed(bool success) {
  if (success) {
    KRVDebugPrint("[Kravik][Info] Persistent block info successed");
  } else {
    KRVPrint("[Kravik][Error] Persistent block info failed");
  }
  // Passed on after success and failure alike.
  tellPersistCompletion(success);
}

void KRVBlockLogic::reportSuccessed(bool success) {
  if (success) {
    KRVDebugPrint("[Kravik][Info] Report block info successed");
  } else {
    KRVPrint("[Kravik][Error] Report block info failed");
  }
}

}  // namespace kravik
