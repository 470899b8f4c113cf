#pragma once

// What may stand where a file the programs keep should be, and the files of
// the reporter that every program's start writes, for the programs' tests:
// a program started with one of them replaced starts, serves its peers,
// ends as usual, and moves the file aside (one line naming both names)
// when it writes it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

enum class KeptFileShape { kFifo, kDeviceLink, kOversized };

const char* NameOf(KeptFileShape shape);
// What stands aside once it was moved ("a FIFO", "a symbolic link", "a
// regular file").
const char* KindOf(KeptFileShape shape);
// Makes the shape at `path`, its folder too: a FIFO without a writer; a
// link to /dev/zero; a file one byte past `bound` (sparse: its size is all
// a reader is told of).
void MakeKeptFileShape(KeptFileShape shape, const std::string& path, uint64_t bound);

// A file of the reporter's, under $HOME, that a program's start writes.
struct ReporterKeptFile {
  std::string name;
  std::string path;
  uint64_t bound;                      // its reader's
  std::vector<KeptFileShape> shapes;  // what may stand in its place
};
// The files a start of the program of `bundle_id` writes: the console
// store, the store's lock file, the program's pending summaries and a raw
// crash record of an earlier run.
std::vector<ReporterKeptFile> ReporterFilesWrittenAtStart(const std::string& bundle_id);

// Removes the reporter's files from $HOME (its store and console folders),
// for a fresh start of a program between cases; its suites stay.
void ClearReporterFiles();

// The reporter's console lines of process `pid`.
std::vector<std::string> ReporterConsoleLines(pid_t pid);

// Whether the start-up counter in the own suite of the program of
// `bundle_id` is back at 0: its start finished (and it ended in order).
::testing::AssertionResult StartUpCounterIsZero(const std::string& bundle_id);

// Waits until the shape made at `path` stands at "<path>.corrupt-1" and
// process `pid` said so in one console line that names both names.
::testing::AssertionResult AwaitMovedAside(const std::string& path, KeptFileShape shape, pid_t pid);

}  // namespace test_support
