#pragma once

// Inserts menu items into the application's main menu or into one of its
// submenus. The program names its main menu bar once (setMainMenu); without
// one nothing is inserted.

#include <QString>

#include <cstdint>
#include <optional>

class QAction;
class QMenuBar;

class CRMenuManager {
 public:
  static void setMainMenu(QMenuBar* menu);
  static QMenuBar* mainMenu();

  // Inserts `item` into the main menu (empty `parentTitle`) or into the
  // submenu of the main-menu item titled `parentTitle`. A negative position
  // counts from the end (-1 appends); a position past the end appends.
  // False, inserting nothing, when there is no item, no such menu, or the
  // position lies before the start (below -(n + 1) for n items).
  static bool registerMenuItem(QAction* item, int32_t position, const QString& parentTitle);

  // Where an item goes in a menu of `count` items; none for a position
  // below -(count + 1).
  static std::optional<int> InsertionIndex(int32_t position, int count);
};
