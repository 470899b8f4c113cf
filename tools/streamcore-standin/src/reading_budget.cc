#include "reading_budget.h"

namespace streamcore_standin {

orbion_platform::PeerBudget::Terms ReadingTerms() {
  orbion_platform::PeerBudget::Terms terms;
  terms.burst = 0.01 * orbion_platform::kProcessorTimeFactor;
  terms.per_second = 0.002 * orbion_platform::kProcessorTimeFactor;
  terms.per_byte = 0.5 / (16 << 20) * orbion_platform::kProcessorTimeFactor;
  return terms;
}

}  // namespace streamcore_standin
