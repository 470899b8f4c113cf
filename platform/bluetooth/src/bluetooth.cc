/*
 * Asks BlueZ for all its objects in one D-Bus call, unpacks them as object path to interface to
 * properties, and lets the first adapter decide; a failed call reads as off.
 */
#include "bluetooth.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QVariantMap>

using BluezInterfaces = QMap<QString, QVariantMap>;
using BluezObjects = QMap<QDBusObjectPath, BluezInterfaces>;
Q_DECLARE_METATYPE(BluezInterfaces)
Q_DECLARE_METATYPE(BluezObjects)

namespace orbion_platform::bluetooth {

int32_t DefaultControllerPowerState() {
  // The static initializer runs once, on the first call, even when threads race.
  static const bool registered = [] {
    qDBusRegisterMetaType<BluezInterfaces>();
    qDBusRegisterMetaType<BluezObjects>();
    return true;
  }();
  (void)registered;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return kPowerOff;
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
  // Blocks the calling thread for up to 2000 ms.
  QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return kPowerOff;
  const auto objects = qdbus_cast<BluezObjects>(reply.arguments().first());
  // QMap iterates in key order, so a path ending in hci0 comes before hci1.
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    auto adapter = it.value().find("org.bluez.Adapter1");
    if (adapter == it.value().end()) continue;
    // A missing property yields an invalid QVariant, which toBool reads as false.
    return adapter.value().value("Powered").toBool() ? kPowerOn : kPowerOff;
  }
  return kPowerOff;
}

}  // namespace orbion_platform::bluetooth
