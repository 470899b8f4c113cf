#pragma once

// The test peer as a host program of the reporter: a main thread with a
// task loop (the host's main-thread executor), the service root from
// ORBION_CRASH_URL and the transport over the client's HTTP client, the way
// the three programs set the reporter up.

namespace host_peer {

// Starts the reporter with the test id, prints
//   started <crash-limit 0|1> <strategy url> <strategy enable 0|1>
// then "hold": blocks its main thread (nothing queued for it ever runs);
// "loop": runs the main thread's tasks, printing "main-task" after each.
int SdkStart(const char* mode);
// Starts the reporter as SdkStart does, with a module that crashes the
// program (SIGSEGV) when the manager enables it, before the crash module
// is installed; a start that gets that far never returns. One that does
// (self-protection kept the modules off) prints "started" and exits.
int SdkStartCrash();
// Starts the reporter with a start-report module, which posts one report of
// the program's start to the service; prints "uploaded <0|1>" (1: the
// service accepted it) and exits.
int StartReport();
// Starts the reporter with its own modules (session analytics included) and
// the version `version`, waits until the job of the start's summary has
// ended, reports an orderly end, prints "recorded" and exits.
int AnalyticsStart(const char* version);
// Starts the reporter with unexpected-exit detection and the memory sampler
// switched on and the version `version`, reports the launch, waits until
// the check of the last run is over (its report, if any, stored), then
// prints "checked <1 when it reported>"; "kill": then waits for its end
// (the test kills it) with at least one memory sample stored; "crash":
// then crashes (SIGSEGV) with no crash helper to run, which leaves the
// crash's record for the next start; "crash-filtered": the same with an
// exclusion filter naming this program, which drops that crash's report;
// "end": reports an orderly end, waits until it is recorded, prints "ended"
// and exits.
int ExitWatch(const char* mode, const char* version);
// Starts the reporter with its own modules (session analytics included) and
// the crash module's pending work after 100 ms, prints
//   started <the analytics' active time>
// and runs its main thread until killed; once its analytics has heard of a
// crash (the last run's, from the crashed notification), it prints
//   analytics-heard <the last-period map it keeps, as key=value ...>
int SessionStart();
// Reports an exception with terminate; "stored": the store writes
// $HOME/reported and says so; "never": the store never answers.
int ReportTerminate(const char* mode);

}  // namespace host_peer
