#pragma once

// The rules of the network path, apart from the sockets: parsing rtnetlink
// dump replies into links and routes, telling the kind of an interface, and
// choosing the default route that counts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "network_monitor.h"

namespace orbion_platform::netpath {

struct Link {
  int index = 0;
  std::string name;
  unsigned flags = 0;          // IFF_*
  unsigned short arp_type = 0; // ARPHRD_*
};

struct Route {
  int family = 0;              // AF_INET or AF_INET6
  unsigned table = 0;
  unsigned dst_len = 0;
  unsigned type = 0;           // RTN_*
  unsigned flags = 0;          // rtm_flags / the first next hop's flags (RTNH_F_*)
  int oif = 0;
  std::uint32_t priority = 0;
};

// What decides the kind of an interface besides its link message.
struct InterfaceFacts {
  bool loopback = false;       // IFF_LOOPBACK
  unsigned short arp_type = 0;
  bool wireless = false;       // /sys/class/net/<if>/wireless or phy80211 exists
  std::string devtype;         // DEVTYPE= of /sys/class/net/<if>/uevent
};

InterfaceType ClassifyInterface(const InterfaceFacts& facts);

// Appends the links / routes found in a buffer of rtnetlink messages (one
// recv of a dump reply). Returns false once NLMSG_DONE or NLMSG_ERROR is
// seen, true while more messages are to come. Malformed messages are
// skipped; at most kMaxEntries entries are kept.
constexpr std::size_t kMaxEntries = 65536;
bool ParseLinks(std::string_view buffer, std::vector<Link>* links, bool* failed);
bool ParseRoutes(std::string_view buffer, std::vector<Route>* routes, bool* failed);

// The default route in use: the main table's unicast default route (IPv4 or
// IPv6) over a link that is up and running, with the lowest metric (IPv4
// first, then the lower interface index, on a tie). nullptr when none.
const Route* ChooseDefaultRoute(const std::vector<Link>& links, const std::vector<Route>& routes);

}  // namespace orbion_platform::netpath
