#pragma once

// An event built by our code on one thread and read on another passes
// through Qt's event queue, ordered by Qt's own lock. The distribution's Qt
// is not built for ThreadSanitizer, which cannot see that lock: the poster
// marks the event published once it is built, and our code on the
// receiving thread marks it taken before it reads it. Under
// ThreadSanitizer these are the release and acquire Qt's lock gives; in
// other builds they are nothing.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#if defined(ORBION_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace orbion_platform {

// Posts `event` (built by the caller, owned by Qt from here) to `receiver`.
inline void PostHandedOver(QObject* receiver, QEvent* event) {
#if defined(ORBION_THREAD_SANITIZER)
  __tsan_release(event);
#endif
  QCoreApplication::postEvent(receiver, event);
}

// Before the first read of an event that may come from another thread.
// Events nobody marked published pass unchanged.
inline void TakeHandedOver(const QEvent* event) {
#if defined(ORBION_THREAD_SANITIZER)
  __tsan_acquire(const_cast<QEvent*>(event));
#else
  (void)event;
#endif
}

}  // namespace orbion_platform
