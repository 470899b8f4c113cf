/*
 * Plays a script of steps over one connection while a second thread reads from it. The receiving
 * thread turns each frame into JSON, prints it, counts it by command and keeps the last game id;
 * the script's thread sends, and waits for those counts and flags under mutex_. An envelope stays
 * counted until an expect step takes it, so one that arrived before its step still satisfies it.
 * RunDialogue prints the connected line before it makes the Dialogue, whose constructor starts
 * reading at once, and turns the outcome into an exit status.
 */
#include "dialogue.h"

#include <sys/socket.h>
#include <unistd.h>

namespace standin {

namespace {

// Bounds a read of the connection and the waits in Expect and AwaitPeerClose, so that stop_, the
// deadlines and keep_going, which signal nobody, are looked at again in time.
constexpr std::chrono::milliseconds kSlice{200};
// How often a "wait_for_file" step looks for its file.
constexpr std::chrono::milliseconds kFileLookSlice{50};

std::string CompactUtf8(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` itself is
  // not replaced again and the loop ends.
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The command of an envelope as JSON: proto3 JSON leaves out command 0.
std::string CommandOf(const Json::Value& message) {
  // Reading a missing member of a const value gives null and adds nothing. Such an envelope is
  // counted under "0", the name an expect step has to use for it.
  const Json::Value& cmd = message["cmd"];
  return cmd.isNull() ? "0" : cmd.asString();
}

// The game id of the envelope's payload, when one has it.
std::string GameIdOf(const Json::Value& message) {
  // The first member that is an object with a game_id wins; plain values such as cmd are passed
  // over. {"cmd": "X", "start": {"game_id": "42"}} gives "42".
  for (const std::string& name : message.getMemberNames()) {
    const Json::Value& payload = message[name];
    if (payload.isObject() && payload.isMember("game_id")) return payload["game_id"].asString();
  }
  return {};
}

}  // namespace

void JsonOut::Print(const Json::Value& line) {
  Json::Value stamped = line;
  stamped["t"] = static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  std::lock_guard<std::mutex> guard(mutex_);
  // endl flushes, so a reader of the output gets the line while the dialogue is still waiting.
  out_ << CompactUtf8(stamped) << std::endl;
}

Dialogue::Dialogue(test_support::LocalConnection connection, const ProtoJson& proto, JsonOut& out,
                   DialogueOptions options)
    : connection_(std::move(connection)), proto_(proto), out_(out), options_(std::move(options)) {
  // Started in the body, when all other members exist: Receive uses the mutex, the counts and the
  // flags from its first turn.
  receiver_ = std::thread([this] { Receive(); });
}

Dialogue::~Dialogue() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  // The receiver sees stop_ once its current read returns. It has to be gone before the members it
  // uses are destroyed.
  if (receiver_.joinable()) receiver_.join();
}

void Dialogue::Receive() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stop_) return;
    }
    std::string payload;
    auto status = connection_.ReadFrame(&payload, kSlice);
    // A quiet slice is no failure, just a chance to look at stop_ again; any other status but a
    // frame ends the reading.
    if (status == test_support::LocalConnection::ReadStatus::kTimeout) continue;
    if (status != test_support::LocalConnection::ReadStatus::kFrame) break;
    Json::Value message;
    std::string error;
    Json::Value line(Json::objectValue);
    if (proto_.ToJson(options_.envelope, payload, &message, &error)) {
      line["event"] = "received";
      line["message"] = message;
    } else {
      line["event"] = "error";
      line["error"] = "received bytes that are no envelope: " + error;
    }
    // Printed before the counts change, so that this line comes ahead of what a step waiting for
    // the envelope prints next.
    out_.Print(line);
    std::lock_guard<std::mutex> guard(mutex_);
    // Bytes that were no envelope have left the message null: they are reported but not counted,
    // and the reading goes on.
    if (!message.isNull()) {
      ++received_[CommandOf(message)];
      std::string game_id = GameIdOf(message);
      if (!game_id.empty()) game_id_ = game_id;
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // The end of a connection this side closed is no news.
  if (!closed_here_) {
    Json::Value line(Json::objectValue);
    line["event"] = "disconnected";
    out_.Print(line);
  }
  // Set after a close step of this side as well, which is what lets AwaitPeerClose succeed then.
  peer_closed_ = true;
  changed_.notify_all();
}

// Takes the printer's lock but not mutex_, so it may be called with mutex_ held, as Expect and
// WaitForFile do.
bool Dialogue::Fail(const std::string& why) {
  Json::Value line(Json::objectValue);
  line["event"] = "error";
  line["error"] = why;
  out_.Print(line);
  return false;
}

bool Dialogue::Run(const Json::Value& steps) {
  if (!steps.isArray()) return Fail("the script is not a list of steps");
  for (const Json::Value& step : steps) {
    if (!step.isObject()) return Fail("a step is not an object: " + CompactUtf8(step));
    // The first key found in this order decides, so a step with both "send" and "expect" only
    // sends.
    if (step.isMember("send")) {
      if (!Send(step["send"])) return false;
    } else if (step.isMember("expect")) {
      if (!Expect(step["expect"].asString())) return false;
    } else if (step.isMember("wait_for_file")) {
      if (!WaitForFile(step["wait_for_file"].asString())) return false;
    } else if (step.isMember("close")) {
      Close();
    } else {
      return Fail("unknown step: " + CompactUtf8(step));
    }
  }
  return true;
}

bool Dialogue::Send(const Json::Value& message) {
  // The placeholders are filled in the written text, which reaches them at any depth, and the
  // result is parsed again. After game id 42 came, {"game_id": "${GAME_ID}"} is sent as
  // {"game_id": "42"}; before any came, as "0".
  std::string text = CompactUtf8(message);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ReplaceAll(&text, "${GAME_ID}", game_id_.empty() ? "0" : game_id_);
  }
  ReplaceAll(&text, "${PID}", std::to_string(getpid()));
  Json::Value filled;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  std::string bytes;
  if (!reader->parse(text.data(), text.data() + text.size(), &filled, &error) ||
      !proto_.FromJson(options_.envelope, filled, &bytes, &error)) {
    return Fail("cannot send " + text + ": " + error);
  }
  // An empty envelope would be an empty frame, which ends a connection.
  if (bytes.empty()) return Fail("cannot send an empty envelope");
  // Told before it is written, so that its line comes before whatever the
  // peer makes of it.
  Json::Value line(Json::objectValue);
  line["event"] = "sent";
  line["message"] = filled;
  out_.Print(line);
  if (!connection_.WriteFrame(bytes)) return Fail("the connection is gone; the envelope above was not sent");
  return true;
}

bool Dialogue::Expect(const std::string& command) {
  const auto deadline = std::chrono::steady_clock::now() + options_.wait;
  std::unique_lock<std::mutex> guard(mutex_);
  // Both counts start at 0 on first use. With two envelopes received and one taken, 2 <= 1 is
  // false: the step passes at once and the taken count becomes 2, so the next one waits for a
  // third.
  while (received_[command] <= expected_[command]) {
    // Looked at only when the counts fall short: what came before the peer left can still be
    // expected.
    if (peer_closed_) return Fail("the peer left before " + command + " came");
    if (std::chrono::steady_clock::now() >= deadline) return Fail("no " + command + " came in time");
    if (!options_.keep_going()) return Fail("gave up waiting for " + command);
    changed_.wait_for(guard, kSlice);
  }
  ++expected_[command];
  return true;
}

bool Dialogue::WaitForFile(const std::string& path) {
  if (path.empty()) return Fail("a wait_for_file step names no file");
  const auto deadline = std::chrono::steady_clock::now() + options_.wait;
  std::unique_lock<std::mutex> guard(mutex_);
  // Nothing signals a new file, so the path is looked up again and again. The wait below releases
  // mutex_ so that Receive can go on, and an envelope coming in merely brings the next look
  // forward.
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return Fail("the file " + path + " did not come in time");
    if (!options_.keep_going()) return Fail("gave up waiting for the file " + path);
    changed_.wait_for(guard, kFileLookSlice);
  }
  return true;
}

void Dialogue::Close() {
  {
    // Set before the shutdown; otherwise the receiver could see the end first and report it as a
    // disconnection.
    std::lock_guard<std::mutex> guard(mutex_);
    closed_here_ = true;
  }
  Json::Value line(Json::objectValue);
  line["event"] = "closed";
  out_.Print(line);
  // Both directions: the peer sees the end, and the receiver stops.
  shutdown(connection_.fd(), SHUT_RDWR);
}

bool Dialogue::AwaitPeerClose(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock<std::mutex> guard(mutex_);
  while (!peer_closed_) {
    if (std::chrono::steady_clock::now() >= end || !options_.keep_going()) return false;
    changed_.wait_for(guard, kSlice);
  }
  return true;
}

int RunDialogue(test_support::LocalConnection connection, const Json::Value& steps, const ProtoJson& proto,
                JsonOut& out, DialogueOptions options, const std::string& no_peer) {
  Json::Value line(Json::objectValue);
  if (!connection.valid()) {
    line["event"] = "error";
    line["error"] = no_peer;
    out.Print(line);
    return 1;
  }
  line["event"] = "connected";
  out.Print(line);
  // Copied out first, because the options are moved into the dialogue on the next line.
  const std::chrono::milliseconds wait = options.wait;
  Dialogue dialogue(std::move(connection), proto, out, std::move(options));
  bool ok = dialogue.Run(steps);
  // The call stands left of && so that the peer's close is awaited even after a failed step; the
  // failure still stays in ok.
  ok = dialogue.AwaitPeerClose(wait) && ok;
  line = Json::Value(Json::objectValue);
  line["event"] = "done";
  line["ok"] = ok;
  out.Print(line);
  return ok ? 0 : 1;
}

}  // namespace standin
