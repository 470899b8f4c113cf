/*
 * Reads the kernel's wireless table afresh for each sample and takes the first line whose figures
 * parse. A table that cannot be opened reads as empty text and so ends as zeros.
 */
#include "Logs/CRWifiSignal.h"

#include <cmath>
#include <fstream>
#include <sstream>

std::optional<CRWifiSignal> ParseWirelessFigures(const std::string& proc_net_wireless) {
  std::istringstream lines(proc_net_wireless);
  for (std::string line; std::getline(lines, line);) {
    // " wlan0: 0000   70.  -40.  -256  ..." (two heading lines have no
    // "name:" at their start).
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find('|') != std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::string status;
    double link = 0, level = 0, noise = 0;
    if (!(fields >> status >> link >> level >> noise)) continue;
    // The table gives the level before the noise, the struct the reverse: "70. -40. -256" becomes
    // noise -256 and rssi -40.
    return CRWifiSignal{static_cast<int64_t>(std::lround(noise)), static_cast<int64_t>(std::lround(level))};
  }
  return std::nullopt;
}

CRWifiSignal CurrentWifiSignal() {
  std::ifstream in("/proc/net/wireless");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseWirelessFigures(text.str()).value_or(CRWifiSignal{});
}
