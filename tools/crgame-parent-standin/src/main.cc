// crgame-parent-standin: the parent of the game window program as its
// command link sees it, for tests of that program alone.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cirraipc.h"
#include "dialogue.h"
#include "payload_json.h"
#include "script_file.h"

namespace {

using orbion_platform::cirraipc::Payload;
using orbion_platform::cirraipc::SendError;
using orbion_platform::cirraipc::Server;
using orbion_platform::cirraipc::ServerDelegate;

// The event, option and step names here are repeated as plain strings in Parent, PlayStep,
// ValidStep and main; nothing ties them together, so a change in one place needs the other made by
// hand.
constexpr char kHelp[] = R"(usage: crgame-parent-standin [options]

Serves the command link "cirraipc<pid>" (registry folder:
$XDG_RUNTIME_DIR/cirraipc, else /tmp/cirraipc-<uid>, or $HOME/.cache/cirraipc
once another user took that name), plays a script of
commands to the client and prints one JSON line per event on standard
output:
  {"event":"listening","protocol":"cirraipc<pid>","port":N}
  {"event":"connected","client":ID}   {"event":"disconnected","client":ID,"error":TEXT}
  {"event":"received","client":ID,"cmd":N,"payload":P}   (P null: none read)
  {"event":"sent","client":ID,"cmd":N,"payload":P}
  {"event":"error","error":TEXT}   {"event":"done","ok":true|false}
  {"event":"stopped"}
Payloads are JSON; data is {"$data":"<base64>"}, a date {"$date":seconds}.

options:
  --pid N             serve cirraipc<N> (default: this process's id)
  --script FILE       the script, as JSON (below)
  --script-json TEXT  the same, given inline
  --wait-ms N         the longest one "expect" step waits (default 60000)
  --help              this text

The script is a list of steps, played in order:
  {"expect": {"cmd": 1}}                      the next command 1 not yet expected
  {"expect": {"cmd": 5, "status_id": 206}}    ... with this "status_id"
  {"delay_ms": 500}                           pause
  {"send": {"cmd": 2, "payload": {...}}}      to the client that last said
                                              hello (command 1), else the
                                              last one that connected
  {"stop": true}                              stop serving (connections close)
After the script it serves on until SIGTERM or SIGINT, then exits 0; 1 when
a step failed (printed as "error"), 2 for bad options.
)";

// A command as it arrived, kept in Parent's inbox until an "expect" step takes it.
struct Received {
  std::string client;
  std::uint32_t cmd;
  std::optional<Payload> payload;
};

// The meeting point of the link's callbacks, the script and the signal thread. Callbacks print
// each event and queue each command; the script takes commands with Expect; RequestStop ends every
// wait. `mutex_` guards all that they share, and `changed_` is signalled after each new command or
// stop.
class Parent : public ServerDelegate {
 public:
  explicit Parent(standin::JsonOut& out) : out_(out) {}

  void clientConnected(const std::string& id) override {
    Json::Value line(Json::objectValue);
    line["event"] = "connected";
    line["client"] = id;
    out_.Print(line);
    std::lock_guard<std::mutex> lock(mutex_);
    // Before any hello the newest connection is the target; after one, new connections no longer
    // change it. If A and then B connect, the target is B; once A sends command 1 it is A, and
    // stays A when C connects.
    if (!greeted_) target_ = id;
  }
  void clientDisconnected(const std::string& id, const std::string& error) override {
    Json::Value line(Json::objectValue);
    line["event"] = "disconnected";
    line["client"] = id;
    line["error"] = error;
    out_.Print(line);
  }
  void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) override {
    Json::Value line(Json::objectValue);
    line["event"] = "received";
    line["client"] = id;
    line["cmd"] = cmd;
    line["payload"] = payload ? parent_standin::PayloadToJson(*payload) : Json::Value();
    // Printed before the command enters the inbox, so this line comes out ahead of any "sent" line
    // of a step that was waiting for it.
    out_.Print(line);
    {
      // The scope ends before notify_all, so a woken waiter need not wait again for the mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      inbox_.push_back({id, cmd, payload});
      if (cmd == 1) {
        target_ = id;
        greeted_ = true;
      }
    }
    changed_.notify_all();
  }

  // A stop is for good: nothing resets `stop_`, so each later wait ends at once and an Expect in
  // progress returns false.
  void RequestStop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }
  // Waits for a stop request (forever when `wait` is nullopt); true when
  // one came.
  bool WaitForStop(std::optional<std::chrono::milliseconds> wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wait) {
      // The predicate also covers a stop that came before the wait began, whose notification
      // nobody heard.
      changed_.wait(lock, [this] { return stop_; });
      return true;
    }
    return changed_.wait_for(lock, *wait, [this] { return stop_; });
  }
  // Takes the first received message of `cmd` (with "status_id" `status`
  // when given), waiting up to `wait`.
  bool Expect(std::uint32_t cmd, std::optional<std::int64_t> status, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate does the search and the taking. It runs under the lock, first before any
    // waiting, so commands that came before the step count too. Those that do not match stay for
    // later steps: with statuses 99 and 100 queued, Expect(5, 100) takes the second and leaves 99.
    return changed_.wait_for(lock, wait, [&] {
      for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        if (it->cmd != cmd) continue;
        if (status) {
          const auto* id = it->payload ? it->payload->Find("status_id") : nullptr;
          // A command without a payload, without "status_id" or with one that is no integer is
          // passed over, not treated as a match.
          if (!id || !id->AsInteger() || *id->AsInteger() != *status) continue;
        }
        // The erase invalidates `it`, so the loop must end here.
        inbox_.erase(it);
        return true;
      }
      // Returning `stop_` lets a stop end the wait early; the check after the wait then turns that
      // into a failure, even if a matching command was just taken.
      return stop_;
    }) && !stop_;
  }
  // Returns a copy, so the caller can use it after the lock is gone while callbacks change the
  // target.
  std::string Target() {
    std::lock_guard<std::mutex> lock(mutex_);
    return target_;
  }

 private:
  // Not owned; it must outlive this object and the callbacks that print through it.
  standin::JsonOut& out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Received> inbox_;
  std::string target_;
  // True once any client has sent command 1.
  bool greeted_ = false;
  bool stop_ = false;
};

void PrintError(standin::JsonOut& out, const std::string& error) {
  Json::Value line(Json::objectValue);
  line["event"] = "error";
  line["error"] = error;
  out.Print(line);
}

// Plays one step; false (after an "error" line) when it failed.
bool PlayStep(const Json::Value& step, Server& server, Parent& parent, standin::JsonOut& out,
              std::chrono::milliseconds wait) {
  if (step.isMember("expect")) {
    const Json::Value& expect = step["expect"];
    std::optional<std::int64_t> status;
    // Without "status_id" the optional stays empty, and any command with the right number matches.
    if (expect.isMember("status_id")) status = expect["status_id"].asInt64();
    if (parent.Expect(expect["cmd"].asUInt(), status, wait)) return true;
    PrintError(out, "expected command " + expect["cmd"].asString() + " did not come: " + expect.toStyledString());
    return false;
  }
  if (step.isMember("delay_ms")) {
    // The pause is a wait for a stop with a time limit, so a signal cuts it short. False means
    // that the time ran out undisturbed, which is success here.
    if (!parent.WaitForStop(std::chrono::milliseconds(step["delay_ms"].asInt64()))) return true;
    PrintError(out, "stopped during a delay");
    return false;
  }
  if (step.isMember("send")) {
    const Json::Value& send = step["send"];
    std::string error;
    // A "send" without "payload" sends an empty dictionary.
    auto payload = parent_standin::PayloadFromJson(send.get("payload", Json::objectValue), &error);
    // Empty while no client has connected; the send below then has nobody to go to.
    std::string client = parent.Target();
    if (!payload) {
      PrintError(out, "bad payload: " + error);
      return false;
    }
    try {
      // A failed send becomes an "error" line and a failed step, so main still prints "done" and
      // shuts down in order.
      server.sendData(*payload, send["cmd"].asUInt(), client);
    } catch (const SendError& e) {
      PrintError(out, std::string("send failed: ") + e.what());
      return false;
    }
    Json::Value line(Json::objectValue);
    line["event"] = "sent";
    line["client"] = client;
    line["cmd"] = send["cmd"].asUInt();
    // Converted back from what was sent rather than copied from the script, so a step without
    // "payload" shows {}.
    line["payload"] = parent_standin::PayloadToJson(*payload);
    out.Print(line);
    return true;
  }
  if (step.isMember("stop")) {
    server.stop();
    return true;
  }
  PrintError(out, "unknown step: " + step.toStyledString());
  return false;
}

// A step the script may hold: exactly one known member with a value of the
// right kind.
bool ValidStep(const Json::Value& step) {
  if (!step.isObject() || step.size() != 1) return false;
  // A missing "cmd" reads as null, which is no unsigned integer, so it is refused like a negative
  // number or a text. PlayStep relies on this when it calls asUInt.
  if (step.isMember("expect")) return step["expect"].isObject() && step["expect"]["cmd"].isUInt();
  if (step.isMember("delay_ms")) return step["delay_ms"].isUInt();
  if (step.isMember("send")) return step["send"].isObject() && step["send"]["cmd"].isUInt();
  return step.isMember("stop");
}

}  // namespace

// Options and script are checked in full before anything is served; only then are the signals
// blocked, the signal thread started and the link opened. The steps run on this thread. Whatever
// their outcome, "done", the join, the server's stop and "stopped" follow in that order.
int main(int argc, char** argv) {
  long pid = getpid();
  standin::ScriptOptions script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--pid" && i + 1 < argc) {
      char* end = nullptr;
      pid = std::strtol(argv[++i], &end, 10);
      // strtol leaves `end` at the first character it could not use: for "x" that is the x itself,
      // for "12a" the a.
      if (*end != '\0' || pid < 0) {
        std::cerr << "crgame-parent-standin: bad --pid\n";
        return 2;
      }
    } else if (!standin::ParseScriptOption(argc, argv, &i, &script)) {
      // ParseScriptOption gets the address of `i` so that it can step over an option's value.
      std::cerr << "crgame-parent-standin: bad option " << arg << "\n(see --help)\n";
      return 2;
    }
  }
  Json::Value steps;
  std::string error;
  if (!standin::LoadScript(script, &steps, &error)) {
    std::cerr << "crgame-parent-standin: " << error << "\n";
    return 2;
  }
  if (!steps.isArray()) {
    std::cerr << "crgame-parent-standin: the script is not a list of steps\n";
    return 2;
  }
  // Every step is checked up front, so a bad one at the end of the script gives exit code 2 before
  // any command is sent.
  for (const auto& step : steps) {
    if (!ValidStep(step)) {
      std::cerr << "crgame-parent-standin: bad step " << step.toStyledString() << "(see --help)\n";
      return 2;
    }
  }

  // Threads started from here on inherit the mask: the stop signals reach
  // only the waiting thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // sigwait needs the signals blocked; otherwise their default action would end the process with
  // no "stopped" line.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  standin::JsonOut out(std::cout);
  Parent parent(out);
  // Holds references to `stop_signals` and `parent`, both of which outlive it because main joins
  // it before returning.
  std::thread signals([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    parent.RequestStop();
  });

  std::string protocol = "cirraipc" + std::to_string(pid);
  // The executor runs each callback in place, on whichever thread hands it over.
  Server server(protocol, [](std::function<void()> call) { call(); });
  // Delegate and log sink are set before start, so that not even the first connection goes
  // unreported.
  server.setDelegate(&parent);
  server.setLogSink([](const char* level, const std::string& line) {
    // Logs go to standard error, because standard output carries nothing but JSON lines.
    std::cerr << "crgame-parent-standin: " << level << " " << line << "\n";
  });
  bool ok = server.start(&error);
  if (!ok) {
    PrintError(out, "cannot serve " + protocol + ": " + error);
  } else {
    Json::Value line(Json::objectValue);
    line["event"] = "listening";
    line["protocol"] = protocol;
    line["port"] = server.port();
    // Printed before the first step, so whoever runs this program can wait for the line and then
    // connect.
    out.Print(line);
    for (const auto& step : steps) {
      // The assignment is meant: `ok` keeps the result of the last step played. An empty script
      // leaves it true.
      if (!(ok = PlayStep(step, server, parent, out, script.wait))) break;
    }
  }
  Json::Value done(Json::objectValue);
  done["event"] = "done";
  done["ok"] = ok;
  out.Print(done);
  if (ok) {
    // Serves on after the script; a stop that was already requested returns at once.
    parent.WaitForStop(std::nullopt);
  } else {
    // After a failure perhaps no signal ever comes, and the join below would hang. The signal is
    // sent to the waiting thread itself; being blocked there, it stays pending until sigwait takes
    // it, even if the thread has not got that far.
    pthread_kill(signals.native_handle(), SIGTERM);
  }
  signals.join();
  server.stop();
  Json::Value stopped(Json::objectValue);
  stopped["event"] = "stopped";
  out.Print(stopped);
  return ok ? 0 : 1;
}
