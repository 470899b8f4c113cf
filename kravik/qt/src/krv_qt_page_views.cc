/*
 * Records a page view each time a top-level window of a page type is shown, taking an empty name
 * to mean no page.
 */
#include "kravik/krv_qt_page_views.h"

#include <QEvent>
#include <QWidget>

#include "kravik/krv_orrery_tracker.h"
#include "qt_handover.h"

namespace kravik {

bool KRVQtIsPageWindowType(Qt::WindowType type) {
  // Compared whole, since Qt::Popup and Qt::ToolTip also contain the Qt::Window bit.
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

std::string KRVQtPageViews::pageNameOf(QObject* object) {
  // Null for a QWindow, which gets show events too.
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || !widget->isWindow() || !KRVQtIsPageWindowType(widget->windowType())) return std::string();
  return KRVOrreryPageName(widget->metaObject()->className(), widget->windowTitle().toStdString());
}

bool KRVQtPageViews::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the main thread passes here, those posted from others too.
  orbion_platform::TakeHandedOver(event);
  if (event->type() == QEvent::Show) {
    const std::string page = pageNameOf(watched);
    if (!page.empty()) KRVOrreryTracker::trackPageView(page);
  }
  // False lets the event go on to its receiver.
  return false;
}

}  // namespace kravik
