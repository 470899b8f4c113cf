// libFuzzer entry of the command link's body reader: the keyed-archive
// decoder and the frame reader on every input, the link's engine on every
// eighth (by its bytes: the same input always goes as far). A trip through
// the engine's thread costs several times the rest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "archive_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool engine = std::hash<std::string_view>{}(bytes) % 8 == 0;
  std::string broken = cirraipc_fuzz::CheckArchiveBytes(
      bytes, engine ? cirraipc_fuzz::Reach::kEngine : cirraipc_fuzz::Reach::kFrameReader);
  if (!broken.empty()) {
    std::fprintf(stderr, "contract broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
