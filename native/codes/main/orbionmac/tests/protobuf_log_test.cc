// protobuf's own lines (one for each string that is not UTF-8 in a parsed
// envelope) go to the client's log, counted, and none to stderr.
#include "protobuf_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "orbion_data_ob_ui.pb.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace {

// Envelope bytes whose ticket holds 0xff, which no UTF-8 text holds.
std::string EnvelopeWithInvalidUtf8() {
  orbion_data::ob_ui::OrbionMessage message;
  message.set_cmd(orbion_data::ob_ui::CMD_UI2OB_TICKET_UPDATE_NOTIFY);
  message.mutable_ticket_update_notify()->set_znl_ticket("#");
  std::string bytes = message.SerializeAsString();
  bytes[bytes.find('#')] = '\xff';
  return bytes;
}

// Standard error goes to a file while the object lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    saved_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST(ProtobufLogTest, LinesGoToTheLogInFullWithinTheirBudgetThenCounted) {
  test_support::LogCapture log;
  test_support::TempDir dir("protobuf-log");
  orbion_mac::InstallProtobufLogHandler();
  const std::string bytes = EnvelopeWithInvalidUtf8();
  {
    StderrToFile redirect(dir.File("stderr"));
    for (int i = 0; i < 1000; ++i) {
      orbion_data::ob_ui::OrbionMessage message;
      EXPECT_FALSE(message.ParseFromString(bytes));
    }
  }
  orbion_mac::FlushProtobufLog();
  EXPECT_EQ(test_support::ReadFile(dir.File("stderr")), "");
  ASSERT_TRUE(log.Sync());
  std::vector<std::string> in_full = log.LinesWith("[App]protobuf ERROR ");
  // Within their budget of log bytes: 32 KiB of these lines, and one past.
  std::size_t logged = 0;
  for (const std::string& line : in_full) logged += line.size();
  EXPECT_LE(logged, (32u << 10) + in_full.front().size());
  EXPECT_GE(in_full.size(), 50u);
  EXPECT_NE(in_full[0].find("invalid UTF-8"), std::string::npos) << in_full[0];
  std::vector<std::string> counts = log.LinesWith("[App]protobuf wrote ");
  ASSERT_FALSE(counts.empty());
  uint64_t counted = 0;
  for (const std::string& line : counts) counted += std::stoull(line.substr(line.find("wrote ") + 6));
  EXPECT_EQ(counted, 1000u - in_full.size());
  EXPECT_NE(counts.back().find("lines, 1000 in all"), std::string::npos) << counts.back();
}

}  // namespace
