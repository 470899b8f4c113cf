#include "bridge_fixture.h"

#include <unistd.h>

#include "component_mgr.h"
#include "component_names.h"
#include "deploy_settings.h"
#include "singleton.h"
#include "test_support/log_test_key.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace bridge_test {

namespace {

// In this test process's socket folder, read on first use (after the test
// main has set it).
std::string UiSocket() { return common::DeploySettings::Get().SocketFile("ob_ui.socket"); }
std::string PluginSocket() { return common::DeploySettings::Get().SocketFile("ob_gs.socket"); }

// The name given here is the one under which the bridge's Init looks up its partners. A null
// component is passed on, and the environment's start loop reports it.
std::shared_ptr<common::IComponent> Create(const std::string& class_name, const std::string& name) {
  std::shared_ptr<common::IComponent> component = common::ComponentMgr::Instance().GenComponent(class_name);
  if (component) component->SetName(name);
  return component;
}

}  // namespace

bool AssistantStandin::AddListener(std::weak_ptr<orbion_mac::modules::IAssistMgrListener> listener) {
  std::lock_guard<std::mutex> guard(mutex_);
  listeners_.push_back(std::move(listener));
  return true;
}

bool AssistantStandin::AsyncQueryGameAssist(uint64_t game_id, bool query_directly) {
  bool answer_now = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back({game_id, query_directly, false});
    // Only game id 2 is answered from the cache, through the Mrt callback; queries for other games
    // are just recorded.
    answer_now = from_cache_ && game_id == 2;
  }
  // Walk takes the same non-recursive mutex, so the lock above must be released first. That is why
  // the decision is carried out of the block in `answer_now`.
  if (answer_now) Walk([&](auto& l) { l.OnMrtAssistRecv(cached_mrt_, true); });
  return true;
}

bool AssistantStandin::AsyncReportGameAssist(const OrbionMessage& message, uint64_t game_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  // For a report the last field tells whether the settings payload arrived, so a test can see that
  // the bridge passed on the whole message.
  calls_.push_back({game_id, false, message.has_game_assist_set_req()});
  return true;
}

std::vector<AssistantStandin::Call> AssistantStandin::Calls() {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

void AssistantStandin::AnswerHbd(bool ok) {
  orbion_data::ob_ui::HBDAssistInfo info;
  info.mutable_ranking()->set_enable(true);
  Walk([&](auto& l) { l.OnHbdAssistRecv(info, ok); });
}

void AssistantStandin::AnswerMrt(const orbion_data::ob_ui::MRTAssistInfo& info, bool ok) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Kept before the listeners are told, so a later query answered from the cache returns these
    // same settings.
    cached_mrt_ = info;
  }
  Walk([&](auto& l) { l.OnMrtAssistRecv(info, ok); });
}

void AssistantStandin::AnswerQvr(bool ok) {
  orbion_data::ob_ui::QVRAssistInfo info;
  info.set_value17(3);
  Walk([&](auto& l) { l.OnQvrAssistRecv(info, ok); });
}

void AssistantStandin::Walk(const std::function<void(orbion_mac::modules::IAssistMgrListener&)>& call) {
  // As the component does: listener calls under its listener lock.
  std::lock_guard<std::mutex> guard(mutex_);
  // A listener that is gone is skipped, and lock() keeps a live one alive during its call. The
  // callback must not call back into this object, because the mutex is still held.
  for (const auto& weak : listeners_) {
    if (auto listener = weak.lock()) call(*listener);
  }
}

BridgeEnvironment::BridgeEnvironment(bool with_assistant) {
  test_support::ProcessLogKey();
  log = std::make_unique<test_support::LogCapture>();
  common::ThreadPool::GetInstance()->Initialize();
  // The UI's end must be listening before the bridge's Init, which connects inside InitSocket. The
  // connection then waits in the listener's queue until Accept below.
  ui_listener = std::make_unique<test_support::LocalListener>(UiSocket());
  // A socket file left by an earlier run would make a bind to the same path fail.
  unlink(PluginSocket().c_str());

  std::vector<std::shared_ptr<common::IComponent>> components = {
      Create("orbion_mac::modules::IpcElectronUi", orbion_mac::kComIpcElectron),
      Create("orbion_mac::modules::IpcCloudPlugin", orbion_mac::kComIpcCloudPlugin),
      Create("orbion_mac::modules::GameMgr", orbion_mac::kComGameMgr),
  };
  if (with_assistant) {
    common::ComponentMgr::Instance().SetFactory("bridge_test::AssistantStandin",
                                                [] { return std::make_shared<AssistantStandin>(); });
    assistant = std::dynamic_pointer_cast<AssistantStandin>(
        Create("bridge_test::AssistantStandin", orbion_mac::kComAssistMgr));
  }
  // The bridge comes last: its Init looks up the UI endpoint, the game manager and the optional
  // assistant, which must exist by then.
  components.push_back(Create("orbion_mac::modules::ElectronMgr", orbion_mac::kComElectronMgr));
  for (const auto& component : components) {
    if (!component || !component->Init()) {
      ADD_FAILURE() << "a component did not start";
      return;
    }
  }
  ui = ui_listener->Accept();
  std::string payload;
  if (ui.ReadFrame(&payload) != test_support::LocalConnection::ReadStatus::kFrame ||
      !first_message.ParseFromString(payload)) {
    ADD_FAILURE() << "nothing came from the bridge";
  }
}

namespace {

BridgeEnvironment* g_environment = nullptr;

// After the last test: the components close their sockets (a connection
// the client closes itself is not reported as lost, so the bridge does not
// end the program) and the pool's workers are joined.
class ShutDown : public ::testing::Environment {
 public:
  void TearDown() override {
    // No test may have called Env, for instance when a filter leaves none that needs it; then
    // there is nothing to close.
    if (g_environment == nullptr) return;
    common::ComponentMgr::Instance().Uninitialize();
    common::ThreadPool::GetInstance()->Finalize();
  }
};

// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const kShutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

}  // namespace

// `with_assistant` counts only on the first call; later calls get the existing environment
// whatever they pass. Tests with and without an assistant therefore need separate processes.
BridgeEnvironment& Env(bool with_assistant) {
  // Never destroyed: the UI connection must outlive every component.
  if (g_environment == nullptr) g_environment = new BridgeEnvironment(with_assistant);
  return *g_environment;
}

orbion_mac::base::CommonInfo& BridgeTest::store() {
  return common::Singleton<orbion_mac::base::CommonInfo>::GetInstance();
}

OrbionMessage Command(orbion_data::ob_ui::OrbionCmd cmd, uint64_t req_seq) {
  OrbionMessage message;
  message.set_cmd(cmd);
  message.set_req_seq(req_seq);
  return message;
}

void BridgeTest::SendFromUi(const OrbionMessage& message) {
  ASSERT_TRUE(env().ui.WriteFrame(message.SerializeAsString()));
}

OrbionMessage BridgeTest::ReadAtUi() {
  std::string payload;
  OrbionMessage message;
  // EXPECT is used because GoogleTest's ASSERT macros return without a value and do not compile in
  // a function that returns one.
  EXPECT_EQ(env().ui.ReadFrame(&payload), test_support::LocalConnection::ReadStatus::kFrame);
  EXPECT_TRUE(message.ParseFromString(payload));
  return message;
}

void BridgeTest::ExpectNothingElseSent() {
  // The bridge handles commands one at a time and answers this one directly, so frames sent by
  // earlier commands come first. One frame is read: a leftover stop answer, for example, fails the
  // comparison.
  SendFromUi(Command(orbion_data::ob_ui::CMD_UI2OB_GAME_INFO_REQUEST));
  EXPECT_EQ(ReadAtUi().cmd(), orbion_data::ob_ui::CMD_OB2UI_GAME_INFO_RESPONSE) << "something came before it";
}

test_support::LocalConnection BridgeTest::ConnectPlugin() {
  const char kSeen[] = "[GameMgr::Pimpl]OnGsConnected";
  test_support::LogCapture& log = *env().log;
  log.Sync();
  // Earlier connections in this process have left the same line in the log, so only growth counts:
  // with two lines before, the wait ends at the third. The count must be taken before connecting,
  // or a quick line would already be included and the wait would fail.
  const std::size_t before = log.LinesWith(kSeen).size();
  test_support::LocalConnection plugin = test_support::LocalConnection::Connect(PluginSocket());
  EXPECT_TRUE(plugin.valid());
  EXPECT_TRUE(test_support::AwaitCondition([&] { return log.Sync() && log.LinesWith(kSeen).size() > before; }));
  return plugin;
}

}  // namespace bridge_test
