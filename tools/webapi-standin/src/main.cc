// webapi-standin: the product web API, the trace service and the object
// storage on 127.0.0.1, for the client's tests and the demo.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "deploy_settings.h"
#include "operations.h"
#include "standin.h"
#include "test_support/standin_main.h"

namespace {

constexpr char kHelp[] = R"(usage: webapi-standin [options]

Serves the client's web API, trace-service and object-storage operations on
127.0.0.1 from scripted replies, checks each request, and prints one JSON
line per request on standard output. The first line tells where it listens:
  {"event":"listening","port":PORT,"url":"http://127.0.0.1:PORT"}
(with "ca_file" under --tls). Point the client at it with
ORBION_WEBAPI_ROOT and ORBION_TRACE_ROOT set to that url. SIGTERM or SIGINT
stops it.

options:
  --port N            listen on port N (default: an ephemeral port)
  --tls               serve HTTPS with a certificate made at start-up for
                      127.0.0.1 and localhost (its file: "ca_file")
  --cert FILE --key FILE
                      serve HTTPS with this PEM certificate and key
  --upload-dir DIR    keep every uploaded package in DIR
  --script FILE       replies per operation, as JSON (below)
  --script-json TEXT  the same, given inline
  --help              this text

operations (script names):
  apply_free_time avail_status game_login_ticket get_profile set_profile
  judge_login third_id refresh_ticket   (product web API, POST)
  upload_meta (POST) confirm (GET)      (trace service)
  stash_put                             (object-storage PUT of /stash/...)

Every operation succeeds by default. A script maps operation names to a
reply, or to a list of replies served in turn (the last one repeats):
  {"third_id": {"status": 502},
   "judge_login": {"result": 5},
   "avail_status": [{"delay_ms": 7000}, {}],
   "refresh_ticket": {"merge": {"game_login_ticket": {"client_key": "K"}}},
   "get_profile": {"bad_json": true}}
reply fields: "status" (HTTP status), "result" (the service's result code,
where that operation's answers carry it), "merge" (members replacing those
of the default answer), "body" (the whole answer as JSON), "raw" (the whole
answer as text), "bad_json" (answer text that is not JSON), "delay_ms"
(wait before answering), "hold" (never answer).
While running, POST a script to /_standin/script to change replies, or
POST to /_standin/reset to go back to the defaults.

checks (a failed check answers 400, a bad upload signature 403, and the
line lists "problems"): the cookie "znl_id=<n>;znl_ticket=<t>" and the JSON
content type on every POST and GET, the Referer on get_profile, set_profile
and refresh_ticket only, compact key-sorted JSON bodies with exactly the
operation's members and kinds, the confirmation's query, and the upload's
authorization against the signing key and time handed out by upload_meta
(secret id: ORBION_STASH_SECRET_ID or the built-in default).
)";

// Returns false only when the file can't be opened, and then leaves *text as it was. An empty file
// counts as read: inserting an empty buffer sets the fail bit of s, but s.str() is still an empty
// text and the result is true.
bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Returns the status instead of exiting, so main can write "return Usage(...)". It is also passed
// as a function to ServeUntilStopped, so its signature has to fit there.
int Usage(const std::string& problem) {
  std::cerr << "webapi-standin: " << problem << "\n(see --help)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  webapi_standin::StandinOptions options;
  // The secret id comes from the deploy settings alone; no option below changes it.
  options.secret_id = common::DeploySettings::Get().stash_secret_id;
  std::string script_text;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and moves the loop's i past it, which is why i
    // is captured by reference. It returns false when the option is the last argument. The value
    // isn't examined: in "--port --tls" the text "--tls" becomes the port and is then refused as a
    // bad number.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--port") {
      if (!value(&v)) return Usage("--port needs a number");
      char* end = nullptr;
      long port = std::strtol(v.c_str(), &end, 10);
      // The whole text has to be a number, so "80x" stops at the x and is refused. The range is
      // checked on the long, before the cast: 65536 would otherwise wrap to 0 as a uint16_t.
      if (*end != '\0' || port < 0 || port > 65535) return Usage("bad port " + v);
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--cert") {
      if (!value(&options.cert_file)) return Usage("--cert needs a file");
    } else if (arg == "--key") {
      if (!value(&options.key_file)) return Usage("--key needs a file");
    } else if (arg == "--upload-dir") {
      if (!value(&options.upload_dir)) return Usage("--upload-dir needs a folder");
    } else if (arg == "--script") {
      if (!value(&v)) return Usage("--script needs a file");
      // Both script options fill the same script_text, so the last one given wins and the two are
      // not merged.
      if (!ReadWholeFile(v, &script_text)) return Usage("cannot read " + v);
    } else if (arg == "--script-json") {
      if (!value(&script_text)) return Usage("--script-json needs a text");
    } else {
      return Usage("unknown option " + arg);
    }
  }
  // Comparing the two empty() results catches exactly one of the pair being given: a certificate
  // without a key gives false != true. Checked after the loop, so the options can come in either
  // order.
  if (options.cert_file.empty() != options.key_file.empty()) return Usage("--cert and --key go together");
  // A certificate turns on HTTPS by itself, without --tls.
  if (!options.cert_file.empty()) options.tls = true;

  Json::Value script(Json::objectValue);
  std::string errors;
  // Parsed once, after the loop, so a script replaced by a later option is never checked for being
  // JSON.
  if (!test_support::ParseScriptText(script_text, &script, &errors)) return Usage("the script is not JSON: " + errors);
  return test_support::ServeUntilStopped<webapi_standin::Standin>("webapi-standin", options, script, Usage);
}
