#include "kravik/krv_qt_reporter.h"

#include <QCoreApplication>

#include "kravik/kravik.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_deployed_service.h"
#include "kravik/krv_module.h"
#include "kravik/krv_qt_event_timing.h"
#include "kravik/krv_qt_lifecycle.h"
#include "kravik/krv_qt_main_loop_activity.h"
#include "kravik/krv_qt_main_thread_executor.h"
#include "kravik/krv_qt_page_views.h"

namespace kravik {

void KRVQtStartReporter(const KRVQtReporterStart& start) {
  if (!KRVDeployedReporterOn()) {
    KRVPrint("[Kravik][Info] the reporter is switched off (ORBION_CRASH_REPORTER=off)");
    return;
  }
  QCoreApplication* application = QCoreApplication::instance();
  KRVUseDeployedService();
  KRVHost::setMainThreadExecutor(start.executor ? start.executor : KRVQtMainThreadExecutor::application());
  if (application != nullptr) {
    KRVHost::setMainLoopActivitySource(std::make_shared<KRVQtMainLoopActivity>(application));
    // Kept for the process, like the reporter it feeds; its connections end
    // with the application object.
    static KRVQtLifecycle* lifecycle = new KRVQtLifecycle(application);
    (void)lifecycle;
    // The freeze monitor's event timing; a child of the application, so it
    // goes with it.
    new KRVQtEventTiming(application);
    // Owned by the application object; sees every window's show event.
    application->installEventFilter(new KRVQtPageViews(application));
  } else {
    // Started too early: the reporter runs, but its main-thread work runs
    // on the calling thread and it sees no loop and no life-cycle.
    KRVPrint("[Kravik][Error] no Qt application object: the reporter starts without the main loop");
  }
  // A program's reporter sends its session summaries and keeps its page
  // history; in-process tests of the core leave these out.
  KRVRegisterSessionModules();
  KravikConfig config = start.config;
  Kravik::startWithAppId(start.appId, &config);
  Kravik::updateAppVersion(start.version);
}

}  // namespace kravik
