// ui-standin: the desktop UI process as the client sees it, for the tests
// and the demo.

#include <iostream>
#include <string>

#include "deploy_settings.h"
#include "dialogue.h"
#include "script_file.h"

namespace {

// Turns the command line into a socket path and a scripted dialogue, then plays that dialogue with
// one client. The script is loaded before the socket is served, so a bad option or an unusable
// script ends the run with status 2 and no "listening" line. After that the listener is made, its
// path is announced, one connection is accepted, and the result of RunDialogue becomes the exit
// status. An exception on that later stretch goes to standard error and gives status 1.
constexpr char kHelp[] = R"(usage: ui-standin [options]

Serves the UI socket (mode 0600), waits for the client to connect, plays a
scripted dialogue with it and prints one JSON line per event on standard
output:
  {"event":"listening","socket":PATH}   {"event":"connected"}
  {"event":"sent","message":{...}}      {"event":"received","message":{...}}
  {"event":"closed"}  {"event":"disconnected"}  {"event":"error","error":TEXT}
  {"event":"done","ok":true|false}
Envelopes are orbion_data.ob_ui.OrbionMessage in proto3 JSON (field names
as in the schema, commands by name, 64-bit numbers as strings).

options:
  --socket PATH       the socket to serve (default: ob_ui.socket in the
                      socket folder, ORBION_SOCKET_DIR, default /tmp)
  --script FILE       the dialogue, as JSON (below)
  --script-json TEXT  the same, given inline
  --wait-ms N         the longest one "expect" or "wait_for_file" step waits
                      (default 60000)
  --help              this text

The script is a list of steps:
  {"send": {"cmd":"CMD_UI2OB_GAME_INFO_REQUEST","req_seq":"1"}}
  {"expect": "CMD_OB2UI_GAME_INFO_RESPONSE"}   the next such envelope
  {"wait_for_file": PATH}                      until the file exists (another
                                               program says it may go on)
  {"close": true}                              end the connection
"${GAME_ID}" in a sent envelope is the game id of the last received
payload that had one. After the script the stand-in waits for the client
to leave (unless it closed itself), then exits: 0 when every step was
done, 1 otherwise, 2 for bad options.
)";

}  // namespace

int main(int argc, char** argv) {
  std::string socket = common::DeploySettings::Get().SocketFile("ob_ui.socket");
  standin::ScriptOptions script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    // A trailing --socket without a path fails this test and falls through to ParseScriptOption.
    // That function gets the address of i, so it can step over the value of an option it takes.
    if (arg == "--socket" && i + 1 < argc) {
      socket = argv[++i];
    } else if (!standin::ParseScriptOption(argc, argv, &i, &script)) {
      std::cerr << "ui-standin: bad option " << arg << "\n(see --help)\n";
      return 2;
    }
  }
  Json::Value steps;
  std::string error;
  if (!standin::LoadScript(script, &steps, &error)) {
    std::cerr << "ui-standin: " << error << "\n";
    return 2;
  }

  standin::JsonOut out(std::cout);
  try {
    standin::ProtoJson proto;
    // The listener exists before its line is printed, so a failure that throws here announces
    // nothing.
    test_support::LocalListener listener(socket);
    Json::Value line(Json::objectValue);
    line["event"] = "listening";
    line["socket"] = socket;
    out.Print(line);
    // The one wait in script is used twice: for the client to connect and, through the options,
    // for the dialogue.
    return standin::RunDialogue(listener.Accept(script.wait), steps, proto, out,
                                {"orbion_data.ob_ui.OrbionMessage", script.wait}, "no client connected");
  } catch (const std::exception& e) {
    std::cerr << "ui-standin: " << e.what() << "\n";
    return 1;
  }
}
