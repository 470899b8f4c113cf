/*
 * Builds a widget's content through a named loader kept in a process-wide table under a mutex. A
 * loader has to be registered before setupXibView asks for its name; the view then adopts what the
 * loader returns, takes the last widget in the list as content and pins it to its edges. An
 * unknown name, or a list without a widget, is logged and ends the setup before
 * viewDidInstantiate.
 */
#include "CRXibView.h"

#include <QMap>
#include <QVBoxLayout>

#include <mutex>

#include "CRLog.h"

namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

QMap<QString, CRXibView::Loader>& Registry() {
  static QMap<QString, CRXibView::Loader> registry;
  return registry;
}

}  // namespace

void CRXibView::registerInterfaceFile(const QString& name, Loader loader) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().insert(name, std::move(loader));
}

std::optional<QList<QObject*>> CRXibView::loadInterfaceFile(const QString& name, QWidget* owner) {
  // Copied out under the lock and run after it is released: the mutex is not recursive, so a
  // loader that registers or loads another file would otherwise deadlock.
  Loader loader;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().constFind(name);
    if (it == Registry().constEnd() || !*it) return std::nullopt;
    loader = *it;
  }
  return loader(owner);
}

CRXibView::CRXibView(const QString& interfaceName, QWidget* parent) : QWidget(parent), _interfaceName(interfaceName) {}

void CRXibView::setupXibView() {
  const QString name = queryInstanceType();
  const std::optional<QList<QObject*>> objects = loadInterfaceFile(name, this);
  if (!objects) {
    CR_LOG_INFO("Failed to load UI resource:%s from xib file", name.toUtf8().constData());
    return;
  }
  _contentView = nullptr;
  for (QObject* object : *objects) {
    if (auto* view = qobject_cast<QWidget*>(object)) _contentView = view;
  }
  // Objects of the file that are not the content belong to the view all
  // the same, so nothing of the file is left without an owner.
  for (QObject* object : *objects) {
    if (auto* view = qobject_cast<QWidget*>(object)) {
      if (view->parentWidget() == nullptr) view->setParent(this);
      if (view != _contentView) view->hide();
    } else if (object->parent() == nullptr) {
      object->setParent(this);
    }
  }
  if (_contentView == nullptr) {
    CR_LOG_INFO("No NSView object found found in the xib file:%s.xib", name.toUtf8().constData());
    return;
  }
  if (_contentView->parentWidget() != this) _contentView->setParent(this);
  // A widget takes a new layout only once the old one is gone.
  delete layout();
  auto* pin = new QVBoxLayout(this);
  pin->setContentsMargins(0, 0, 0, 0);
  pin->setSpacing(0);
  pin->addWidget(_contentView);
  _contentView->show();
  viewDidInstantiate();
}
