#pragma once

// What reading the client's socket may cost the library's IO thread (a
// ProcessorBudget of platform/budget): a tenth of a second of processor
// time at once, then 0.2% of a core or half a second per 16 MiB read,
// whichever is more; each read charged with what the thread spent since
// the last (its wake-up, the read, the messages' decoding and queueing).
// Only an empty budget leaves the socket unread, until it has refilled:
// what came meanwhile is then read at once. A client sending one small
// message at a time woke the thread for each (a fifth of a millisecond
// each under load); a flood's bytes pay for its reading, and its reads
// that cost more than their bytes (small ones, on a busy machine) are
// paid from the burst, so that a stop behind a flood is read at once: they
// took it down by 4 to 9 ms on a busy machine, where a burst of 10 ms came
// to a debt, and a debt, repaid at 0.2% of a core, holds the socket half a
// second for each millisecond owed. A drip is read message by message until
// it has spent the burst.

#include "peer_budget.h"

namespace streamcore_standin {

// The normal build's terms (ProcessorTermsOfThisBuild scales them for an
// instrumented one).
orbion_platform::PeerBudget::Terms ReadingTerms();

}  // namespace streamcore_standin
