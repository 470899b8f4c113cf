#pragma once

// What reading the client's socket may cost the library's IO thread (a
// ProcessorBudget of platform/budget): 10 ms of processor time at once (a
// read takes a millisecond at most), then 0.2% of a core or half a second
// per 16 MiB read, whichever is more; each read charged with what
// the thread spent since the last (its wake-up, the read, the messages'
// decoding and queueing). Only an empty budget leaves the socket unread,
// until it has refilled: what came meanwhile is then read at once. A
// client sending one small message at a time woke the thread for each (a
// fifth of a millisecond each under load); a flood's bytes pay for its
// reading, so a stop behind one is read at once.

#include "peer_budget.h"

namespace streamcore_standin {

// The normal build's terms (ProcessorTermsOfThisBuild scales them for an
// instrumented one).
orbion_platform::PeerBudget::Terms ReadingTerms();

}  // namespace streamcore_standin
