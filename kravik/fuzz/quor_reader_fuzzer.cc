// libFuzzer entry of the tagged-encoding reader (built by fuzz/run.sh).
#include <cstdlib>

#include "quor_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!kravik::QuorFuzzOne(data, size)) std::abort();
  return 0;
}
