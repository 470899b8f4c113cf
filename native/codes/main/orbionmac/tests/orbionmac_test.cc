// The real OrbionMac program as a child process with the test's own $HOME,
// a UI played by the test on "ob_ui.socket" and a plug-in side on
// "ob_gs.socket" in the test process's socket folder (which the program
// inherits): start-up, the inited notice, quitting when the UI leaves,
// SIGTERM, a UI socket it must not trust, and a crash reported to the
// report service's stand-in.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deploy_settings.h"
#include "log_decoder.h"
#include "orbion_data_ob_ui.pb.h"
#include "test_support/child_process.h"
#include "test_support/http_test_server.h"
#include "test_support/report_service_standin.h"
#include "test_support/local_socket.h"
#include "test_support/log_test_key.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"
#include "test_support/signal_state.h"
#include "test_support/waiters.h"
#include "user_defaults.h"

namespace {

using orbion_data::ob_ui::OrbionMessage;
using test_support::ChildProcess;
using test_support::LocalConnection;
using test_support::LocalListener;

constexpr auto kExitDeadline = std::chrono::seconds(60);
constexpr char kCrashCountKey[] = "com.brinmoor.kravik.exitedonstartUplimitkey";

// In this test process's socket folder, read on first use (after the test
// main has set it).
std::string UiSocket() { return common::DeploySettings::Get().SocketFile("ob_ui.socket"); }
std::string PluginSocket() { return common::DeploySettings::Get().SocketFile("ob_gs.socket"); }

bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The position of each text in `log`, in the order given; npos for a
// missing one.
std::vector<std::size_t> Positions(const std::string& log, const std::vector<std::string>& texts) {
  std::vector<std::size_t> positions;
  for (const std::string& text : texts) positions.push_back(log.find(text));
  return positions;
}

void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  std::vector<std::size_t> positions = Positions(log, texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_NE(positions[i], std::string::npos) << "missing: " << texts[i];
    if (i > 0) {
      EXPECT_LT(positions[i - 1], positions[i]) << texts[i - 1] << " before " << texts[i];
    }
  }
}

class OrbionMacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = &test_support::ProcessLogKey();
    // QoS reports go to a collector of the test's own.
    qos_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return test_support::HttpReply::Ok("ok"); });
    setenv("ORBION_QOS_ENDPOINT", qos_.HostPort().c_str(), 1);
    log_folder_ = std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  }

  std::unique_ptr<ChildProcess> StartClient() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{ORBIONMAC_PATH}, out_.File("stdout"),
                                          out_.File("stderr"));
  }

  logdecode::DecodeResult Log() const {
    return logdecode::DecodeLog(test_support::ReadFile(log_folder_ + "/orbionmac_release_new.log"),
                                key_->private_key);
  }

  bool AwaitLogText(const std::string& text,
                    std::chrono::milliseconds deadline = test_support::kWaitDeadline) const {
    return test_support::AwaitCondition([&] { return Log().text.find(text) != std::string::npos; }, deadline);
  }

  void Terminate(ChildProcess& client) const { client.Kill(SIGTERM); }

  // Waits for the end of the client: success when it exited with status 0;
  // otherwise how it ended and the end of its log.
  ::testing::AssertionResult ExitsWithZero(ChildProcess& client) const {
    int status = client.Wait(kExitDeadline);
    if (test_support::ExitedWith(status, 0)) return ::testing::AssertionSuccess();
    const std::string end = status == -1 ? "still running after 60 s" : "wait status " + std::to_string(status);
    return ::testing::AssertionFailure() << end << "\nthe client's log:\n" << LogTail();
  }

  std::string Stderr() const { return test_support::ReadFile(out_.File("stderr")); }

  // The end of the client's log, for a failure's message.
  std::string LogTail() const {
    const std::string text = Log().text;
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }

  const test_support::LogKeyPair* key_ = nullptr;
  test_support::HttpTestServer qos_;
  test_support::TempDir out_{"orbionmac-out"};
  std::string log_folder_;
};

OrbionMessage ReadEnvelope(LocalConnection& peer) {
  std::string payload;
  OrbionMessage message;
  EXPECT_EQ(peer.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  EXPECT_TRUE(message.ParseFromString(payload));
  return message;
}

TEST_F(OrbionMacTest, TellsTheUiItIsThereAndQuitsWhenTheUiLeaves) {
  LocalListener ui(UiSocket());
  auto client = StartClient();
  LocalConnection peer = ui.Accept();
  ASSERT_TRUE(peer.valid()) << "the client never connected";

  // The inited notice comes first, with the client's process id.
  OrbionMessage first = ReadEnvelope(peer);
  EXPECT_EQ(first.cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  EXPECT_EQ(first.inited_notify().pid(), static_cast<uint64_t>(client->pid()));
  EXPECT_EQ(first.rsp_seq(), 0u);
  EXPECT_EQ(first.req_seq(), 0u);

  // Some seconds later, unasked, the game state: no game.
  OrbionMessage second = ReadEnvelope(peer);
  EXPECT_EQ(second.cmd(), orbion_data::ob_ui::CMD_OB2UI_GAME_INFO_RESPONSE);
  EXPECT_EQ(second.game_info_rsp().game_id(), 0u);
  EXPECT_EQ(second.game_info_rsp().status(), orbion_data::ob_ui::GAME_STATUS_UNKNOWN);

  // Meanwhile it serves the plug-in socket, for its own user only.
  struct stat st {};
  ASSERT_EQ(lstat(PluginSocket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  peer.Close();
  ASSERT_TRUE(ExitsWithZero(*client)) << Stderr();
  EXPECT_FALSE(FileExists(PluginSocket()));
  EXPECT_EQ(test_support::ReadFile(out_.File("stdout")), "Hello, Orbion Mac Run!\n" + log_folder_ + "\n");

  logdecode::DecodeResult log = Log();
  ASSERT_TRUE(log.ok) << log.error;
  EXPECT_TRUE(log.closed) << "an orderly exit closes the log";
  ExpectInOrder(log.text, {"[DownloadMgr]Init", "[IpcElectronUi::Pimpl]Init", "[IpcCloudPlugin::Pimpl]Init", "[GameMgr::Pimpl]Init",
                           "[ElectronMgr::Pimpl]Init", "[ElectronMgr::Pimpl]OnConnectedUI",
                           "[ElectronMgr::Pimpl]OnDisConnectedUI", "[IpcElectronUi::Pimpl]UnInitialize",
                           "[IpcCloudPlugin::Pimpl]UnInitialize", "[GameMgr::Pimpl]UnInitialize",
                           "[ElectronMgr::Pimpl]UnInitialize"});
}

TEST_F(OrbionMacTest, SigtermShutsDownInOrder) {
  LocalListener ui(UiSocket());
  auto client = StartClient();
  LocalConnection peer = ui.Accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_EQ(ReadEnvelope(peer).cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  LocalConnection plugin = LocalConnection::Connect(PluginSocket());
  ASSERT_TRUE(plugin.valid());
  ASSERT_TRUE(AwaitLogText("[GameMgr::Pimpl]OnGsConnected"));

  Terminate(*client);
  ASSERT_TRUE(ExitsWithZero(*client)) << Stderr();
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_TRUE(plugin.WaitForClose());
  EXPECT_FALSE(FileExists(PluginSocket()));
  EXPECT_TRUE(FileExists(UiSocket()));
  // The reporter heard of the orderly end: however early, it is no crash on
  // start-up, so the start-up counter is back at 0.
  auto own = orbion_platform::UserDefaults::Open("com.brinmoor.orbion.mac.Orbion");
  std::optional<orbion_platform::plist::Value> count = own->ObjectForKey(kCrashCountKey);
  ASSERT_TRUE(count && count->AsInteger());
  EXPECT_EQ(*count->AsInteger(), 0);

  logdecode::DecodeResult log = Log();
  ASSERT_TRUE(log.ok) << log.error;
  EXPECT_TRUE(log.closed);
  const std::string sigterm_line = "[App]sigterm, signal 15 from pid " + std::to_string(getpid()) +
                                   ", proc_name: " + test_support::OwnProcessName() + "\n";
  ExpectInOrder(log.text, {sigterm_line, "[DownloadMgr]Uninitialize", "[IpcElectronUi::Pimpl]UnInitialize",
                           "[IpcCloudPlugin::Pimpl]UnInitialize", "[GameMgr::Pimpl]UnInitialize",
                           "[ElectronMgr::Pimpl]UnInitialize", "[GSThreadPool]Finalize"});
  // The connections it closed itself are not reported as lost.
  EXPECT_EQ(log.text.find("[ElectronMgr::Pimpl]OnDisConnectedUI"), std::string::npos);
  EXPECT_EQ(log.text.find("[GameMgr::Pimpl]OnGsDisConnected"), std::string::npos);
}

// SIGTERM at each moment of the client's life: every thread blocks it and
// none handles it, so the one thread that waits for it takes it whatever
// the others are doing (a sanitizer's runtime included); the client logs
// who sent it, shuts down and ends with status 0. Ending on its own when
// the signal comes, it still ends with status 0.
enum class Moment { kBeforeTheUiIsServed, kWithTheUiConnected, kWithThePluginSideConnected, kWhileItEndsOnItsOwn };

struct MomentCase {
  const char* name;
  Moment moment;
};

void PrintTo(const MomentCase& c, std::ostream* out) { *out << c.name; }

class OrbionMacStopSignalTest : public OrbionMacTest, public ::testing::WithParamInterface<MomentCase> {};

TEST_P(OrbionMacStopSignalTest, ASigtermEndsItWithStatusZeroAndSaysWhoSentIt) {
  const MomentCase& c = GetParam();
  LocalListener ui(UiSocket());
  auto client = StartClient();
  LocalConnection peer;
  LocalConnection plugin;
  if (c.moment == Moment::kBeforeTheUiIsServed) {
    // Its connection waits, never taken.
    ASSERT_TRUE(AwaitLogText("[IpcElectronUi::Pimpl]Init")) << LogTail();
  } else {
    peer = ui.Accept();
    ASSERT_TRUE(peer.valid());
    ASSERT_EQ(ReadEnvelope(peer).cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  }
  if (c.moment == Moment::kWithTheUiConnected) {
    const test_support::SignalTakers takers = test_support::TakersOf(client->pid(), SIGTERM);
    EXPECT_TRUE(takers.asynchronous.empty()) << ::testing::PrintToString(takers.asynchronous);
    EXPECT_EQ(takers.waiting, 1);
  }
  if (c.moment == Moment::kWithThePluginSideConnected) {
    plugin = LocalConnection::Connect(PluginSocket());
    ASSERT_TRUE(plugin.valid());
    ASSERT_TRUE(AwaitLogText("[GameMgr::Pimpl]OnGsConnected"));
  }
  if (c.moment == Moment::kWhileItEndsOnItsOwn) {
    // The UI leaves: the client quits.
    peer.Close();
    ASSERT_TRUE(AwaitLogText("[ElectronMgr::Pimpl]OnDisConnectedUI"));
  }
  Terminate(*client);
  ASSERT_TRUE(ExitsWithZero(*client)) << Stderr();
  const std::string log = Log().text;
  const bool told = log.find("[App]sigterm, signal 15 from pid " + std::to_string(getpid()) +
                             ", proc_name: " + test_support::OwnProcessName() + "\n") != std::string::npos;
  if (c.moment == Moment::kWhileItEndsOnItsOwn) {
    // Its loop may have ended before the signal was taken.
    EXPECT_NE(log.find("[GSThreadPool]Finalize"), std::string::npos) << LogTail();
  } else {
    EXPECT_TRUE(told) << LogTail();
    ExpectInOrder(log, {"[App]sigterm, signal 15", "[ElectronMgr::Pimpl]UnInitialize", "[GSThreadPool]Finalize"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, OrbionMacStopSignalTest,
    ::testing::Values(MomentCase{"BeforeTheUiIsServed", Moment::kBeforeTheUiIsServed},
                      MomentCase{"WithTheUiConnected", Moment::kWithTheUiConnected},
                      MomentCase{"WithThePluginSideConnected", Moment::kWithThePluginSideConnected},
                      MomentCase{"WhileItEndsOnItsOwn", Moment::kWhileItEndsOnItsOwn}),
    [](const ::testing::TestParamInfo<MomentCase>& info) { return std::string(info.param.name); });

TEST_F(OrbionMacTest, WithoutAUiItServesThePluginSocketUntilSigterm) {
  unlink(UiSocket().c_str());
  auto client = StartClient();
  ASSERT_TRUE(AwaitLogText("[IpcElectronUi::Pimpl]InitSocket, init client socket failed"));
  LocalConnection plugin = LocalConnection::Connect(PluginSocket());
  ASSERT_TRUE(plugin.valid()) << std::strerror(plugin.error());
  ASSERT_TRUE(AwaitLogText("[GameMgr::Pimpl]OnGsConnected"));
  plugin.Close();
  ASSERT_TRUE(AwaitLogText("[GameMgr::Pimpl]OnGsDisConnected"));

  Terminate(*client);
  ASSERT_TRUE(ExitsWithZero(*client)) << Stderr();
  logdecode::DecodeResult log = Log();
  EXPECT_TRUE(log.closed);
  EXPECT_NE(log.text.find("[App]sigterm, signal 15"), std::string::npos);
}

TEST_F(OrbionMacTest, StartsTheCrashReporterWithItsIdAndTheCrashServiceRoot) {
  unlink(UiSocket().c_str());
  test_support::ReportServiceStandin service(REPORT_STANDIN);
  ASSERT_TRUE(service.listening()) << service.process().StandardError();
  const std::string root = service.root();
  auto client = StartClient();
  ASSERT_TRUE(AwaitLogText("[KravikHelper]startMonitor, bundleId:com.brinmoor.orbion.mac.Orbion\n"));
  EXPECT_TRUE(AwaitLogText("[Init][KravikHelper]Init, appVersion:" + std::string(ORBION_FULL_VERSION) + "\n"));

  // The client's own user defaults count the start; its main loop resets
  // the count once the client has lived five seconds.
  auto own = orbion_platform::UserDefaults::Open("com.brinmoor.orbion.mac.Orbion");
  EXPECT_TRUE(test_support::AwaitCondition([&] { return own->ObjectForKey(kCrashCountKey).has_value(); }));
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    std::optional<orbion_platform::plist::Value> count = own->ObjectForKey(kCrashCountKey);
    return count && count->AsInteger() && *count->AsInteger() == 0;
  }));
  // The reporter's store: the id, and the default strategy on the service
  // root the deployment setting names.
  auto store = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
  std::optional<orbion_platform::plist::Value> strategy = store->ObjectForKey("com.brinmoor.kravik.strategy");
  ASSERT_TRUE(strategy && strategy->AsData());
  const std::string bytes(strategy->AsData()->begin(), strategy->AsData()->end());
  const std::string host = root.substr(root.find("://") + 3);
  EXPECT_NE(bytes.find("http://" + host + "/analytics/qsvsync"), std::string::npos);
  EXPECT_NE(bytes.find("https://" + host + "/analytics/qsvsync"), std::string::npos);

  // Its start-up request: the cold start's summary, read by the service with
  // the client's id, version and device facts.
  std::optional<Json::Value> start = service.WaitForRequest("641");
  ASSERT_TRUE(start) << service.process().StandardError();
  test_support::ExpectColdStartRequest(
      *start, {"e8c27a0f94", "com.brinmoor.orbion.mac.Orbion", ORBION_FULL_VERSION, "OrbionMac"});
  EXPECT_EQ((*start)["report"]["valueMap"]["A23"], ORBION_FULL_VERSION);

  Terminate(*client);
  ASSERT_TRUE(ExitsWithZero(*client)) << Stderr();
}

TEST_F(OrbionMacTest, SwitchedOffByTheDeploymentTheReporterLeavesNoTrace) {
  LocalListener ui(UiSocket());
  setenv("ORBION_CRASH_REPORTER", "off", 1);
  auto client = StartClient();
  unsetenv("ORBION_CRASH_REPORTER");
  LocalConnection peer = ui.Accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_EQ(ReadEnvelope(peer).cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  ASSERT_TRUE(AwaitLogText("[App]crash reporter switched off (ORBION_CRASH_REPORTER=off)\n"));
  // Past its first ticks (where a reporter hears of the launch).
  ASSERT_TRUE(AwaitLogText("[ElectronMgr::Pimpl]OnConnectedUI"));
  Terminate(*client);
  ASSERT_TRUE(ExitsWithZero(*client)) << Stderr();
  const std::string home = std::getenv("HOME");
  EXPECT_FALSE(FileExists(home + "/Library/Application Support/com.brinmoor.kravik"));
  EXPECT_FALSE(FileExists(home + "/Library/Preferences/com.brinmoor.kravik.keyValueStorage.plist"));
  EXPECT_FALSE(FileExists(home + "/Library/Preferences/com.brinmoor.orbion.mac.Orbion.plist"));
  EXPECT_EQ(Log().text.find("[KravikHelper]"), std::string::npos);
}

TEST_F(OrbionMacTest, ASegfaultIsReportedUnderTheClientsId) {
  unlink(UiSocket().c_str());
  test_support::LeaveFatalSignalsToPrograms();
  test_support::JsonLineProcess service({REPORT_STANDIN, "--tls"});
  std::optional<Json::Value> listening = service.WaitForLine(test_support::MemberIs("event", "listening"));
  ASSERT_TRUE(listening);
  setenv("ORBION_CRASH_URL", (*listening)["url"].asCString(), 1);
  setenv("ORBION_CA_FILE", (*listening)["ca_file"].asCString(), 1);
  auto client = StartClient();
  unsetenv("ORBION_CRASH_URL");
  unsetenv("ORBION_CA_FILE");
  // The reporter (and with it the crash handlers) is in place once the
  // start has returned.
  ASSERT_TRUE(AwaitLogText("[KravikHelper]startMonitor, bundleId:com.brinmoor.orbion.mac.Orbion\n"));

  client->KillMainThread(SIGSEGV);
  int status = client->Wait(kExitDeadline);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << Stderr();
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::optional<Json::Value> request = service.WaitForLine(test_support::ReportRequestOf("631"));
  ASSERT_TRUE(request) << Stderr() << "\nthe client's log:\n" << LogTail();
  EXPECT_EQ((*request)["headers"]["cmd"], "631");
  EXPECT_EQ((*request)["headers"]["prodId"], "e8c27a0f94");
  EXPECT_EQ((*request)["headers"]["bundleId"], "com.brinmoor.orbion.mac.Orbion");
  const Json::Value& reports = (*request)["report"]["list"];
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["type"], "100");
  EXPECT_EQ(reports[0]["expName"], "SIGSEGV");
  EXPECT_EQ(reports[0]["expMessage"], "SI_TKILL");
  EXPECT_NE(reports[0]["allStacks"].toStyledString().find("OrbionMac"), std::string::npos);

  // The crashed run could not call the client's exception callback: the
  // next start does, once.
  auto next = StartClient();
  EXPECT_TRUE(AwaitLogText(
      "[KravikHelper]OnExceptionCallback, exception_name:SIGSEGV, exception_reason:SI_TKILL\n"));
  Terminate(*next);
  ASSERT_TRUE(ExitsWithZero(*next)) << Stderr();
}

TEST_F(OrbionMacTest, UiSocketThatIsNotOurUsersSocketIsNotUsed) {
  test_support::TempDir dir("orbionmac-ui");
  LocalListener elsewhere(dir.File("real.socket"));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> clean_up;
  };
  std::unique_ptr<LocalListener> theirs;
  std::vector<Case> cases = {
      {"a regular file", [] { ASSERT_TRUE(test_support::WriteFile(UiSocket(), "not a socket")); },
       [] { unlink(UiSocket().c_str()); }},
      {"a link to a socket", [&] { ASSERT_EQ(symlink(elsewhere.path().c_str(), UiSocket().c_str()), 0); },
       [] { unlink(UiSocket().c_str()); }},
  };
  if (geteuid() == 0) {
    cases.push_back({"a socket of another user",
                     [&] {
                       theirs = std::make_unique<LocalListener>(UiSocket(), 0666);
                       ASSERT_EQ(lchown(UiSocket().c_str(), 65534, 65534), 0);
                     },
                     [&] { theirs.reset(); }});
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    unlink(UiSocket().c_str());
    // Each run starts without a log, so that no line of the previous run is
    // taken for one of this run.
    unlink((log_folder_ + "/orbionmac_release_new.log").c_str());
    test.arrange();
    auto client = StartClient();
    ASSERT_TRUE(AwaitLogText("is not a socket of this user"));
    ASSERT_TRUE(AwaitLogText("[IpcElectronUi::Pimpl]InitSocket, init client socket failed"));
    EXPECT_FALSE(elsewhere.TryAccept().valid());
    if (theirs) {
      EXPECT_FALSE(theirs->TryAccept().valid());
    }
    Terminate(*client);
    EXPECT_TRUE(ExitsWithZero(*client)) << Stderr();
    test.clean_up();
  }
}

}  // namespace
