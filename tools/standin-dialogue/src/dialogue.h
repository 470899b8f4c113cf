#pragma once

// A scripted dialogue over one local socket connection, as the UI process
// or the plug-in side would hold it: send envelopes given as JSON, wait for
// envelopes of a command, close. Every envelope sent or received is written
// as one JSON line.
//
// Script: a JSON array of steps, each an object with one of
//   {"send": <envelope as JSON>}   texts "${GAME_ID}" (the game id of the
//                                  last received payload that had one) and
//                                  "${PID}" (this process) are filled in
//   {"expect": "<command name>"}   waits for the next envelope of that
//                                  command not yet expected
//   {"close": true}                ends the connection
//
// Threads: one receiving thread per dialogue, joined by the destructor;
// the script runs on the caller's thread.

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "proto_json.h"
#include "test_support/local_socket.h"

namespace standin {

// Whole JSON lines, one writer at a time, each stamped with the time it was
// written ("t", milliseconds since the epoch).
class JsonOut {
 public:
  explicit JsonOut(std::ostream& out) : out_(out) {}
  void Print(const Json::Value& line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

struct DialogueOptions {
  std::string envelope;                         // full message name of the envelope
  std::chrono::milliseconds wait{60000};        // the longest an "expect" waits
  std::function<bool()> keep_going = [] { return true; };  // false: stop waiting at once
};

class Dialogue {
 public:
  Dialogue(test_support::LocalConnection connection, const ProtoJson& proto, JsonOut& out, DialogueOptions options);
  ~Dialogue();
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;

  // Runs the steps in order; false, after an "error" line, at the first
  // that cannot be done.
  bool Run(const Json::Value& steps);
  // Waits until the peer has closed the connection; false on time-out.
  bool AwaitPeerClose(std::chrono::milliseconds deadline);

 private:
  void Receive();
  bool Send(const Json::Value& message);
  bool Expect(const std::string& command);
  bool WaitForFile(const std::string& path);
  void Close();
  bool Fail(const std::string& why);

  test_support::LocalConnection connection_;
  const ProtoJson& proto_;
  JsonOut& out_;
  const DialogueOptions options_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> received_;  // envelopes per command name
  std::map<std::string, int> expected_;  // of those, taken by "expect"
  std::string game_id_;
  bool peer_closed_ = false;  // the connection has ended, whoever ended it
  bool closed_here_ = false;
  bool stop_ = false;
  std::thread receiver_;
};

// A stand-in's whole dialogue on `connection`: an "error" line with
// `no_peer` when there is no connection, else "connected", the steps, the
// wait for the peer to close, and "done" with whether all went well.
// Returns the stand-in's exit status (0 when all went well).
int RunDialogue(test_support::LocalConnection connection, const Json::Value& steps, const ProtoJson& proto,
                JsonOut& out, DialogueOptions options, const std::string& no_peer);

}  // namespace standin
