/*
 * Decides when the main thread counts as frozen and turns a recorded freeze into an upload. The
 * threshold at start comes from the default, then the stored strategy, then the configuration;
 * KRVFreezeCheck judges one tick against the threshold it carries. Two more functions turn a
 * stack's addresses into text. These functions keep no state of their own, so a caller has to hold
 * the current threshold.
 */
#include "kravik/krv_freeze_rules.h"

#include <climits>
#include <cstdlib>

#include "kravik/krv_crash_scene.h"

namespace kravik {

namespace {

// The text's leading integer, clamped to 32 bits; 0 when it has none.
int32_t FreezeInt32Of(const std::string& text) {
  // Trailing text is ignored, so "3000ms" gives 3000. "abc" gives 0, which the range check then
  // refuses.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

// Both ends are excluded: 200 and 9999 are the smallest and largest whole values accepted.
bool KRVFreezeThresholdInRange(double milliseconds) { return milliseconds > 199 && milliseconds < 10000; }

double KRVFreezeThresholdFromStrategy(const std::optional<KRVStringMap>& valueMap, double current) {
  if (!valueMap) return current;
  auto b3 = valueMap->find("B3");
  if (b3 == valueMap->end()) return current;
  const double proposed = FreezeInt32Of(b3->second);
  // A proposal out of range changes nothing: with 3000 current, "150" leaves 3000 and "500" gives
  // 500.
  return KRVFreezeThresholdInRange(proposed) ? proposed : current;
}

double KRVFreezeThresholdAtStart(const std::optional<KRVStringMap>& storedValueMap, double configuredTimeoutSeconds) {
  double threshold = KRVFreezeThresholdFromStrategy(storedValueMap, kKRVFreezeDefaultThresholdMs);
  const double configured = configuredTimeoutSeconds * 1000;
  // A configured value in range wins over the strategy: 2.5 seconds give 2500, while 0 leaves the
  // threshold as it was.
  if (KRVFreezeThresholdInRange(configured)) threshold = configured;
  return threshold;
}

KRVFreezeCause KRVFreezeCheck(const KRVFreezeTick& tick) {
  const bool processing = tick.activity == 4 || tick.activity == 64;
  if (processing && tick.durationMs >= tick.thresholdMs) return KRVFreezeCause::kRunloop;
  // The difference is cut to whole milliseconds and must exceed the threshold: at 3000, an event
  // 3000999 us old passes as smooth and one of 3001000 us is a freeze. The run loop test above
  // already fires at exactly 3000.
  if (tick.eventStart && tick.eventStartUs > 0 && tick.eventStartUs < tick.nowUs &&
      static_cast<double>((tick.nowUs - tick.eventStartUs) / 1000) > tick.thresholdMs) {
    return KRVFreezeCause::kEvent;
  }
  return KRVFreezeCause::kNone;
}

std::string KRVJoinedReturnAddresses(const std::vector<uint64_t>& addresses) {
  std::string out;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += "\n";
    out += std::to_string(addresses[i]);
  }
  return out;
}

std::string KRVFrozenStackKey(const std::vector<uint64_t>& addresses) {
  if (addresses.size() < 2) return KRVJoinedReturnAddresses(addresses);
  // Stacks that differ only in their first address share a key: {10, 20, 30} and {11, 20, 30} both
  // give "20" and "30". A lone address is kept, since dropping it would leave the key empty.
  return KRVJoinedReturnAddresses(std::vector<uint64_t>(addresses.begin() + 1, addresses.end()));
}

KRVExceptionUpload KRVFreezeReportOf(const KRVCrashReport& record, bool symbolicated, const std::string& uuid) {
  KRVExceptionUpload up;
  up.type = KRVCrashTypeBlockNormal;
  up.crashTime = static_cast<int64_t>(record.crashedTime);
  up.expName = "NotSmoothFrameException";
  up.expMessage = "There are some notsmooth frames in the main thread";
  up.expAddr = "0";
  up.expuid = uuid;
  KRVStringMap stacks;
  const std::vector<std::string> keys = ThreadKeys(record.threads);
  for (size_t i = 0; i < record.threads.size(); ++i) {
    const KRVThreadInfo& thread = record.threads[i];
    stacks[keys[i]] = JoinedStackLines(symbolicated ? thread.callStackSymbols() : thread.callStack());
  }
  up.allStacks = std::move(stacks);
  if (!record.threads.empty()) {
    up.crashThread = std::to_string(record.threads.front().index);
    // The first thread is reported in symbols whatever `symbolicated` says; the flag picks the
    // form in allStacks alone.
    up.callStack = JoinedStackLines(record.threads.front().callStackSymbols());
  }
  std::vector<KRVAppInfo> libs;
  for (const KRVBinaryImage& image : record.images) {
    KRVAppInfo lib;
    lib.name = image.name;
    lib.UUID = image.uuid;
    lib.arch = image.arch;
    lib.baseAddr = KRVPointerText(image.baseAddress);
    lib.valueMap = KRVStringMap{{"A39", KRVBinaryImage::formatAddress(image.endAddress)}};
    libs.push_back(std::move(lib));
  }
  up.libInfos = std::move(libs);
  return up;
}

}  // namespace kravik
