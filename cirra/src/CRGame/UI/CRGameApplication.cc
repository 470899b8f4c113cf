#include "UI/CRGameApplication.h"

#include <QKeyEvent>
#include <QWidget>

CRGameApplication::CRGameApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool CRGameApplication::notify(QObject* receiver, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* window = activeWindow();
    if ((key->modifiers() & Qt::MetaModifier) && window != nullptr && receiver != window) {
      QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                     static_cast<ushort>(key->count()));
      QApplication::notify(window, &copy);
    }
  }
  return QApplication::notify(receiver, event);
}

void CRGameApplication::terminate() { QCoreApplication::exit(0); }
