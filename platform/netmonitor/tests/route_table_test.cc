// The rules of the network path: interface kinds and the default route
// that counts.
#include "route_table.h"

#include <net/if.h>
#include <net/if_arp.h>

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {

using namespace orbion_platform::netpath;
using orbion_platform::InterfaceType;

// Each row fills the facts in declaration order: loopback, arp_type, wireless, devtype. Five rows
// share ARPHRD_ETHER, so that type alone cannot settle the kind: "wlan" must give kWifi and "wwan"
// kCellular, while "bridge" stays kWired.
TEST(RouteTableTest, InterfaceKinds) {
  struct Case {
    const char* name;
    InterfaceFacts facts;
    InterfaceType type;
  } cases[] = {
      {"loopback", {true, ARPHRD_LOOPBACK, false, ""}, InterfaceType::kLoopback},
      {"ethernet", {false, ARPHRD_ETHER, false, ""}, InterfaceType::kWired},
      {"wifi by its wireless folder", {false, ARPHRD_ETHER, true, ""}, InterfaceType::kWifi},
      {"wifi by its device type", {false, ARPHRD_ETHER, false, "wlan"}, InterfaceType::kWifi},
      {"mobile broadband", {false, ARPHRD_ETHER, false, "wwan"}, InterfaceType::kCellular},
      {"raw IP modem", {false, 519, false, ""}, InterfaceType::kCellular},
      {"bridge is ethernet", {false, ARPHRD_ETHER, false, "bridge"}, InterfaceType::kWired},
      {"tunnel", {false, ARPHRD_NONE, false, ""}, InterfaceType::kOther},
      {"ppp", {false, ARPHRD_PPP, false, ""}, InterfaceType::kOther},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyInterface(c.facts), c.type);
  }
}

TEST(RouteTableTest, TheDefaultRouteThatCounts) {
  // Both flags are needed for a usable link; down0 carries only IFF_UP, and a route over it must
  // not be chosen.
  const unsigned kUp = IFF_UP | IFF_RUNNING;
  const std::vector<Link> links = {
      {1, "lo", kUp | IFF_LOOPBACK, ARPHRD_LOOPBACK},
      {2, "eth0", kUp, ARPHRD_ETHER},
      {3, "wlan0", kUp, ARPHRD_ETHER},
      {4, "down0", IFF_UP, ARPHRD_ETHER},  // no carrier
  };
  // Builds a route that passes every condition, so that each variant below breaks just one. The
  // braces follow the field order of Route; a field added or moved there shifts the values here.
  auto def = [](int oif, std::uint32_t metric, int family = AF_INET) {
    return Route{family, RT_TABLE_MAIN, 0, RTN_UNICAST, 0, oif, metric};
  };
  // These variants keep metric 0 over eth0, which is up. If the changed field were ignored, the
  // route would be chosen and the row would give 2 instead of 0.
  Route subnet = def(2, 0);
  subnet.dst_len = 24;
  Route other_table = def(2, 0);
  other_table.table = 100;
  Route blackhole = def(2, 0);
  blackhole.type = RTN_BLACKHOLE;
  Route linkdown = def(2, 0);
  linkdown.flags = RTNH_F_LINKDOWN;

  // In the last row the unusable routes have metric 0 and the usable one 700, so unusable routes
  // must drop out before metrics are compared. The tie row lists IPv6 first, so taking the first
  // route found would fail it.
  struct Case {
    const char* name;
    std::vector<Route> routes;
    int expected_oif;  // 0: none
  } cases[] = {
      {"no routes", {}, 0},
      {"one default route", {def(2, 100)}, 2},
      {"lowest metric wins", {def(2, 600), def(3, 100)}, 3},
      {"IPv4 before IPv6 on a tie", {def(3, 100, AF_INET6), def(2, 100)}, 2},
      {"IPv6 alone", {def(3, 1024, AF_INET6)}, 3},
      {"a subnet route is no default route", {subnet}, 0},
      {"other tables do not count", {other_table}, 0},
      {"blackhole", {blackhole}, 0},
      {"link down", {linkdown}, 0},
      {"interface without carrier", {def(4, 0)}, 0},
      {"interface unknown", {def(9, 0)}, 0},
      {"the usable one among unusable", {def(4, 0), linkdown, def(2, 700)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Route* chosen = ChooseDefaultRoute(links, c.routes);
    // No link above has index 0, so it can stand for a null result.
    EXPECT_EQ(chosen ? chosen->oif : 0, c.expected_oif);
  }
}

}  // namespace
