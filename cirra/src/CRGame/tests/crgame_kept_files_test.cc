// The real game window program with one of the reporter's files replaced
// by a FIFO, a link to /dev/zero or a file past its reader's bound: it
// says hello to its parent, starts the game on the parent's command (and
// its reporter with it), moves the file aside with one line naming both
// names when it writes it, and ends as usual when its parent goes: its
// start finished, so its start-up counter is back at 0.
#include <signal.h>

#include <string>

#include "crgame_program_fixture.h"
#include "test_support/kept_file_shapes.h"

namespace crgame_program_test {
namespace {

using test_support::KeptFileShape;

constexpr char kBundleId[] = "com.brinmoor.cirra.mac.orbion.CRGame";

TEST_F(CRGameProgramTest, WhatStandsInThePlaceOfAReporterFileIsMovedAside) {
  StoreSignIn();
  for (const test_support::ReporterKeptFile& file : test_support::ReporterFilesWrittenAtStart(kBundleId)) {
    for (KeptFileShape shape : file.shapes) {
      SCOPED_TRACE(std::string(NameOf(shape)) + " in the place of " + file.name);
      test_support::ClearReporterFiles();
      test_support::MakeKeptFileShape(shape, file.path, file.bound);
      StartParent(kStartScript);
      StartGameUnderParent();
      // The game's start statuses: its start command was taken.
      ASSERT_TRUE(WaitReceived(5));
      EXPECT_TRUE(test_support::AwaitMovedAside(file.path, shape, game_->pid()));
      parent_->process().Kill(SIGKILL);
      ASSERT_TRUE(ExitsWithZero());
      EXPECT_TRUE(test_support::StartUpCounterIsZero(kBundleId));
    }
  }
}

}  // namespace
}  // namespace crgame_program_test
