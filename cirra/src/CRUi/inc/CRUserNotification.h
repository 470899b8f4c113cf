#pragma once

// One toast's content and outcome: what CRUserNotificationCenter shows. The
// center tells toasts apart by the very object (a shared pointer), not by
// equal content. Main thread only.

#include <QString>

#include <functional>

class CRUserNotification {
 public:
  // 0: the toast's body was clicked; 1: the action button; 2: the other
  // button; 3: the keep time ran out.
  using ActionHandler = std::function<void(int code)>;

  QString title;
  QString subtitle;
  QString informativeText;  // kept, not shown
  // Rich text (Qt's HTML subset); shown instead of `subtitle` when not empty.
  QString subAttributedTitle;
  QString actionButtonTitle;
  QString otherButtonTitle;
  bool hasActionButton = false;  // shows the button row
  ActionHandler actionHandler;
  // Seconds; 0 or less: the toast stays until closed.
  double keepTime = 0;
  // Kept by the toast: true while it shows.
  bool visible = false;
};
