#include "wifi.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QVariant>

namespace orbion_platform::wifi {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr int kCallTimeoutMs = 2000;
constexpr uint32_t kDeviceTypeWifi = 2;

// One property of an object of NetworkManager; invalid when it cannot be read.
QVariant Property(QDBusConnection& bus, const QString& path, const char* interface, const char* name) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, path, "org.freedesktop.DBus.Properties", "Get");
  call << QString(interface) << QString(name);
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant();
}

}  // namespace

int64_t BandOfFrequency(uint32_t mhz) {
  if (mhz >= 2400 && mhz < 2500) return kBand2GHz;
  if (mhz >= 4900 && mhz < 5925) return kBand5GHz;
  if (mhz >= 5925 && mhz <= 7125) return kBand6GHz;
  return kBandUnknown;
}

std::optional<Channel> CurrentChannel() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/freedesktop/NetworkManager",
                                                    "org.freedesktop.NetworkManager", "GetDevices");
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const auto devices = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
  for (const QDBusObjectPath& device : devices) {
    QVariant type = Property(bus, device.path(), "org.freedesktop.NetworkManager.Device", "DeviceType");
    if (type.toUInt() != kDeviceTypeWifi) continue;
    QVariant ap = Property(bus, device.path(), "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint");
    const QString ap_path = ap.value<QDBusObjectPath>().path();
    if (ap_path.isEmpty() || ap_path == "/") continue;
    QVariant frequency = Property(bus, ap_path, "org.freedesktop.NetworkManager.AccessPoint", "Frequency");
    if (!frequency.isValid()) continue;
    Channel channel;
    channel.frequency_mhz = frequency.toUInt();
    channel.band = BandOfFrequency(channel.frequency_mhz);
    return channel;
  }
  return std::nullopt;
}

}  // namespace orbion_platform::wifi
