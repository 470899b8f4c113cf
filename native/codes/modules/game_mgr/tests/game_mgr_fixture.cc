#include "game_mgr_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "component.h"
#include "component_mgr.h"
#include "component_names.h"
#include "deploy_settings.h"
#include "qos_command.h"
#include "singleton.h"
#include "test_support/log_test_key.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace game_mgr_test {

namespace {

std::shared_ptr<common::IComponent> Create(const char* class_name, const std::string& name) {
  std::shared_ptr<common::IComponent> component = common::ComponentMgr::Instance().GenComponent(class_name);
  if (component) component->SetName(name);
  return component;
}

}  // namespace

std::vector<RecordingListener::Event> RecordingListener::Events() {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

std::vector<RecordingListener::Event> RecordingListener::EventsOf(const std::string& kind, uint64_t game_id) {
  std::vector<Event> found;
  // Events() returns a copy, so moving out of it leaves the recorded events whole.
  for (Event& event : Events()) {
    if (event.kind == kind && event.game_id == game_id) found.push_back(std::move(event));
  }
  return found;
}

void RecordingListener::SetHook(std::function<void(const Event&)> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  hook_ = std::move(hook);
}

void RecordingListener::Add(Event event) {
  // The hook runs on a copy, outside the lock, so it may take its time or call back into this
  // listener. It also runs before the event is stored: a test that finds the event can rely on
  // what the hook wrote. SetHook(nullptr) does not wait for a copy already taken.
  std::function<void(const Event&)> hook;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    hook = hook_;
  }
  if (hook) hook(event);
  std::lock_guard<std::mutex> guard(mutex_);
  events_.push_back(std::move(event));
}

Environment::Environment() {
  // The log's reader key and the deployment settings come first: both are
  // read once, by whatever needs them first.
  test_support::ProcessLogKey();
  web = std::make_unique<webapi_standin::Standin>(webapi_standin::StandinOptions{}, web_lines);
  setenv("ORBION_WEBAPI_ROOT", web->BaseUrl().c_str(), 1);
  setenv("ORBION_TRACE_ROOT", web->BaseUrl().c_str(), 1);
  setenv("ORBION_GUARD_HOST", kGuardHost, 1);
  // A salt from the caller's environment would keep kHashidsThirdId from decoding to
  // kDecodedThirdId.
  unsetenv("ORBION_HASHIDS_SALT");
  log = std::make_unique<test_support::LogCapture>();
  common::QosReporter::Instance().SetReportDomain(qos.HostPort());
  common::ThreadPool::GetInstance()->Initialize();

  // PluginSocket() reads the deployment settings, so this has to follow the setenv calls; it
  // removes a file left at the path before the endpoint serves there.
  unlink(PluginSocket().c_str());
  auto endpoint = Create("orbion_mac::modules::IpcCloudPlugin", orbion_mac::kComIpcCloudPlugin);
  auto manager = Create("orbion_mac::modules::GameMgr", orbion_mac::kComGameMgr);
  // The endpoint is initialised before the manager. On failure game_mgr stays null, which SetUp
  // checks for every test.
  if (!endpoint || !manager || !endpoint->Init() || !manager->Init()) {
    ADD_FAILURE() << "the plug-in endpoint or the game manager did not start";
    return;
  }
  game_mgr = std::dynamic_pointer_cast<orbion_mac::modules::IGameMgr>(manager);
  game_mgr->AddListener(listener);
}

namespace {

Environment* g_environment = nullptr;

// After the last test: the components close their sockets and the pool's
// workers are joined, as at the client's shut-down, so that no worker is
// left waiting for a plug-in side when the process ends.
class ShutDown : public ::testing::Environment {
 public:
  void TearDown() override {
    // No test asked for the environment, so nothing was started.
    if (g_environment == nullptr) return;
    common::ComponentMgr::Instance().Uninitialize();
    g_environment->web->Stop();
    common::ThreadPool::GetInstance()->Finalize();
    // The collector's threads are joined too: the environment itself lives
    // on to the end of the process.
    g_environment->qos.Stop();
  }
};

// Registered during static initialisation, ahead of the test run; GoogleTest owns the object, and
// the pointer exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const kShutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

}  // namespace

// The first call is not locked; GameMgrTest::SetUp makes it on the test thread.
Environment& Env() {
  // Lives until the process ends, like the components of the client.
  if (g_environment == nullptr) g_environment = new Environment();
  return *g_environment;
}

std::string PluginSocket() { return common::DeploySettings::Get().SocketFile("ob_gs.socket"); }

// Each round runs the queue before it tests the condition, so work that the condition depends on
// can happen on this very thread.
bool PumpUntil(const std::function<bool()>& condition) {
  return test_support::AwaitCondition([&] {
    common::ThreadPool::GetInstance()->Update();
    return condition();
  });
}

void GameMgrTest::SetUp() {
  // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a null
  // manager.
  ASSERT_TRUE(env().game_mgr);
  env().web->ResetScript();
  // A test that ends with a game leaves the state for the next one in this
  // process; this sets it back to "no game".
  env().game_mgr->Uninitialize();
}

orbion_mac::base::CommonInfo& GameMgrTest::store() {
  return common::Singleton<orbion_mac::base::CommonInfo>::GetInstance();
}

orbion_data::ob_ui::UI2OBLaunchGameReq GameMgrTest::Request(uint64_t game_id) {
  orbion_data::ob_ui::UI2OBLaunchGameReq r;
  r.set_game_id(game_id);
  // With type 1, ParamsValid would also ask for a complete login-service ticket.
  r.set_game_type(2);
  r.set_session_id("session-" + std::to_string(game_id));
  r.set_channel(orbion_data::ob_ui::CLOUD_CHANNEL_CIRRA_MAC);
  r.set_game_name("Game " + std::to_string(game_id));
  auto* user = r.mutable_user_info();
  user->set_account_type(1);
  user->set_account_id("open-77");
  user->set_nick_name("Nick");
  r.mutable_pvlm_ticket_info()->set_ct("ct-77");
  r.mutable_znl_ticket_info()->set_znl_id(77);
  r.mutable_znl_ticket_info()->set_znl_ticket("platform-ticket-77");
  return r;
}

int32_t GameMgrTest::State() {
  orbion_mac::modules::GameInfo info;
  game_mgr().GetGameInfo(&info);
  return info.status;
}

// Counts the answers recorded since the process started, so a game id must not be reused between
// tests. Only answers present at the first sighting are counted; a later refusal by the plug-in
// side is not seen here. On time-out the empty message returned reads as ret() false.
OrbionMessage GameMgrTest::AwaitLaunchAnswer(uint64_t game_id) {
  auto& listener = *env().listener;
  EXPECT_TRUE(PumpUntil([&] { return !listener.EventsOf("launch", game_id).empty(); }))
      << "no launch answer for game " << game_id;
  auto answers = listener.EventsOf("launch", game_id);
  EXPECT_EQ(answers.size(), 1u) << "game " << game_id;
  return answers.empty() ? OrbionMessage() : answers.front().answer;
}

void GameMgrTest::Script(const std::string& json) {
  Json::Value script;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  // A failed assertion leaves only this helper; the calling test runs on.
  ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &script, &error)) << json;
  ASSERT_TRUE(env().web->SetScript(script, &error)) << error;
}

test_support::LocalConnection GameMgrTest::ConnectPlugin() {
  const char kSeen[] = "[GameMgr::Pimpl]OnGsConnected";
  test_support::LogCapture& log = *env().log;
  log.Sync();
  // The log still holds the connections of earlier tests, so the wait is for one line more than
  // before: with 2 already there, it ends at 3. OnGsConnected ties the connection to the
  // plugin_run of that moment, so a test that launches a game connects after the launch answer.
  const std::size_t before = log.LinesWith(kSeen).size();
  test_support::LocalConnection plugin = test_support::LocalConnection::Connect(PluginSocket());
  EXPECT_TRUE(plugin.valid());
  EXPECT_TRUE(test_support::AwaitCondition([&] { return log.Sync() && log.LinesWith(kSeen).size() > before; }));
  return plugin;
}

void GameMgrTest::SendToClient(test_support::LocalConnection& plugin,
                               const orbion_data::ob_gs::GSOrbionMessage& message) {
  ASSERT_TRUE(plugin.WriteFrame(message.SerializeAsString()));
}

orbion_data::ob_gs::GSOrbionMessage GameMgrTest::ReadFromClient(test_support::LocalConnection& plugin) {
  std::string payload;
  orbion_data::ob_gs::GSOrbionMessage message;
  // An empty payload also parses, as a message of default values, so the frame's status is checked
  // separately.
  EXPECT_EQ(plugin.ReadFrame(&payload), test_support::LocalConnection::ReadStatus::kFrame);
  EXPECT_TRUE(message.ParseFromString(payload));
  return message;
}

}  // namespace game_mgr_test
