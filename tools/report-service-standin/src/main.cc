// report-service-standin: the crash and analytics report service on
// 127.0.0.1, for the reporter's tests and the demo.

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "standin.h"
#include "test_support/standin_main.h"

namespace {

constexpr char kHelp[] = R"(usage: report-service-standin [options]

Serves the report service's one operation, POST /analytics/qsvsync, on
127.0.0.1. Each request is opened with the stand-in's own reading of the
envelope (length prefix, packet, the "detail" attribute, the request
package, the gzip'ed report) and printed as one JSON line on standard
output, with the program's id ("package"."prodId"), version, device facts,
the report's fields and a list of "problems" (empty when all is well).
The first line tells where it listens:
  {"event":"listening","port":PORT,"url":"http://127.0.0.1:PORT"}
(with "ca_file" under --tls). Point a program at it with ORBION_CRASH_URL
set to that url (and ORBION_CA_FILE to the ca_file under --tls). SIGTERM or
SIGINT stops it.

options:
  --port N            listen on port N (default: an ephemeral port)
  --tls               serve HTTPS with a certificate made at start-up for
                      127.0.0.1 and localhost
  --cert FILE --key FILE
                      serve HTTPS with this PEM certificate and key
  --script FILE       the answers, as JSON (below)
  --script-json TEXT  the same, given inline
  --help              this text

The script is one reply or a list of replies served in turn (the last one
repeats). By default every request is accepted: status 200, the header
"Kravik-Version: kravik/1.0", a response package with result 0 and the
service's time. Reply members:
  "status": N            HTTP status
  "nstat": 7             header nstat with that value and an empty body
  "result": N            the response package's result
  "server_time": MS      its serverTime (default: now, in milliseconds)
  "gateway_ip", "vdid", "status_text": TEXT
  "strategy": {...}      a new strategy (cmd 510): members enable,
                         enableUserInfo, enableQuery, url, expUrl,
                         httpsUrl, httpsExpUrl, strategylastUpdateTime,
                         eventRecordCount, eventTimeInterval
  "strategy_form": "des" (gzip then DES, the default), "gzip", "plain",
                         or "cut" (gzip, "strategy_cut" bytes (8) cut off
                         its end, then DES)
  "raw_body": TEXT       this body instead of a response package
  "identifier": TEXT     the Kravik-Version header ("no_identifier": true
                         leaves it out)
  "no_length": true      no Content-Length (the body ends with the connection)
  "cut": N               send only N bytes of the body, then close
  "delay_ms": N          wait before answering
  "hold": true           never answer
  "drop": true           close the connection without answering
e.g. [{"nstat":7},{"strategy":{"url":"http://h/analytics/qsvsync"}},{}]
)";

// Returns the exit status, so that main can leave with one return statement. ServeUntilStopped
// also receives this function, which ties its signature to that call.
int Usage(const std::string& problem) {
  std::cerr << "report-service-standin: " << problem << "\n(see --help)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  report_standin::StandinOptions options;
  // Stays empty without a script option and is parsed below all the same. --script and
  // --script-json fill this one string, so the later of the two on the command line counts.
  std::string script_text;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it as an option. It returns false and changes nothing when the option comes last. The value
    // is not examined: in "--cert --tls" the file name becomes "--tls".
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
      // An empty text needs its own test, because strtol then leaves end at a '\0' just as after a
      // full parse; "80x" stops at the x. The range has to be checked before the cast to 16 bits,
      // where 65536 would turn into 0. A number too big for long comes back as the largest long
      // and fails the same check.
      if (v.empty() || *end != '\0' || port < 0 || port > 65535) return Usage("bad port " + v);
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--cert") {
      if (!value(&options.cert_file)) return Usage("--cert needs a file");
    } else if (arg == "--key") {
      if (!value(&options.key_file)) return Usage("--key needs a file");
    } else if (arg == "--script") {
      if (!value(&v)) return Usage("--script needs a file");
      std::ifstream in(v, std::ios::binary);
      if (!in) return Usage("cannot read " + v);
      std::ostringstream s;
      // The file is read whole at start-up, so later edits have no effect. An empty file leaves
      // script_text empty, the same as giving no script.
      s << in.rdbuf();
      script_text = s.str();
    } else if (arg == "--script-json") {
      if (!value(&script_text)) return Usage("--script-json needs a text");
    } else {
      return Usage("unknown option " + arg);
    }
  }
  // Fails when exactly one of the two is set. Both together switch on HTTPS even without --tls,
  // which the Standin constructor sees to.
  if (options.cert_file.empty() != options.key_file.empty()) return Usage("--cert and --key go together");

  Json::Value script;
  std::string errors;
  // Parsed before anything is served, so text that is not JSON ends the program with status 2 and
  // no listening line.
  if (!test_support::ParseScriptText(script_text, &script, &errors)) return Usage("the script is not JSON: " + errors);
  return test_support::ServeUntilStopped<report_standin::Standin>("report-service-standin", options, script, Usage);
}
