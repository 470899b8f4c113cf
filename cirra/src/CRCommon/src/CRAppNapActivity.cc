#include "CRAppNapActivity.h"

#include <atomic>

void CRAppNapActivity::begin() {
  static std::atomic<uint64_t> next_serial{1};
  if (_token) return;
  _token = Token{kOptions, kReason, next_serial++};
}

void CRAppNapActivity::end() { _token.reset(); }
