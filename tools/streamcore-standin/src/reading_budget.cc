/*
 * Gives burst seconds, a steady core share and seconds per byte.
 */
#include "reading_budget.h"

namespace streamcore_standin {

orbion_platform::PeerBudget::Terms ReadingTerms() {
  return {0.1, 0.002, 0.5 / (16 << 20)};
}

}  // namespace streamcore_standin
