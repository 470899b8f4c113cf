/*
 * Starts the client, ticks it and takes it down. The private object's constructor does the
 * start-up in a fixed order, Init adds the session's QoS fields and the launch record, and the
 * application frame then drives Exec for each pass and ShutDown at the end. The ways to stop meet
 * in one shared flag: the UI bridge, a caller of Exit and a recorded SIGTERM set it, and Exec acts
 * on it as the last step of a pass.
 */
#include "orbion_app.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "application.h"
#include "component.h"
#include "component_mgr.h"
#include "component_names.h"
#include "deploy_settings.h"
#include "electron_mgr_interface.h"
#include "home_folder.h"
#include "kravik/krv_deployed_service.h"
#include "kravik/krv_module.h"
#include "kravik_helper.h"
#include "log_utils.h"
#include "orbion_mac_qos.h"
#include "protobuf_log.h"
#include "qos_command.h"
#include "reporter_host.h"
#include "reporter_lifecycle.h"
#include "sigterm.h"
#include "thread_pool.h"
#include "utils.h"

namespace orbion_mac {

const wchar_t kAppName[] = L"OrbionMac";
const char log_file_name[] = "orbionmac";

namespace {

// Appended to the home folder as it stands, hence the leading slash: a home of "/Users/a" gives
// "/Users/a/Library/Caches/" and so on.
constexpr char kLogFolderInHome[] = "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
constexpr uint32_t kQosStopWaitMs = 2000;

// The components of the client, by registered class name, in creation and
// Init order.
struct ComponentEntry {
  const std::string& name;
  const char* class_name;
};

const ComponentEntry kComponents[] = {
    {kComDownloadMgr, "orbion_mac::modules::DownloadMgr"},
    {kComIpcElectron, "orbion_mac::modules::IpcElectronUi"},
    {kComIpcCloudPlugin, "orbion_mac::modules::IpcCloudPlugin"},
    {kComGameMgr, "orbion_mac::modules::GameMgr"},
    {kComElectronMgr, "orbion_mac::modules::ElectronMgr"},
    {kComAssistMgr, "orbion_mac::modules::AssistMgr"},
};


common::Utils& PlatformUtils() { return common::Singleton<common::Utils>::GetInstance(); }

// The loop's quit flag. The UI bridge sets it when the UI leaves; it shares
// the flag, so that the flag lives as long as whichever of the two holds it.
class QuitFlag final : public modules::IAppExit {
 public:
  // Setting it again changes nothing, and no code here clears it: once asked, the loop will end.
  void Exit() override { set_.exchange(true); }
  bool IsSet() const { return set_.load(); }

 private:
  std::atomic<bool> set_{false};
};

}  // namespace

// shared_from_this works only once make_shared has finished, so nothing called from the
// constructor, which is the whole start-up, may use it.
class OrbionMacAPP::Pimpl final : public common::Application, public std::enable_shared_from_this<OrbionMacAPP::Pimpl> {
 public:
  Pimpl();

  void Exec() override;
  void ShutDown() override;

  void InitLog();
  void InitQos();
  // Creates and names the components, hands the UI bridge the quit flag,
  // then initializes them.
  void StartComponents();
  // The QoS fields that need the session id, which the frame's Init makes.
  void StartQosSession();
  static void ExceptionCallBack(const char* name, const char* reason);

  std::chrono::steady_clock::time_point start_time{};
  const std::shared_ptr<QuitFlag> quit = std::make_shared<QuitFlag>();

 private:
  void LogSigterm();

  std::string version_;
  // The deployment may switch the crash reporter off: then nothing of it
  // starts, not even its host pieces.
  const bool reporter_on_ = kravik::KRVDeployedReporterOn();
  ReporterLifecycle reporter_lifecycle_;
};

OrbionMacAPP::Pimpl::Pimpl() {
  if (const int error = StartSigtermWaiter(); error != 0) LOG_ERROR("[App]sigaction: {}", std::strerror(error));
  InitLog();
  // Before any envelope is parsed: protobuf's lines go to the log, counted.
  InstallProtobufLogHandler();
  // Read before the reporter and QoS start, since both are given it, and kept for the launch
  // record.
  version_ = PlatformUtils().GetFullVersionString();
  if (reporter_on_) {
    InstallReporterHost();
    kravik::KRVRegisterSessionModules();
    common::KravikHelper::GetInstance().Init(version_.c_str(), &ExceptionCallBack);
  } else {
    LOG_KEYINFO("[App]crash reporter switched off (ORBION_CRASH_REPORTER=off)");
  }
  // The zero of the time that components see in Tick. It is taken before QoS, the pool and the
  // components start, so if those need 0.3 s, the first tick already reports at least 0.3.
  start_time = std::chrono::steady_clock::now();
  InitQos();
  // The pool is up before any component initializes, and ShutDown finalizes it only after the
  // components are uninitialized.
  common::ThreadPool::GetInstance()->Initialize();
  StartComponents();
}

void OrbionMacAPP::Pimpl::StartComponents() {
  common::ComponentMgr& registry = common::ComponentMgr::Instance();
  for (const ComponentEntry& entry : kComponents) {
    std::shared_ptr<common::IComponent> component = registry.GenComponent(entry.class_name);
    if (!component) {
      // A class that is not registered does not stop the start-up: its row is skipped and the
      // others are still created.
      LOG_KEYINFO("[App]GenComponent, no component class {} in this program, {} is absent", entry.class_name,
                  entry.name);
      continue;
    }
    component->SetName(entry.name);
  }
  std::shared_ptr<modules::IElectronMgr> bridge;
  // Must come before Init, so that the bridge holds the flag from its first work on. Without a
  // bridge, only Exit and SIGTERM can end the loop.
  if (common::QueryComInterface<modules::IElectronMgr>(kComElectronMgr, bridge)) bridge->SetAppExit(quit);
  registry.Init();
  registry.Inited();
}

void OrbionMacAPP::Pimpl::InitLog() {
  std::string home = common::HomeFolder();
  // Without a home folder no log path is set and no log file is opened; the start-up goes on.
  if (home.empty()) return;
  std::string folder = home + kLogFolderInHome;
  std::cout << folder << std::endl;
  LogUtils& log = LogUtils::GetInstance();
  log.SetLogFilePath(folder, log_file_name);
  log.InitLogFile();
}

void OrbionMacAPP::Pimpl::InitQos() {
  common::QosReporter& qos = common::QosReporter::Instance();
  qos.SetReportDomain(common::DeploySettings::Get().qos_endpoint);
  qos.SetVer(GetAppVersion());
  qos.SetExtendField(version_);
}

// The session id is set before the launch record is reported. When the hardware cannot be read, no
// launch record goes out, but the session field stays set for later records.
void OrbionMacAPP::Pimpl::StartQosSession() {
  common::QosReporter& qos = common::QosReporter::Instance();
  qos.SetSessionField(GetSessionId());
  common::MacOsHardWareInfo info;
  if (!PlatformUtils().GetMacOsInfo(&info)) return;
  OrbionMacLaunchQos record(version_);
  // The order of these pushes is the record's layout: they follow the integer 1 and the version
  // that the constructor pushed, making seven fields in all.
  record.push_str(info.os_version);
  record.push_str(info.memory_size);
  record.push_str(info.cpu_brand);
  record.push_str(info.graphics);
  record.push_str(info.model);
  qos.Report(record);
}

void OrbionMacAPP::Pimpl::ExceptionCallBack(const char* name, const char* reason) {
  // A null text becomes an empty one, because building a std::string from a null pointer is
  // undefined.
  OrbionMacCrashReport record(name != nullptr ? name : "", reason != nullptr ? reason : "");
  common::QosReporter::Instance().Report(record);
}

// Polled once a pass on the main thread, so a signal is logged and acted on at the next pass, not
// at the moment it arrives.
void OrbionMacAPP::Pimpl::LogSigterm() {
  SigtermRecord record;
  if (!TakeSigtermRecord(&record)) return;
  LOG_ERROR("[App]sigterm, signal {} from pid {}, proc_name: {}", record.signo, record.sender_pid,
            ProcessName(record.sender_pid));
  quit->Exit();
}

void OrbionMacAPP::Pimpl::Exec() {
  if (reporter_on_) {
    // Pairs with passEnded below: a return added between the two would leave the pass open for
    // whoever watches the feed.
    ReporterLoopFeed().passBegan();
    reporter_lifecycle_.OnTick();
  }
  LogSigterm();
  TickProtobufLog();
  // Time since the start, not since the last tick: 2.5 s in, the components get 2.5, not 0.1.
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_time;
  common::ComponentMgr::Instance().Tick(elapsed.count());
  common::ThreadPool::GetInstance()->Update();
  if (reporter_on_) ReporterLoopFeed().passEnded();
  // Checked last, so a pass in which SIGTERM was found still ticks the components and the pool
  // once before the loop is told to end.
  if (quit->IsSet()) ExitApp();
}

// The order matters: the reporter hears of the termination first, the components go while the pool
// and QoS still work, and QoS is stopped last, with a wait of 2000 ms, so that what the earlier
// steps report still finds it running.
void OrbionMacAPP::Pimpl::ShutDown() {
  if (reporter_on_) reporter_lifecycle_.OnShutDown();
  common::ComponentMgr::Instance().Uninitialize();
  FlushProtobufLog();
  common::ThreadPool::GetInstance()->Finalize();
  common::QosReporter::Instance().WaitForStop(kQosStopWaitMs);
}

OrbionMacAPP::OrbionMacAPP() : pimpl_(std::make_shared<Pimpl>()) {}

OrbionMacAPP::~OrbionMacAPP() = default;

bool OrbionMacAPP::Init(int argc, char** argv, bool loop, uint32_t interval_ms, const std::wstring& extra) {
  if (!pimpl_) return false;
  bool result = pimpl_->common::Application::Init(argc, argv, kAppName, loop, interval_ms, true, extra);
  // Comes after the frame's Init, which makes the session id, and runs whatever that Init
  // returned.
  pimpl_->StartQosSession();
  return result;
}

void OrbionMacAPP::Run() {
  if (pimpl_) pimpl_->Run();
}

void OrbionMacAPP::Exit() {
  if (pimpl_) pimpl_->quit->Exit();
}

}  // namespace orbion_mac
