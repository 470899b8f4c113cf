// The real plug-in program with one of the reporter's files replaced by a
// FIFO, a link to /dev/zero or a file past its reader's bound: it starts,
// tells its client (the test) it is there, moves the file aside with one
// line naming both names when it writes it, and ends as usual when the
// client goes: its start finished, so its start-up counter is back at 0.

#include <string>

#include "plugin_program_fixture.h"
#include "test_support/kept_file_shapes.h"

namespace cirra4orbion_test {
namespace {

using test_support::KeptFileShape;


TEST_F(PluginProgramTest, WhatStandsInThePlaceOfAReporterFileIsMovedAside) {
  for (const test_support::ReporterKeptFile& file : test_support::ReporterFilesWrittenAtStart(kTestBundleId)) {
    for (KeptFileShape shape : file.shapes) {
      SCOPED_TRACE(std::string(NameOf(shape)) + " in the place of " + file.name);
      test_support::ClearReporterFiles();
      test_support::MakeKeptFileShape(shape, file.path, file.bound);
      received_.clear();
      Start();
      if (HasFatalFailure()) return;
      EXPECT_TRUE(test_support::AwaitMovedAside(file.path, shape, program_->pid()));
      client_.Close();
      ASSERT_TRUE(ExitsWithZero());
      EXPECT_TRUE(test_support::StartUpCounterIsZero(kTestBundleId));
    }
  }
}

}  // namespace
}  // namespace cirra4orbion_test
