/*
 * Turns raw rtnetlink dump replies into link and route lists and picks the default route from
 * them. ParseLinks and ParseRoutes append to the caller's list, one buffer per call, and return
 * true while the dump goes on. ChooseDefaultRoute needs both lists complete, because it judges a
 * route by the state of its link. ClassifyInterface then names the kind of interface from facts
 * the caller has gathered. No state is kept between calls.
 */
#include "route_table.h"

#include <net/if.h>
#include <net/if_arp.h>
// After net/if.h: the kernel headers then leave its names alone.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <tuple>

namespace orbion_platform::netpath {
namespace {

// ARPHRD_RAWIP: what mobile broadband modems present (not in every
// kernel header of this release).
constexpr unsigned short kArpRawIp = 519;

// Walks the messages of a buffer; `on_message` gets each one of `type`
// with its payload.
template <typename OnMessage>
bool Walk(std::string_view buffer, std::uint16_t type, bool* failed, OnMessage on_message) {
  auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
  auto length = static_cast<unsigned>(buffer.size());
  for (; NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
    // False means stop reading, for the normal end as well as for an error; only *failed tells
    // them apart.
    if (header->nlmsg_type == NLMSG_DONE) return false;
    if (header->nlmsg_type == NLMSG_ERROR) {
      if (failed != nullptr) *failed = true;
      return false;
    }
    if (header->nlmsg_type == type) on_message(header);
  }
  // The buffer ran out without an end marker, so the caller has to read the next reply.
  return true;
}

}  // namespace

// The order of the tests matters. Wi-Fi interfaces usually report the Ethernet ARP type too, so
// devtype "wlan" with ARPHRD_ETHER must give kWifi before the wired test is reached; the same goes
// for "wwan".
InterfaceType ClassifyInterface(const InterfaceFacts& facts) {
  if (facts.loopback || facts.arp_type == ARPHRD_LOOPBACK) return InterfaceType::kLoopback;
  if (facts.wireless || facts.devtype == "wlan") return InterfaceType::kWifi;
  if (facts.devtype == "wwan" || facts.arp_type == kArpRawIp) return InterfaceType::kCellular;
  if (facts.arp_type == ARPHRD_ETHER) return InterfaceType::kWired;
  return InterfaceType::kOther;
}

bool ParseLinks(std::string_view buffer, std::vector<Link>* links, bool* failed) {
  return Walk(buffer, RTM_NEWLINK, failed, [links](const nlmsghdr* header) {
    // Skips a message too short for its fixed part, or one beyond the entry limit. The walk still
    // continues, so the end of the dump is noticed.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)) || links->size() >= kMaxEntries) return;
    auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    Link link;
    link.index = info->ifi_index;
    link.flags = info->ifi_flags;
    link.arp_type = info->ifi_type;
    unsigned attr_length = IFLA_PAYLOAD(header);
    for (auto* attr = IFLA_RTA(info); RTA_OK(attr, attr_length); attr = RTA_NEXT(attr, attr_length)) {
      if (attr->rta_type == IFLA_IFNAME) {
        const char* name = static_cast<const char*>(RTA_DATA(attr));
        // The name ends at its NUL or at the end of the attribute, whichever comes first.
        link.name.assign(name, strnlen(name, RTA_PAYLOAD(attr)));
      }
    }
    links->push_back(std::move(link));
  });
}

bool ParseRoutes(std::string_view buffer, std::vector<Route>* routes, bool* failed) {
  return Walk(buffer, RTM_NEWROUTE, failed, [routes](const nlmsghdr* header) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)) || routes->size() >= kMaxEntries) return;
    auto* msg = static_cast<const rtmsg*>(NLMSG_DATA(header));
    Route route;
    route.family = msg->rtm_family;
    // This header field has only 8 bits. A table number such as 1000 does not fit and comes in
    // RTA_TABLE, which overrides it below.
    route.table = msg->rtm_table;
    route.dst_len = msg->rtm_dst_len;
    route.type = msg->rtm_type;
    route.flags = msg->rtm_flags;
    unsigned attr_length = RTM_PAYLOAD(header);
    for (auto* attr = RTM_RTA(msg); RTA_OK(attr, attr_length); attr = RTA_NEXT(attr, attr_length)) {
      // A payload under four bytes is ignored and leaves the field as it was.
      const bool has_u32 = RTA_PAYLOAD(attr) >= sizeof(std::uint32_t);
      std::uint32_t u32 = 0;
      if (has_u32) std::memcpy(&u32, RTA_DATA(attr), sizeof(u32));
      switch (attr->rta_type) {
        case RTA_TABLE:
          if (has_u32) route.table = u32;
          break;
        case RTA_OIF:
          if (has_u32) route.oif = static_cast<int>(u32);
          break;
        case RTA_PRIORITY:
          if (has_u32) route.priority = u32;
          break;
        case RTA_MULTIPATH:
          // The first next hop stands for the route.
          if (RTA_PAYLOAD(attr) >= sizeof(rtnexthop)) {
            rtnexthop hop;
            std::memcpy(&hop, RTA_DATA(attr), sizeof(hop));
            // An interface already set by RTA_OIF wins. The hop's flags are merged in either way,
            // so a dead first hop rules out the whole route in ChooseDefaultRoute.
            if (route.oif == 0) route.oif = hop.rtnh_ifindex;
            route.flags |= hop.rtnh_flags;
          }
          break;
        default:
          break;
      }
    }
    routes->push_back(route);
  });
}

// The result points into `routes` and is valid only while that vector is unchanged; nullptr when
// no route qualifies.
const Route* ChooseDefaultRoute(const std::vector<Link>& links, const std::vector<Route>& routes) {
  auto usable_link = [&links](int index) {
    for (const Link& link : links) {
      if (link.index == index) return (link.flags & IFF_UP) != 0 && (link.flags & IFF_RUNNING) != 0;
    }
    // A route whose interface is not in the link list counts as unusable.
    return false;
  };
  const Route* best = nullptr;
  // Lower is better: priority first, then IPv4 before IPv6, then the smaller interface index. An
  // IPv6 route of priority 50 beats an IPv4 one of 100; at equal priority IPv4 wins.
  auto rank = [](const Route& r) { return std::make_tuple(r.priority, r.family == AF_INET ? 0 : 1, r.oif); };
  for (const Route& route : routes) {
    // A destination length of 0 is what makes a route a default route. Requiring RTN_UNICAST drops
    // blackhole and unreachable entries, which carry no traffic.
    if ((route.family != AF_INET && route.family != AF_INET6) || route.dst_len != 0 ||
        route.table != RT_TABLE_MAIN || route.type != RTN_UNICAST ||
        (route.flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) != 0 || !usable_link(route.oif)) {
      continue;
    }
    // The strict comparison keeps the earlier of two routes with equal rank.
    if (best == nullptr || rank(route) < rank(*best)) best = &route;
  }
  return best;
}

}  // namespace orbion_platform::netpath
