#pragma once

// The reporter's main-thread executor in a Qt program: each task is a
// queued call on the application object, run by its event loop in the
// order posted. Tasks posted once the application object is gone are
// dropped (never run, only freed), and so are tasks still queued when it
// goes or when the executor goes.
//
// Each task travels in an event of its own that the main thread runs and
// frees, under a small lock at each hand-over, so that ThreadSanitizer
// (which cannot see Qt's own locks) sees every hand-over.

#include <functional>
#include <memory>

#include "kravik/krv_host.h"

class QCoreApplication;
class QThread;

namespace kravik {

struct KRVQtExecutorShared;

class KRVQtMainThreadExecutor final : public KRVMainThreadExecutor {
 public:
  // Bound to `application` (from any thread, while it exists).
  explicit KRVQtMainThreadExecutor(QCoreApplication* application);
  ~KRVQtMainThreadExecutor() override;
  KRVQtMainThreadExecutor(const KRVQtMainThreadExecutor&) = delete;
  KRVQtMainThreadExecutor& operator=(const KRVQtMainThreadExecutor&) = delete;

  // The process's one executor on the current application object, made on
  // first use while an application object exists; empty without one.
  static std::shared_ptr<KRVQtMainThreadExecutor> application();

  // Any thread.
  void post(std::function<void()> task) override;
  bool isMainThread() const override;
  // False once the application object is gone: posts are dropped.
  bool alive() const;

 private:
  std::shared_ptr<KRVQtExecutorShared> shared_;
  QThread* main_thread_;
};

}  // namespace kravik
