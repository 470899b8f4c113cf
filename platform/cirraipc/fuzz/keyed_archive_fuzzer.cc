// libFuzzer entry of the command link's body reader: the keyed-archive
// decoder, the frame reader and the link's engine (built by fuzz/run.sh).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = cirraipc_fuzz::CheckArchiveBytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                                       cirraipc_fuzz::Reach::kEngine);
  if (!broken.empty()) {
    std::fprintf(stderr, "contract broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
