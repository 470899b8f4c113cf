#pragma once

// The main loop's activities in a Qt program, from the main thread's event
// dispatcher: awake is "woken up" (after waiting), about-to-block is "about
// to block" (before waiting). The observer runs on the main thread inside
// the dispatcher's signal.

#include <memory>

#include <QMetaObject>

#include "kravik/krv_host.h"
#include "kravik/krv_loop_activity_feed.h"

class QCoreApplication;

namespace kravik {

class KRVQtMainLoopActivity final : public KRVMainLoopActivitySource {
 public:
  // On the application's thread, once its event dispatcher exists (inside
  // or after QCoreApplication's construction).
  explicit KRVQtMainLoopActivity(QCoreApplication* application);
  ~KRVQtMainLoopActivity() override;
  KRVQtMainLoopActivity(const KRVQtMainLoopActivity&) = delete;
  KRVQtMainLoopActivity& operator=(const KRVQtMainLoopActivity&) = delete;

  // Any thread. Waits for a call of the replaced observer in progress.
  void setObserver(Observer observer) override;

 private:
  std::shared_ptr<KRVLoopActivityFeed> feed_ = std::make_shared<KRVLoopActivityFeed>();
  QMetaObject::Connection awake_;
  QMetaObject::Connection about_to_block_;
};

}  // namespace kravik
