// Device facts: the platform record read from a made-up machine tree, and
// Wi-Fi (channel and network name) and Bluetooth from stand-in NetworkManager
// and BlueZ services on a private D-Bus (each test case runs in a process of
// its own, so each has its own system bus connection).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "CRDeviceInfo.h"
#include "bluetooth.h"
#include "test_support/private_bus.h"
#include "test_support/temp_dir.h"
#include "wifi.h"

using StandinInterfaces = QMap<QString, QVariantMap>;
using StandinObjects = QMap<QDBusObjectPath, StandinInterfaces>;
// The macro specialises a Qt template, so it stands outside any namespace. The aliases are needed
// because a comma inside a type would split the macro's argument.
Q_DECLARE_METATYPE(StandinInterfaces)
Q_DECLARE_METATYPE(StandinObjects)

namespace {

using test_support::TempDir;
using test_support::WriteFile;

// Makes the application object at most once per process and never deletes it. The static argc and
// argv outlive it, as Qt requires.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "crdeviceinfo_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

TEST(CRDeviceInfoTest, PlatformRecordVersionAndSizes) {
  TempDir root;
  const std::string dmi = root.path() + "/sys/devices/virtual/dmi/id";
  std::filesystem::create_directories(dmi);
  std::filesystem::create_directories(root.path() + "/etc");
  ASSERT_TRUE(WriteFile(root.path() + "/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"));

  // The root goes before each path that is read, so the facts come from the made-up tree and not
  // from this machine.
  CRDeviceInfo info(root.path());
  // Nothing to read yet: empty, and asked again next time.
  EXPECT_EQ(info.modelIdentifier(), "");
  // An empty answer is not kept; otherwise the values written next would never be seen.
  EXPECT_EQ(info.serialNumber(), "");
  // The model as stored carries a terminating zero byte (and sysfs a line end).
  ASSERT_TRUE(WriteFile(dmi + "/product_name", std::string("MacBookPro15,1\0", 15)));
  // The line end must be dropped from the answer.
  ASSERT_TRUE(WriteFile(dmi + "/product_serial", "C02XK0ABJGH5\n"));
  EXPECT_EQ(info.modelIdentifier(), "MacBookPro15,1");
  // 15 bytes were written, with the length given so that the zero byte is included; the model has
  // the 14 before it.
  EXPECT_EQ(info.modelIdentifier().size(), 14u);
  EXPECT_EQ(info.serialNumber(), "C02XK0ABJGH5");
  // Once read, the platform is not read again.
  ASSERT_TRUE(WriteFile(dmi + "/product_name", "Other\n"));
  EXPECT_EQ(info.modelIdentifier(), "MacBookPro15,1");

  // Lengths are explicit here too: "iMac20,1" is 8 characters and two zero bytes follow. Zero
  // bytes and line ends are cut at the end only, so the inner spaces and brackets stay.
  std::map<std::string, std::string> models = {{std::string("iMac20,1\0\0", 10), "iMac20,1"},
                                               {"Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9, 2009)"},
                                               {"", ""}};
  for (const auto& [bytes, model] : models) EXPECT_EQ(CRDeviceInfo::ModelIdentifierFromBytes(bytes), model);

  // Only the beginning is compared, with the 12 coming from os-release; the build text after it is
  // left open.
  EXPECT_EQ(info.systemVerison().rfind("macOS Version 12 (Build ", 0), 0u) << info.systemVerison();
  EXPECT_EQ(info.networkType(), "");
  EXPECT_FALSE(info.locationServicesEnabled());
  EXPECT_EQ(info.supportFrameArray(),
            (std::vector<std::array<int32_t, 2>>{{1920, 1080}, {1360, 768}, {1280, 720}, {800, 480}}));
  // The resolution is not detected: it is zero until somebody sets it.
  EXPECT_EQ(info.screenResolution(), (std::pair<double, double>{0, 0}));
  info.setScreenResolution(2560, 1600);
  EXPECT_EQ(info.screenResolution(), (std::pair<double, double>{2560, 1600}));
}

// The pairs are low and high channels of the 2.4, 5 and 6 GHz bands. Everything else is 0,
// including frequency 0, which stands for no access point.
TEST(WifiBandTest, FrequenciesToBands) {
  std::map<uint32_t, int64_t> bands = {{2412, 1}, {2484, 1}, {5180, 2}, {5825, 2}, {5955, 3},
                                       {7115, 3}, {0, 0},    {900, 0},  {60480, 0}};
  for (auto [mhz, band] : bands) EXPECT_EQ(orbion_platform::wifi::BandOfFrequency(mhz), band) << mhz;
}

// NetworkManager and BlueZ as far as the device facts ask them.
class Standins : public QDBusVirtualObject {
 public:
  // A frequency of 0 makes the Wi-Fi device report no access point. The map keeps the adapters
  // sorted by path, so hci0 comes before hci1.
  Standins(uint32_t frequency, std::map<QString, bool> adapters) : frequency_(frequency), adapters_(std::move(adapters)) {}
  QString introspect(const QString&) const override { return {}; }
  // Answers by member name and path alone and ignores the interface. Returning false tells Qt that
  // the call was not handled, and Qt then replies with an error itself.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    const QString nm = "/org/freedesktop/NetworkManager";
    if (m.member() == "GetDevices") {
      // The ethernet device comes first, so the Wi-Fi device has to be found by its type and not
      // by its place.
      QList<QDBusObjectPath> devices = {QDBusObjectPath(nm + "/Devices/1"), QDBusObjectPath(nm + "/Devices/2")};
      return c.send(m.createReply(QVariant::fromValue(devices)));
    }
    if (m.member() == "Get" && m.arguments().size() == 2) {
      const QString key = m.path() + " " + m.arguments()[1].toString();
      QVariant v;
      if (key == nm + "/Devices/1 DeviceType") v = QVariant::fromValue(uint(1));  // ethernet
      if (key == nm + "/Devices/2 DeviceType") v = QVariant::fromValue(uint(2));  // Wi-Fi
      if (key == nm + "/Devices/2 ActiveAccessPoint") {
        // NetworkManager gives the path "/" when no access point is active.
        v = QVariant::fromValue(QDBusObjectPath(frequency_ ? nm + "/AccessPoint/7" : QString("/")));
      }
      if (key == nm + "/AccessPoint/7 Frequency") v = QVariant::fromValue(uint(frequency_));
      if (key == nm + "/AccessPoint/7 Ssid") v = QVariant::fromValue(QByteArray("Caf\xc3\xa9 5G"));  // UTF-8 bytes
      if (!v.isValid()) return c.send(m.createErrorReply(QDBusError::UnknownProperty, key));
      // A property Get answers with a D-Bus variant, hence the second wrapping around the value.
      return c.send(m.createReply(QVariant::fromValue(QDBusVariant(v))));
    }
    if (m.member() == "GetManagedObjects") {
      StandinObjects objects;
      // An object without an adapter interface, which the Bluetooth lookup has to pass over.
      objects[QDBusObjectPath("/org/bluez")]["org.bluez.AgentManager1"] = QVariantMap();
      for (const auto& [path, powered] : adapters_) {
        objects[QDBusObjectPath(path)]["org.bluez.Adapter1"] = QVariantMap{{"Powered", powered}};
      }
      return c.send(m.createReply(QVariant::fromValue(objects)));
    }
    return false;
  }

 private:
  uint32_t frequency_;
  std::map<QString, bool> adapters_;
};

// Runs the stand-in services on the bus in a child process until killed.
pid_t StartStandins(const std::string& address, uint32_t frequency, std::map<QString, bool> adapters) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int argc = 1;
    char name[] = "standins";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Qt D-Bus can only write these nested maps into a reply after they are registered.
    qDBusRegisterMetaType<StandinInterfaces>();
    qDBusRegisterMetaType<StandinObjects>();
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "standins");
    Standins standins(frequency, std::move(adapters));
    // SubPath lets the one object answer for every path below "/", so devices, access points and
    // BlueZ need no objects of their own.
    bool ok = bus.registerService("org.freedesktop.NetworkManager") && bus.registerService("org.bluez") &&
              bus.registerVirtualObject("/", &standins, QDBusConnection::SubPath);
    char c = ok ? 'y' : 'n';
    // The byte is sent only after registration, so the parent cannot ask too early. _exit skips
    // the exit handlers inherited from the test program.
    if (write(ready[1], &c, 1) != 1 || !ok) _exit(1);
    app.exec();
    _exit(0);
  }
  // While the parent held this end open, a child that died before reporting would leave the read
  // below waiting forever instead of returning 0.
  close(ready[1]);
  char c = 0;
  ssize_t n = read(ready[0], &c, 1);
  close(ready[0]);
  if (n != 1 || c != 'y') {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Ends the child however the test leaves its scope, a failed ASSERT included, and waits so that no
// zombie stays. The check matters because kill() with -1 signals every process it may reach.
struct ChildKiller {
  pid_t pid;
  ~ChildKiller() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Facts {
  int64_t network_type, band;
  int32_t bluetooth;
  bool wifi_device;
  std::optional<std::string> wifi_name;
  bool operator==(const Facts&) const = default;
};

// The device facts of a process whose system bus is `address`.
Facts FactsOnBus(const std::string& address) {
  // Qt opens the system bus connection once per process and keeps it, so the address must be set
  // before the first use, and a second call with another address would still ask the first bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  EnsureApp();
  CRDeviceInfo info;
  const orbion_platform::wifi::Network wifi = orbion_platform::wifi::CurrentNetwork();
  return Facts{info.netWorkType(), info.wifiChannelBand(), info.bluetoothPowerState(), wifi.wifi_device, wifi.name};
}

TEST(CRDeviceInfoBusTest, WifiAndBluetoothFromTheirServices) {
  test_support::PrivateBus bus;
  // Declared after the bus and so destroyed before it: the services end while their bus is still
  // there. 5180 MHz gives band 2, and hci0 is on, so Bluetooth is 1.
  ChildKiller standins{StartStandins(bus.address(), 5180, {{"/org/bluez/hci0", true}, {"/org/bluez/hci1", false}})};
  ASSERT_GT(standins.pid, 0);
  EXPECT_EQ(FactsOnBus(bus.address()), (Facts{2, 2, 1, true, "Caf\xc3\xa9 5G"}));
}

TEST(CRDeviceInfoBusTest, AWifiDeviceWithoutAccessPointAndAnAdapterSwitchedOff) {
  test_support::PrivateBus bus;
  // hci0 is off and decides the answer although hci1 is on. The Wi-Fi device is still reported,
  // but without an access point the network type is 1, the band 0 and the name absent.
  ChildKiller standins{StartStandins(bus.address(), 0, {{"/org/bluez/hci0", false}, {"/org/bluez/hci1", true}})};
  ASSERT_GT(standins.pid, 0);
  EXPECT_EQ(FactsOnBus(bus.address()), (Facts{1, 0, 0, true, std::nullopt}));
}

TEST(CRDeviceInfoBusTest, NoServicesMeansNoWifiAndNoBluetooth) {
  test_support::PrivateBus bus;
  // The bus works but nobody owns the names, so each question fails and the plain defaults are
  // left.
  EXPECT_EQ(FactsOnBus(bus.address()), (Facts{1, 0, 0, false, std::nullopt}));
}

TEST(CRDeviceInfoBusTest, NoBusAtAll) {
  TempDir dir;
  // Nothing listens at this path, so even the connection fails, with the same facts as a bus
  // without services.
  EXPECT_EQ(FactsOnBus("unix:path=" + dir.File("none")), (Facts{1, 0, 0, false, std::nullopt}));
}

}  // namespace
