/*
 * Counts the open start windows under one mutex and switches sync deferral for the user defaults
 * and the data manager together, on with the first window and off with the last.
 */
#include "krv_start_syncs.h"

#include <mutex>

#include "kravik/krv_data_manager.h"
#include "kravik/krv_worker_pool.h"
#include "krv_standard_defaults.h"
#include "user_defaults.h"

namespace kravik {

namespace {

std::mutex g_window_mutex;
int g_open_windows = 0;

void SetDeferred(bool deferred) {
  if (orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults()) defaults->SetSyncDeferred(deferred);
  KRVDataManager::sharedManager().setSyncDeferred(deferred);
}

}  // namespace

void KRVDeferSyncsDuringStart(std::chrono::milliseconds length) {
  {
    std::lock_guard<std::mutex> lock(g_window_mutex);
    // Windows of 5 s opened at 0 s and 3 s take the count to 2; syncs resume at 8 s.
    if (g_open_windows++ == 0) SetDeferred(true);
  }
  // The syncs that end a window are work, not a timer's quick step.
  KRVWorkerPool::shared().after(length, [] {
    KRVWorkerPool::shared().submit([] {
      std::lock_guard<std::mutex> lock(g_window_mutex);
      if (--g_open_windows == 0) SetDeferred(false);
    });
  });
}

}  // namespace kravik
