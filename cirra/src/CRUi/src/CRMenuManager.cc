/*
 * Keeps a pointer to the program's menu bar and inserts items into it or into one of its menus.
 * The QPointer turns null when the bar is destroyed, and registration then returns false.
 */
#include "CRMenuManager.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <algorithm>

namespace {

QPointer<QMenuBar> g_main_menu;

}  // namespace

void CRMenuManager::setMainMenu(QMenuBar* menu) { g_main_menu = menu; }

QMenuBar* CRMenuManager::mainMenu() { return g_main_menu.data(); }

// Negative positions count from the end. With 3 items, -1 gives 3 (append), -4 gives 0, -5 gives
// nothing, and 9 is cut to 3.
std::optional<int> CRMenuManager::InsertionIndex(int32_t position, int count) {
  int64_t p = position;
  if (p < 0) p += static_cast<int64_t>(count) + 1;
  // A position before the start would give a negative index.
  if (p < 0) return std::nullopt;
  return static_cast<int>(std::min<int64_t>(count, p));
}

bool CRMenuManager::registerMenuItem(QAction* item, int32_t position, const QString& parentTitle) {
  if (item == nullptr) return false;
  QMenuBar* bar = mainMenu();
  if (bar == nullptr) return false;
  QWidget* menu = bar;
  if (!parentTitle.isEmpty()) {
    menu = nullptr;
    for (QAction* action : bar->actions()) {
      if (action->menu() != nullptr && action->text() == parentTitle) {
        menu = action->menu();
        break;
      }
    }
    if (menu == nullptr) return false;
  }
  const QList<QAction*> items = menu->actions();
  const std::optional<int> index = InsertionIndex(position, static_cast<int>(items.size()));
  if (!index) return false;
  // A null "before" action makes insertAction append the item.
  QAction* before = *index < items.size() ? items[*index] : nullptr;
  menu->insertAction(before, item);
  return true;
}
