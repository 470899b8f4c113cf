/*
 * Each lookup asks NetworkManager afresh over the system bus and keeps nothing between calls.
 * WifiDevicesOn lists the devices and collects the active access points of the Wi-Fi ones;
 * CurrentChannel and CurrentNetwork then walk that list in device order and stop at the first
 * access point that yields a usable value. A failed read becomes an invalid or empty value, so it
 * leads to a skipped entry or an empty result.
 */
#include "wifi.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace orbion_platform::wifi {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
// Applies to each D-Bus call by itself, so a lookup over several devices can take several times
// this long.
constexpr int kCallTimeoutMs = 2000;
constexpr uint32_t kDeviceTypeWifi = 2;

// One property of an object of NetworkManager; invalid when it cannot be read.
QVariant Property(QDBusConnection& bus, const QString& path, const char* interface, const char* name) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, path, "org.freedesktop.DBus.Properties", "Get");
  call << QString(interface) << QString(name);
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // Get wraps the property value in a D-Bus variant, which is unwrapped here so that callers
  // convert the value itself.
  return reply.arguments().first().value<QDBusVariant>().variant();
}

struct WifiDevices {
  bool any = false;                  // at least one Wi-Fi device
  QStringList active_access_points;  // of those devices, in device order
};

// The Wi-Fi devices NetworkManager knows and their active access points.
WifiDevices WifiDevicesOn(QDBusConnection& bus) {
  WifiDevices found;
  if (!bus.isConnected()) return found;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/freedesktop/NetworkManager",
                                                    "org.freedesktop.NetworkManager", "GetDevices");
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
  const auto devices = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
  for (const QDBusObjectPath& device : devices) {
    QVariant type = Property(bus, device.path(), "org.freedesktop.NetworkManager.Device", "DeviceType");
    // An unreadable type converts to 0, which is not the Wi-Fi type, so such a device is skipped.
    if (type.toUInt() != kDeviceTypeWifi) continue;
    found.any = true;
    QVariant ap = Property(bus, device.path(), "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint");
    const QString ap_path = ap.value<QDBusObjectPath>().path();
    // NetworkManager gives the path "/" for no object, here a device without an active access
    // point; it still counts in `any`.
    if (ap_path.isEmpty() || ap_path == "/") continue;
    found.active_access_points << ap_path;
  }
  return found;
}

}  // namespace

int64_t BandOfFrequency(uint32_t mhz) {
  if (mhz >= 2400 && mhz < 2500) return kBand2GHz;
  // The upper bound is exclusive because 6 GHz begins at 5925: 5180 gives kBand5GHz, 5955 gives
  // kBand6GHz.
  if (mhz >= 4900 && mhz < 5925) return kBand5GHz;
  if (mhz >= 5925 && mhz <= 7125) return kBand6GHz;
  return kBandUnknown;
}

std::optional<Channel> CurrentChannel() {
  QDBusConnection bus = QDBusConnection::systemBus();
  // The loop's reference to the member keeps the whole returned temporary alive until the loop
  // ends.
  for (const QString& ap_path : WifiDevicesOn(bus).active_access_points) {
    QVariant frequency = Property(bus, ap_path, "org.freedesktop.NetworkManager.AccessPoint", "Frequency");
    if (!frequency.isValid()) continue;
    Channel channel;
    channel.frequency_mhz = frequency.toUInt();
    channel.band = BandOfFrequency(channel.frequency_mhz);
    return channel;
  }
  return std::nullopt;
}

Network CurrentNetwork() {
  QDBusConnection bus = QDBusConnection::systemBus();
  const WifiDevices devices = WifiDevicesOn(bus);
  Network network;
  network.wifi_device = devices.any;
  for (const QString& ap_path : devices.active_access_points) {
    // The name is raw bytes; as text it must be valid UTF-8 to be stored.
    const QByteArray ssid =
        Property(bus, ap_path, "org.freedesktop.NetworkManager.AccessPoint", "Ssid").toByteArray();
    if (ssid.isEmpty()) continue;
    // Invalid UTF-8 sequences turn into replacement characters, so the name can differ from the
    // raw bytes.
    network.name = QString::fromUtf8(ssid).toStdString();
    break;
  }
  return network;
}

}  // namespace orbion_platform::wifi
