#pragma once

// Hardware and OS facts, read from files under `root` ("/" for the running
// system). std::nullopt: the source could not be read.

#include <cstdint>
#include <optional>
#include <string>

namespace orbion_platform::sysinfo {

// VERSION_ID of etc/os-release, quotes removed; empty when missing.
std::string OsVersion(const std::string& root = "/");
// MemTotal of proc/meminfo in bytes.
std::optional<uint64_t> MemoryBytes(const std::string& root = "/");
// The first "model name" of proc/cpuinfo.
std::optional<std::string> CpuBrand(const std::string& root = "/");
// "<driver> (<pci id>)" of the last DRM card under sys/class/drm; empty when
// there is no card; std::nullopt when the folder cannot be opened.
std::optional<std::string> GraphicsChipset(const std::string& root = "/");
// The product name of the machine (DMI), trimmed; std::nullopt when unreadable.
std::optional<std::string> ModelName(const std::string& root = "/");

}  // namespace orbion_platform::sysinfo
