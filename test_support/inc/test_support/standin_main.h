#pragma once

// The shared life of the HTTP stand-in programs: their script text read as
// JSON, then serving until SIGTERM or SIGINT, with the "listening" line
// first and the "stopped" line last.

#include <json/json.h>
#include <signal.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace test_support {

// Empty text leaves `script` as it is (the stand-in's empty script).
inline bool ParseScriptText(const std::string& text, Json::Value* script, std::string* errors) {
  if (text.empty()) return true;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), script, errors);
}

// Runs a stand-in (constructed from `options` and standard output, with
// SetScript, Print, ListeningLine and Stop) until a stop signal. `usage`
// turns a bad script into the program's usage answer.
template <typename Standin, typename Options, typename Usage>
int ServeUntilStopped(const char* program, const Options& options, const Json::Value& script, Usage usage) {
  // The server's threads inherit this mask, so the stop signals reach only
  // the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    Standin standin(options, std::cout);
    std::string error;
    if (!standin.SetScript(script, &error)) return usage("bad script: " + error);
    standin.Print(standin.ListeningLine());
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    standin.Stop();
    Json::Value stopped(Json::objectValue);
    stopped["event"] = "stopped";
    standin.Print(stopped);
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace test_support
