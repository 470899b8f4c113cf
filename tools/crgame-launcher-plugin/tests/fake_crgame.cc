// fake-crgame: the game window program as the launcher sees it. Takes
// "-ppid N", connects to "cirraipc<N>", says hello with its pid, and writes
// every command it receives as a JSON line to $FAKE_CRGAME_JOURNAL
// ({"argv": [...]} first). It answers the start command with statuses 31
// and 32, and channel data (12) with status 215 carrying the data as text.
// $FAKE_CRGAME_AFTER_PLAY says what it does on the play command:
// "exit" (command 6, then exit 0), "crash" (SIGKILL itself), "refuse"
// (command 4, then wait), "stall" (reads nothing more until it ends: a
// game program that does not keep up). SIGTERM ends it with status 0; like
// the real program, it blocks SIGTERM in every thread and takes it in one
// (here the main thread, through a descriptor).

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "cirraipc.h"
#include "payload_json.h"

namespace {

using orbion_platform::cirraipc::Client;
using orbion_platform::cirraipc::ClientDelegate;
using orbion_platform::plist::Value;

std::mutex g_mutex;
pthread_t g_main_thread;

void Journal(const Json::Value& line) {
  const char* path = std::getenv("FAKE_CRGAME_JOURNAL");
  if (!path) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::ofstream out(path, std::ios::app);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  out << Json::writeString(builder, line) << "\n";
}

// The program's own end: wakes the main thread's wait for SIGTERM.
void Done() { pthread_kill(g_main_thread, SIGUSR1); }

// A stalled link thread waits here until the program ends.
std::mutex g_stall_mutex;
std::condition_variable g_stall_ends;
bool g_ending = false;

void StallUntilTheEnd() {
  std::unique_lock<std::mutex> lock(g_stall_mutex);
  g_stall_ends.wait(lock, [] { return g_ending; });
}

class Game : public ClientDelegate {
 public:
  Client* client = nullptr;
  void didConnectToServer(const std::string& id) override {
    client->sendData(Value(Value::Dictionary{{"pid", static_cast<int>(getpid())}}), 1, id);
  }
  void didDisconnectFromServer(const std::string&, const std::string&) override { Done(); }
  void didReceiveData(const std::optional<Value>& payload, std::uint32_t cmd, const std::string& id) override {
    Json::Value line(Json::objectValue);
    line["cmd"] = cmd;
    line["payload"] = payload ? parent_standin::PayloadToJson(*payload) : Json::Value();
    Journal(line);
    if (cmd == 2) {
      for (int status : {31, 32, 32}) Status(status, Value::Dictionary{}, id);
    } else if (cmd == 12 && payload) {
      const Value* info = payload->Find("msg_info");
      const Value* data = info ? info->Find("data") : nullptr;
      std::string text;
      if (data && data->AsData()) text.assign(data->AsData()->begin(), data->AsData()->end());
      Status(215, Value::Dictionary{{"data", Value(text)}, {"channel", 12}}, id);
    } else if (cmd == 11) {
      std::string after = std::getenv("FAKE_CRGAME_AFTER_PLAY") ? std::getenv("FAKE_CRGAME_AFTER_PLAY") : "";
      if (after == "exit") {
        client->sendData(Value(Value::Dictionary{{"pid", static_cast<int>(getpid())}, {"reason", 0}}), 6, id);
        Done();
      } else if (after == "crash") {
        kill(getpid(), SIGKILL);
      } else if (after == "refuse") {
        client->sendData(Value(true), 4, id);
      } else if (after == "stall") {
        StallUntilTheEnd();
      }
    }
  }

 private:
  void Status(int status, Value::Dictionary context, const std::string& id) {
    client->sendData(Value(Value::Dictionary{{"status_id", status}, {"context", Value(std::move(context))}}), 5, id);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Json::Value start(Json::objectValue);
  for (int i = 0; i < argc; ++i) start["argv"].append(argv[i]);
  Journal(start);
  if (argc != 3 || std::string(argv[1]) != "-ppid") {
    std::cerr << "usage: fake-crgame -ppid N\n";
    return 2;
  }
  // Blocked before any thread starts and read through a descriptor by the
  // main thread below.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  const int end_signals = signalfd(-1, &ends, SFD_CLOEXEC);
  if (end_signals < 0) {
    std::cerr << "fake-crgame: no signal descriptor\n";
    return 1;
  }
  g_main_thread = pthread_self();

  Game game;
  Client client(std::string("cirraipc") + argv[2], [](std::function<void()> call) { call(); });
  game.client = &client;
  client.setDelegate(&game);
  std::string error;
  if (!client.start(&error)) {
    std::cerr << "fake-crgame: " << error << "\n";
    return 1;
  }
  signalfd_siginfo taken{};
  while (read(end_signals, &taken, sizeof taken) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(g_stall_mutex);
    g_ending = true;
  }
  g_stall_ends.notify_all();
  client.stop();
  return 0;
}
