// The plug-in side as the client sees it (the streaming library inside the
// plug-in program), for the tests and the demo: started by the client with
// "-ppid <client pid>", it connects to the plug-in socket and plays a
// scripted dialogue. It ends when its dialogue is over and the client has
// closed the connection, or when the client is gone.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "deploy_settings.h"
#include "dialogue.h"
#include "script_file.h"
#include "test_support/waiters.h"

namespace {

constexpr char kHelp[] = R"(usage: Cirra4Orbion -ppid PID

The plug-in-side stand-in. It connects to ob_gs.socket in the socket
folder (ORBION_SOCKET_DIR, default /tmp), plays a dialogue of
orbion_data.ob_gs.GSOrbionMessage envelopes (proto3 JSON) and writes one
JSON line per event, as ui-standin does. It ends when the dialogue is done
and the client has closed the connection, or as soon as the process PID is
no longer its parent.

environment:
  CIRRA_STANDIN_SCRIPT  a script file (a list of steps, see ui-standin
                        --help; or {"runs": [steps, steps, ...]}: the n-th
                        start plays the n-th list, the last one for every
                        later start); without it, a game that goes well: the
                        ready notice, the launch answer for the requested
                        game, consumption start, and after the client's
                        stop request the stop answer, consumption end and
                        the end of the connection
  CIRRA_STANDIN_OUT     append the JSON lines to this file (default:
                        standard output)
  CIRRA_STANDIN_WAIT_MS the longest one step waits (default 60000)
)";

// Played when CIRRA_STANDIN_SCRIPT names no file. The two expect steps hold the dialogue back: the
// launch answer follows the client's launch request, and the closing messages follow its stop
// request. The ${PID} and ${GAME_ID} marks go to LoadScript unchanged.
constexpr char kGameThatGoesWell[] = R"([
  {"send": {"cmd": "CMD_G2O_INITED_NOTIFY", "inited_notify": {"pid": "${PID}"}}},
  {"expect": "CMD_O2G_LAUNCH_GAME_REQUEST"},
  {"send": {"cmd": "CMD_G2O_LAUNCH_GAME_RESPONSE", "launch_game_rsp": {"game_id": "${GAME_ID}", "ret": true}}},
  {"send": {"cmd": "CMD_G2O_CONSUMING_START_NOTIFY", "consuming_start_notify": {"game_id": "${GAME_ID}"}}},
  {"expect": "CMD_O2G_STOP_GAME_REQUEST"},
  {"send": {"cmd": "CMD_G2O_STOP_GAME_RESPONSE", "stop_game_rsp": {"game_id": "${GAME_ID}", "ret": true}}},
  {"send": {"cmd": "CMD_G2O_CONSUMING_END_NOTIFY", "consuming_end_notify": {"game_id": "${GAME_ID}"}}},
  {"close": true}
])";

// Treats a variable set to the empty string like an unset one, so an empty CIRRA_STANDIN_OUT
// leaves the lines on standard output. The pointer leads into the environment and must not be
// freed.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t parent = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    // A trailing -ppid without a value fails this test and is reported as a bad option.
    if (arg == "-ppid" && i + 1 < argc) {
      parent = static_cast<pid_t>(std::atol(argv[++i]));
    } else {
      std::cerr << "Cirra4Orbion: bad option " << arg << "\n(see --help)\n";
      return 2;
    }
  }
  // atol gives 0 for text that is no number, so "-ppid abc" ends here just like a missing option.
  if (parent <= 0) {
    std::cerr << "Cirra4Orbion: -ppid is required\n";
    return 2;
  }

  standin::ScriptOptions script;
  if (const char* file = Env("CIRRA_STANDIN_SCRIPT")) script.file = file;
  if (script.file.empty()) script.text = kGameThatGoesWell;
  // The same limit bounds the wait for the connection below and is handed on to the dialogue.
  if (const char* wait = Env("CIRRA_STANDIN_WAIT_MS")) script.wait = std::chrono::milliseconds(std::atol(wait));
  Json::Value steps;
  std::string error;
  if (!standin::LoadScript(script, &steps, &error)) {
    std::cerr << "Cirra4Orbion: " << error << "\n";
    return 2;
  }
  std::unique_ptr<std::ofstream> file;
  // Appending keeps the lines of earlier starts when the client launches the program several
  // times. The stream is declared before out, which writes to it, and so is destroyed after it.
  if (const char* path = Env("CIRRA_STANDIN_OUT")) file = std::make_unique<std::ofstream>(path, std::ios::app);
  standin::JsonOut out(file ? static_cast<std::ostream&>(*file) : std::cout);
  // When the parent dies, the system gives this process another parent and getppid changes. PID
  // must therefore name the direct parent: with a wrapper process in between, this is false from
  // the start.
  auto parent_alive = [parent] { return getppid() == parent; };

  try {
    standin::ProtoJson proto;
    Json::Value line(Json::objectValue);
    line["event"] = "started";
    line["pid"] = static_cast<Json::Int64>(getpid());
    line["ppid"] = static_cast<Json::Int64>(parent);
    // Printed before the first connection attempt, so a start shows up even if the socket is never
    // reached.
    out.Print(line);
    const std::string socket = common::DeploySettings::Get().SocketFile("ob_gs.socket");
    test_support::LocalConnection client;
    // Tries again until a connection is valid, the parent is gone or the time is up, so the socket
    // may appear after this program starts. In the last two cases client is still invalid when
    // RunDialogue gets it, along with the message for that case.
    test_support::AwaitCondition(
        [&] {
          client = test_support::LocalConnection::Connect(socket);
          return client.valid() || !parent_alive();
        },
        script.wait);
    standin::DialogueOptions options{"orbion_data.ob_gs.GSOrbionMessage", script.wait, parent_alive};
    return standin::RunDialogue(std::move(client), steps, proto, out, std::move(options),
                                "cannot connect to the plug-in socket");
  } catch (const std::exception& e) {
    std::cerr << "Cirra4Orbion: " << e.what() << "\n";
    // Status 1 is for a failure while running; a bad command line or script has already returned
    // 2.
    return 1;
  }
}
