// libFuzzer entry of the keyed-archive decoder and the link's frame reader
// (built by fuzz/run.sh).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = cirraipc_fuzz::CheckArchiveBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "contract broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
