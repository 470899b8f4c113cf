#pragma once

// Page views of a Qt program for page tracking: each window or dialog
// about to be shown (its show event) is reported by its class name and its
// title. Menus, tool tips, pop-ups and child widgets are parts of a page,
// not pages, and are left out.
//
// Main thread: an event filter on the application object; it only looks at
// show events and lets every event through.

#include <string>

#include <QObject>
#include <Qt>

namespace kravik {

// Whether a top-level widget of this window type is a page.
bool KRVQtIsPageWindowType(Qt::WindowType type);

class KRVQtPageViews : public QObject {
 public:
  explicit KRVQtPageViews(QObject* parent = nullptr) : QObject(parent) {}
  // The page name of `object` when its show event is a page view, else "".
  static std::string pageNameOf(QObject* object);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kravik
