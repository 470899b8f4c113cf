#include "application.h"

#include <uuid/uuid.h>

#include <exception>
#include <thread>

#include "log_utils.h"

namespace common {

namespace {

constexpr std::chrono::nanoseconds kLoopPause = std::chrono::milliseconds(50);

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string NewSessionId() {
  uuid_t uuid;
  uuid_generate(uuid);
  char text[37] = {};
  uuid_unparse(uuid, text);
  return text;
}

}  // namespace

bool IsTickDue(int64_t now_ns, int64_t last_tick_ns, uint32_t interval_ms) {
  return static_cast<double>(now_ns) >
         static_cast<double>(last_tick_ns) + static_cast<double>(interval_ms) * 1000000.0;
}

class Application::Pimpl {
 public:
  bool loop = false;
  bool exit = false;
  uint32_t interval_ms = 0;
  std::vector<std::string> cmd_params;
  std::string session_id;
  std::string machine_id;
  int32_t exit_value = 0;
  std::function<void(std::chrono::nanoseconds)> pause = [](std::chrono::nanoseconds d) {
    std::this_thread::sleep_for(d);
  };
};

Application::Application() : pimpl_(std::make_shared<Pimpl>()) {}

Application::~Application() = default;

uint64_t Application::GetAppVersion() { return 5; }

void Application::ShutDown() {}

// Neither the names nor the second flag are kept: nothing in the frame
// depends on them.
bool Application::Init(int32_t argc, const char* const* argv, const std::wstring& /*app_name*/, bool loop,
                       uint32_t interval_ms, bool /*reserved*/, const std::wstring& /*name_override*/) {
  if (!pimpl_) return false;
  pimpl_->loop = loop;
  pimpl_->exit = false;
  pimpl_->interval_ms = interval_ms;
  pimpl_->exit_value = 0;
  pimpl_->session_id = NewSessionId();
  if (argc > 0 && argv != nullptr) {
    pimpl_->cmd_params.reserve(pimpl_->cmd_params.size() + static_cast<std::size_t>(argc));
    for (int32_t i = 0; i < argc; ++i) {
      pimpl_->cmd_params.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
  }
  return true;
}

void Application::Run() {
  auto loop = [this] {
    if (!pimpl_->loop) {
      Exec();
      return;
    }
    if (pimpl_->exit) return;
    for (;;) {
      // One value for the whole process, taken on the first pass of the
      // first loop: a later Run goes on from the last tick of an earlier one.
      static int64_t last_tick_ns = SteadyNowNs();
      if (IsTickDue(SteadyNowNs(), last_tick_ns, pimpl_->interval_ms)) {
        last_tick_ns = SteadyNowNs();
        Exec();
      } else {
        pimpl_->pause(kLoopPause);
      }
      if (pimpl_->exit) return;
    }
  };
  // ShutDown runs also when Exec throws: in the client it closes the
  // components' sockets (the plug-in socket's accept loop holds a pool
  // worker until then), ends the pool and sends the queued QoS records.
  // Left out, that worker stays held, the socket file stays behind, and the
  // pool's own end at process exit waits for the worker for ever.
  try {
    loop();
  } catch (const std::exception& e) {
    LOG_ERROR("[Application]Run, Exec threw: {}", e.what());
    ShutDown();
    throw;
  } catch (...) {
    LOG_ERROR("[Application]Run, Exec threw an unknown exception");
    ShutDown();
    throw;
  }
  ShutDown();
}

void Application::ExitApp() { pimpl_->exit = true; }

std::string Application::GetSessionId() { return pimpl_->session_id; }

const std::vector<std::string>& Application::GetCmdParams() const { return pimpl_->cmd_params; }

std::string Application::GetMachineId() { return pimpl_->machine_id; }

void Application::SetExitValue(int32_t value) { pimpl_->exit_value = value; }

int32_t Application::GetExitValue() const { return pimpl_->exit_value; }

void Application::SetLoopPause(std::function<void(std::chrono::nanoseconds)> pause) {
  if (pause) pimpl_->pause = std::move(pause);
}

}  // namespace common
