// The logdecode program as its user runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "log_utils_pimpl.h"
#include "test_support/child_process.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;

// One finished run: the status that ChildProcess::Wait gave, to be judged with ExitedWith, and
// what the program wrote to its two output streams. The -1 stands only until a run has filled it
// in.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

class LogdecodeMainTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here ends SetUp, and GoogleTest then skips the test body, so no test runs
  // against a half-made key or log.
  void SetUp() override {
    key_ = &test_support::ProcessLogKey();
    key_file_ = dir_.File("reader.key");
    // This key file ends in a newline, while the wrong-key test writes its other key without one,
    // so both forms have to get through the program's key reading.
    ASSERT_TRUE(test_support::WriteFile(key_file_, key_->private_hex + "\n"));
    // A real log, written by the facility on a private instance.
    LogUtils::Pimpl writer;
    writer.SetLogFilePath(dir_.File("logs"), "orbionmac");
    ASSERT_TRUE(writer.InitLogFile());
    for (int i = 0; i < 20; ++i) writer.WriteLog("[TRACE] line " + std::to_string(i));
    // The path is copied out because writer is destroyed when SetUp returns. The tests therefore
    // read a log whose writer is gone.
    log_file_ = writer.new_log_path();
  }

  // Puts the program's path in front of args and reads the two output files only after Wait has
  // returned. Calls within one test reuse the same file names, so the contents are copied into the
  // result before the next call.
  ProgramRun Logdecode(std::vector<std::string> args) {
    args.insert(args.begin(), LOGDECODE_PROGRAM);
    ProgramRun run;
    test_support::ChildProcess child(args, dir_.File("out"), dir_.File("err"));
    run.status = child.Wait(std::chrono::seconds(60));
    run.out = ReadFile(dir_.File("out"));
    run.err = ReadFile(dir_.File("err"));
    return run;
  }

  test_support::TempDir dir_;
  const test_support::LogKeyPair* key_ = nullptr;
  std::string key_file_;
  std::string log_file_;
};

TEST_F(LogdecodeMainTest, PrintsTheLinesOfALog) {
  ProgramRun run = Logdecode({"--key", key_file_, log_file_});
  EXPECT_TRUE(test_support::ExitedWith(run.status, 0)) << run.err;
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "[TRACE] line " + std::to_string(i) + "\n";
  EXPECT_EQ(run.out, expected + "\nLOG SHUTDOWN...\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(LogdecodeMainTest, HelpAndUsageErrors) {
  ProgramRun help = Logdecode({"--help"});
  EXPECT_TRUE(test_support::ExitedWith(help.status, 0));
  EXPECT_NE(help.out.find("usage: logdecode --key KEYFILE LOGFILE"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string error_part;
  } cases[] = {
      {{log_file_}, "--key KEYFILE is required"},
      {{"--key", key_file_}, "a log file is required"},
      {{"--key"}, "--key needs a file"},
      {{"--bogus", log_file_}, "unknown option --bogus"},
      {{"--key", key_file_, log_file_, log_file_}, "only one log file"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Logdecode(c.args);
    // Status 2 stands for a wrong command line; the next test expects 1 when the command line is
    // well formed but a file or key cannot be used.
    EXPECT_TRUE(test_support::ExitedWith(run.status, 2)) << c.error_part;
    EXPECT_NE(run.err.find(c.error_part), std::string::npos) << run.err;
  }
}

TEST_F(LogdecodeMainTest, WrongKeyAndMissingFilesFailClearly) {
  const std::string other_key = dir_.File("other.key");
  // A properly formed key of another pair, so the run gets past the hex check that stops bad.key
  // and fails only at deciphering.
  ASSERT_TRUE(test_support::WriteFile(other_key, test_support::MakeLogKeyPair().private_hex));
  const std::string bad_key = dir_.File("bad.key");
  ASSERT_TRUE(test_support::WriteFile(bad_key, "not a key"));
  struct Case {
    std::vector<std::string> args;
    std::string error_part;
  } cases[] = {
      {{"--key", other_key, log_file_}, "does not decipher with this key"},
      {{"--key", bad_key, log_file_}, "not a hex digit"},
      {{"--key", dir_.File("absent.key"), log_file_}, "cannot read the key file"},
      {{"--key", key_file_, dir_.File("absent.log")}, "cannot read"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Logdecode(c.args);
    EXPECT_TRUE(test_support::ExitedWith(run.status, 1)) << c.error_part;
    EXPECT_NE(run.err.find(c.error_part), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
