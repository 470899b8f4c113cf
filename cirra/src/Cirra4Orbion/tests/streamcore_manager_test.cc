// The bridge with the real stand-in library (libstreamcore.so) and the test
// as the client on the plug-in socket: the ready notice, the client's
// messages turned into events delivered only when pumped, the answers and
// notices the program's calls send, channel sizes that would over-read,
// the socket's end as system state 0, a shut-down that still delivers
// what the program said last, a flood the library holds to its bound, a
// stop behind a flood taken ahead of all but a pump's part of it, and one
// behind a few notices taken after them.

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CRLog.h"
#include "StreamcoreManager.h"
#include "deploy_settings.h"
#include "journal_lines.h"
#include "line_budget.h"
#include "orbion_data_ob_gs.pb.h"
#include "standin_jwt.h"
#include "test_support/local_socket.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using orbion_data::ob_gs::GSOrbionMessage;
using test_support::LocalConnection;

class Recorder : public GsEventDelegate {
 public:
  void onRecvLaunchStreamHostEvent(bool success, uint64_t gameId, const std::string& gameName,
                                   const std::string& launchParam, const std::string& openId,
                                   const std::string& cloudGameId) override {
    Add("launch " + std::to_string(success) + " " + std::to_string(gameId) + " " + gameName + "|" + openId + "|" +
        cloudGameId);
    std::lock_guard lock(mutex_);
    launch_param = launchParam;
  }
  void onRecvGameLaunchRetEvent(bool success, uint64_t gameId) override {
    Add("launchRet " + std::to_string(success) + " " + std::to_string(gameId));
  }
  void onRecvGameStopRetEvent(bool success, uint64_t gameId) override {
    Add("stopRet " + std::to_string(success) + " " + std::to_string(gameId));
  }
  void onRecvJwtRetEvent(bool success, const std::string& ticket, uint32_t, uint32_t validPeriod) override {
    Add("jwt " + std::to_string(success) + " " + std::to_string(validPeriod));
    std::lock_guard lock(mutex_);
    this->ticket = ticket;
  }
  void onRecvCmd2StreamHostEvent(const char* data, int32_t size) override {
    Add("cmd " + std::string(data, static_cast<size_t>(size)));
  }
  void onStreamHostInited() override { Add("inited"); }
  void onRecvExitReq() override { Add("exit"); }
  void onSystemStateChanged(int32_t state) override { Add("state " + std::to_string(state)); }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool Has(const std::string& event) {
    auto events = Events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::mutex mutex_;
  std::string launch_param;
  std::string ticket;

 private:
  void Add(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events_;
};

using cirra4orbion_test::JournalLines;

std::vector<std::string> Calls(const std::string& path) { return cirra4orbion_test::JournalValues(path, "call"); }

class StreamcoreManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("STREAMCORE_JOURNAL", journal_.c_str(), 1); }

  // Pumps on this thread until the recorder has `event`.
  bool PumpUntil(const std::string& event) {
    return test_support::AwaitCondition([&] {
      manager_.fireSdkEvents();
      return recorder_->Has(event);
    });
  }

  GSOrbionMessage Read(LocalConnection& connection) {
    std::string payload;
    GSOrbionMessage message;
    EXPECT_EQ(connection.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
    EXPECT_TRUE(message.ParseFromString(payload));
    return message;
  }

  void Write(LocalConnection& connection, const GSOrbionMessage& message) {
    ASSERT_TRUE(connection.WriteFrame(message.SerializeAsString()));
  }

  test_support::TempDir dir_;
  std::string journal_ = dir_.File("streamcore.jsonl");
  test_support::LocalListener listener_{common::DeploySettings::Get().SocketFile("ob_gs.socket")};
  StreamcoreManager manager_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(StreamcoreManagerTest, BeforeInitialisationNothingReachesTheLibrary) {
  manager_.addDelegate(recorder_);
  EXPECT_FALSE(manager_.launchGame());
  EXPECT_FALSE(manager_.stopGame());
  EXPECT_FALSE(manager_.queryJwtTicket());
  manager_.fireSdkEvents();
  manager_.notifyStreamingState(0);
  manager_.dispatchStreamHostEvent2Sdk("hello", 5);
  manager_.finalizeSdk();
  EXPECT_TRUE(Calls(journal_).empty());
}

TEST_F(StreamcoreManagerTest, TheClientsDialogueBecomesEventsOnThePumpingThread) {
  ASSERT_TRUE(manager_.initializeSdk());
  ASSERT_TRUE(manager_.initializeSdk());
  manager_.addDelegate(recorder_);
  manager_.addDelegate(recorder_);  // held once

  LocalConnection client = listener_.Accept();
  ASSERT_TRUE(client.valid());
  GSOrbionMessage ready = Read(client);
  EXPECT_EQ(ready.cmd(), orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY);
  EXPECT_EQ(ready.inited_notify().pid(), static_cast<uint64_t>(getpid()));

  GSOrbionMessage launch;
  launch.set_cmd(orbion_data::ob_gs::CMD_O2G_LAUNCH_GAME_REQUEST);
  auto* request = launch.mutable_launch_game_req();
  request->set_game_id(1001);
  request->set_game_name("Road Game");
  request->mutable_user_info()->set_account_id("open-77");
  request->mutable_certi_info_oba()->set_channeled_znl_ticket("first-ticket");
  Write(client, launch);
  GSOrbionMessage renewed;
  renewed.set_cmd(orbion_data::ob_gs::CMD_O2G_CHANNELED_TICKET_NOTIFY);
  renewed.mutable_channeled_ticket_notify()->set_znl_ticket("road-ticket");
  Write(client, renewed);
  // Nothing is delivered without a pump.
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    for (const auto& line : JournalLines(journal_)) {
      if (line.get("received", "").asString() == "CMD_O2G_CHANNELED_TICKET_NOTIFY") return true;
    }
    return false;
  }));
  EXPECT_TRUE(recorder_->Events().empty());
  ASSERT_TRUE(PumpUntil("launch 1 1001 Road Game|open-77|"));
  {
    std::lock_guard lock(recorder_->mutex_);
    EXPECT_NE(recorder_->launch_param.find("\"game_name\":\"Road Game\""), std::string::npos);
    EXPECT_EQ(recorder_->launch_param.find("ticket"), std::string::npos) << "no ticket in the parameter";
  }

  // The ticket: minted from the client's current ticket; the stream host
  // is ready after it.
  ASSERT_TRUE(manager_.queryJwtTicket());
  ASSERT_TRUE(PumpUntil("inited"));
  EXPECT_TRUE(recorder_->Has("jwt 1 3600"));
  {
    std::lock_guard lock(recorder_->mutex_);
    EXPECT_TRUE(standin::IsStandinJwt(recorder_->ticket));
    // Minted from the ticket the client named last, for the launched game.
    const std::string& ticket = recorder_->ticket;
    std::string claims_text;
    ASSERT_TRUE(standin::Base64UrlDecode(ticket.substr(ticket.find('.') + 1, ticket.rfind('.') - ticket.find('.') - 1),
                                         &claims_text));
    Json::Value claims;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(claims_text.data(), claims_text.data() + claims_text.size(), &claims, nullptr));
    const int64_t iat = claims["iat"].asInt64();
    EXPECT_EQ(ticket, standin::MintStandinJwt("road-ticket", 1001, iat, claims["exp"].asInt64() - iat));
  }

  ASSERT_TRUE(manager_.launchGame());
  GSOrbionMessage answer = Read(client);
  EXPECT_EQ(answer.cmd(), orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE);
  EXPECT_EQ(answer.launch_game_rsp().game_id(), 1001u);
  EXPECT_TRUE(answer.launch_game_rsp().ret());
  ASSERT_TRUE(PumpUntil("launchRet 1 1001"));

  manager_.notifyStreamingState(0);
  GSOrbionMessage start = Read(client);
  EXPECT_EQ(start.cmd(), orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY);
  EXPECT_EQ(start.consuming_start_notify().game_id(), 1001u);

  // Channel bytes both ways; sizes that would read past the text are dropped.
  GSOrbionMessage dispatch;
  dispatch.set_cmd(orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY);
  dispatch.mutable_dispatch_info_notify()->set_msg(std::string("to\0plugins", 10));
  Write(client, dispatch);
  ASSERT_TRUE(PumpUntil("cmd " + std::string("to\0plugins", 10)));
  manager_.dispatchStreamHostEvent2Sdk("hello", 6);
  manager_.dispatchStreamHostEvent2Sdk("hello", -1);
  manager_.dispatchStreamHostEvent2Sdk("hello world", 5);

  GSOrbionMessage stop;
  stop.set_cmd(orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  stop.set_req_seq(9);
  stop.mutable_stop_game_req()->set_game_id(1001);
  Write(client, stop);
  GSOrbionMessage stopped = Read(client);
  EXPECT_EQ(stopped.cmd(), orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE);
  EXPECT_EQ(stopped.rsp_seq(), 9u);
  EXPECT_TRUE(stopped.stop_game_rsp().ret());
  ASSERT_TRUE(PumpUntil("exit"));
  ASSERT_TRUE(manager_.stopGame());
  ASSERT_TRUE(PumpUntil("stopRet 1 1001"));

  // The last word before the shut-down still reaches the client.
  manager_.notifyStreamingState(1);
  manager_.finalizeSdk();
  GSOrbionMessage end = Read(client);
  EXPECT_EQ(end.cmd(), orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY);
  EXPECT_TRUE(client.WaitForClose());

  // Finalized: later pumps and calls do nothing.
  const size_t calls = Calls(journal_).size();
  manager_.fireSdkEvents();
  EXPECT_FALSE(manager_.launchGame());
  EXPECT_FALSE(manager_.queryJwtTicket());
  manager_.notifyStreamingState(1);
  EXPECT_EQ(Calls(journal_).size(), calls);

  std::vector<std::string> dispatched;
  for (const auto& line : JournalLines(journal_)) {
    if (line.get("call", "").asString() == "DispatchStreamHostEvent") dispatched.push_back(line["data"].asString());
  }
  EXPECT_EQ(dispatched, std::vector<std::string>{"hello"});
  // Each event reached the delegate once.
  auto events = recorder_->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "exit"), 1);
}

TEST_F(StreamcoreManagerTest, TheSocketsEndIsSystemStateZero) {
  ASSERT_TRUE(manager_.initializeSdk());
  manager_.addDelegate(recorder_);
  LocalConnection client = listener_.Accept();
  ASSERT_TRUE(client.valid());
  Read(client);
  client.Close();
  ASSERT_TRUE(PumpUntil("state 0"));
  manager_.finalizeSdk();
}

TEST_F(StreamcoreManagerTest, ARefusingLibraryIsNotInitialised) {
  ASSERT_TRUE(test_support::WriteFile(dir_.File("scenario.json"), R"({"initialize": 5})"));
  setenv("STREAMCORE_SCENARIO", dir_.File("scenario.json").c_str(), 1);
  EXPECT_FALSE(manager_.initializeSdk());
  EXPECT_FALSE(manager_.launchGame());
  unsetenv("STREAMCORE_SCENARIO");
}

// Sizes past the text would have the library read past the message: each
// is dropped, and a peer that sends them one after another has its first
// lines about them written, within their family's burst of log bytes, not
// one each.
TEST_F(StreamcoreManagerTest, SizesPastTheTextAreDroppedWithinTheirLinesBudget) {
  constexpr std::size_t kMessages = 5000;
  ASSERT_TRUE(manager_.initializeSdk());
  std::vector<std::string> lines;
  std::mutex mutex;
  CRLog::sharedInstance().setLogHandler([&](int32_t, const std::string& message) {
    std::lock_guard lock(mutex);
    if (message.rfind("dispatchStreamHostEvent2Sdk, size 6 out of range", 0) == 0) lines.push_back(message);
  });
  for (std::size_t i = 0; i < kMessages; ++i) manager_.dispatchStreamHostEvent2Sdk("hello", 6);
  CRLog::sharedInstance().setLogHandler(nullptr);
  manager_.finalizeSdk();
  std::lock_guard lock(mutex);
  std::size_t written = 0;
  for (const auto& line : lines) written += 2 * line.size();
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LT(lines.size(), kMessages / 10);
  // Each line written is charged its record and its console copy, each
  // holding its text; the last line written may take the budget into debt.
  EXPECT_LE(written, orbion_platform::LineBudget::Terms{}.burst_bytes + 1024);
  for (const auto& line : JournalLines(journal_)) EXPECT_NE(line.get("call", "").asString(), "DispatchStreamHostEvent");
}

GSOrbionMessage Notice(const std::string& bytes) {
  GSOrbionMessage dispatch;
  dispatch.set_cmd(orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY);
  dispatch.mutable_dispatch_info_notify()->set_msg(bytes);
  return dispatch;
}

// A client that floods the library with notices while the program does not
// pump: the library holds a bound of them (16 MiB) and takes no more from
// the socket until the program pumps (its queue once took them all: 114
// MiB for 4 MiB of notices); every notice still reaches the program, in
// order, no more than a bound of them in a pump.
TEST_F(StreamcoreManagerTest, AFloodWaitsInTheSocketPastTheLibrarysBound) {
  ASSERT_TRUE(manager_.initializeSdk());
  manager_.addDelegate(recorder_);
  LocalConnection client = listener_.Accept();
  ASSERT_TRUE(client.valid());
  Read(client);
  constexpr size_t kNotices = 24 * 1024;  // of 1 KiB: past the bound
  constexpr size_t kHeldBound = 16u << 20;
  constexpr size_t kPumpBound = 4096;
  std::string flood;
  for (size_t i = 0; i < kNotices; ++i) {
    std::string bytes = "n" + std::to_string(i) + ":";
    bytes.resize(1024, 'x');
    flood += test_support::Frame(Notice(bytes).SerializeAsString());
  }
  // The socket takes less than the flood: it is written beside.
  bool written = false;
  std::thread writer([&] { written = client.WriteAll(flood); });
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    for (const auto& line : JournalLines(journal_)) {
      if (line.get("held", "").asString() == "queue full" && line["lane"].asString() == "notices") {
        EXPECT_LE(line["bytes"].asUInt64(), kHeldBound);
        EXPECT_GT(line["bytes"].asUInt64(), kHeldBound - (4u << 10));
        return true;
      }
    }
    return false;
  })) << "the library took no more than its bound";
  EXPECT_TRUE(recorder_->Events().empty()) << "nothing without a pump";

  size_t most_in_a_pump = 0;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    const size_t before = recorder_->Events().size();
    manager_.fireSdkEvents();
    const size_t after = recorder_->Events().size();
    most_in_a_pump = std::max(most_in_a_pump, after - before);
    return after >= kNotices;
  }));
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_LE(most_in_a_pump, kPumpBound);
  const auto events = recorder_->Events();
  ASSERT_EQ(events.size(), kNotices);
  for (size_t i = 0; i < kNotices; ++i) {
    ASSERT_EQ(events[i].rfind("cmd n" + std::to_string(i) + ":", 0), 0u) << i;
    ASSERT_EQ(events[i].size(), 4 + 1024) << i;
  }
  manager_.finalizeSdk();
}

// A stop the client sends after a flood of notices (more than a pump takes
// several times over): the library reads on past the flood and answers the
// stop at once, before any pump. The next pump hands the program what came
// before the stop as far as a pump's part goes, in order, then the exit
// request, ahead of the rest of the flood, which follows in order.
TEST_F(StreamcoreManagerTest, AStopBehindAFloodOfNoticesGoesAfterAPumpsPartOfThem) {
  // A line for each notice would cost the library's reading more than
  // the notices do.
  unsetenv("STREAMCORE_JOURNAL");
  ASSERT_TRUE(manager_.initializeSdk());
  manager_.addDelegate(recorder_);
  LocalConnection client = listener_.Accept();
  ASSERT_TRUE(client.valid());
  Read(client);
  constexpr size_t kNotices = 20000;
  constexpr size_t kPumpBound = 4096;
  std::string flood;
  for (size_t i = 0; i < kNotices; ++i) flood += test_support::Frame(Notice("n" + std::to_string(i)).SerializeAsString());
  GSOrbionMessage stop;
  stop.set_cmd(orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  stop.mutable_stop_game_req()->set_game_id(1001);
  flood += test_support::Frame(stop.SerializeAsString());
  bool written = false;
  std::thread writer([&] { written = client.WriteAll(flood); });
  // No pump yet: answered all the same.
  std::string payload;
  const LocalConnection::ReadStatus read = client.ReadFrame(&payload);
  if (read != LocalConnection::ReadStatus::kFrame) ::shutdown(client.fd(), SHUT_RDWR);  // the writer ends
  writer.join();
  ASSERT_EQ(read, LocalConnection::ReadStatus::kFrame) << "no answer to the stop";
  EXPECT_TRUE(written);
  GSOrbionMessage answer;
  ASSERT_TRUE(answer.ParseFromString(payload));
  EXPECT_EQ(answer.cmd(), orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE);
  EXPECT_TRUE(recorder_->Events().empty());

  manager_.fireSdkEvents();
  ASSERT_EQ(recorder_->Events().size(), kPumpBound + 1);
  EXPECT_EQ(recorder_->Events().back(), "exit");
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    manager_.fireSdkEvents();
    return recorder_->Events().size() >= kNotices + 1;
  }));
  auto events = recorder_->Events();
  ASSERT_EQ(events.size(), kNotices + 1);
  events.erase(events.begin() + kPumpBound);
  for (size_t i = 0; i < kNotices; ++i) ASSERT_EQ(events[i], "cmd n" + std::to_string(i)) << i;
  manager_.finalizeSdk();
}

// What the client sent shortly before a stop, at an ordinary pace, comes
// to the program before the exit request, in one pump or over several.
TEST_F(StreamcoreManagerTest, NoticesSentBeforeAStopComeBeforeItsExitRequest) {
  ASSERT_TRUE(manager_.initializeSdk());
  manager_.addDelegate(recorder_);
  LocalConnection client = listener_.Accept();
  ASSERT_TRUE(client.valid());
  Read(client);
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) {
    Write(client, Notice("n" + std::to_string(i)));
    want.push_back("cmd n" + std::to_string(i));
    // Pumps now and then, as the program's timer does.
    if (i % 7 == 0) manager_.fireSdkEvents();
  }
  GSOrbionMessage stop;
  stop.set_cmd(orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  stop.mutable_stop_game_req()->set_game_id(1001);
  Write(client, stop);
  // Answered as it is read: the library holds the last notices and the
  // exit request together when the program pumps next.
  EXPECT_EQ(Read(client).cmd(), orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE);
  want.push_back("exit");
  ASSERT_TRUE(PumpUntil("exit"));
  EXPECT_EQ(recorder_->Events(), want);
  manager_.finalizeSdk();
}

}  // namespace
