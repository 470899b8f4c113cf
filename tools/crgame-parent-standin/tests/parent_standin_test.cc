// The parent stand-in against a real client of the link.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cirraipc.h"
#include "payload_json.h"
#include "test_support/json_line_process.h"
#include "test_support/temp_dir.h"

namespace {

using orbion_platform::cirraipc::Client;
using orbion_platform::cirraipc::ClientDelegate;
using orbion_platform::cirraipc::Payload;
using orbion_platform::plist::Date;
using orbion_platform::plist::Value;
using test_support::JsonLineProcess;
using test_support::MemberIs;

// A text that does not parse fails the running test but does not end it; the caller still gets a
// value.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &error)) << error;
  return v;
}

TEST(PayloadJson, EveryKindBothWaysAndBadInputRefused) {
  // Data of 0, 1, 2 and 3 bytes covers no text, both padding lengths and a full group. The 3-byte
  // one is given its length because it begins with a NUL, which would otherwise end the string at
  // once. INT64_MIN is the lowest integer that must survive.
  const std::vector<Value> values = {
      Value(Value::Dictionary{{"a", Value::Array{1, -2, 2.5, "x", true}}, {"b", Value::Dictionary{}}}),
      Value::DataOf(""), Value::DataOf("a"), Value::DataOf("ab"), Value::DataOf(std::string("\0\xff\x10", 3)),
      Value(Date{42.5}), Value(static_cast<long long>(INT64_MIN)),
  };
  for (const auto& value : values) {
    std::string error;
    auto back = parent_standin::PayloadFromJson(parent_standin::PayloadToJson(value), &error);
    ASSERT_TRUE(back) << value << ": " << error;
    EXPECT_EQ(*back, value);
  }
  // Pins the encoding itself, which a round trip alone would not: "abc" gives "YWJj" and the lone
  // "d" gives "ZA==".
  EXPECT_EQ(parent_standin::PayloadToJson(Value::DataOf("abcd"))["$data"].asString(), "YWJjZA==");
  // The first two fail on their length, 11 and 3 characters, neither a multiple of four. The
  // others hold a null within an array and a "$data" that is no text. Each must also leave a
  // reason.
  for (const char* bad : {R"({"$data": "not base64!"})", R"({"$data": "YWJ"})", R"([1, null])", R"({"$data": 5})"}) {
    std::string error;
    EXPECT_FALSE(parent_standin::PayloadFromJson(Parse(bad), &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Plays the game program's side: hello on connect, statuses 99 and 100 on
// the start command, the exit report on command 11.
class GameSide : public ClientDelegate {
 public:
  // Set by the test once the client exists, and needed before start, since the callbacks send
  // through it.
  Client* client = nullptr;
  void didConnectToServer(const std::string& id) override {
    // Command 1 is the hello, which makes this client the target of the script's "send" steps.
    client->sendData(Value(Value::Dictionary{{"pid", 7}}), 1, id);
  }
  void didDisconnectFromServer(const std::string&, const std::string&) override {}
  void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) override {
    if (cmd == 2) {
      // The start payload goes back as "context", so the test can see that its data survived the
      // link both ways. Status 99 comes first, to check that the script's wait for 100 passes over
      // it.
      for (int status : {99, 100})
        client->sendData(Value(Value::Dictionary{{"status_id", status}, {"context", *payload}}), 5, id);
    }
    if (cmd == 11) client->sendData(Value(Value::Dictionary{{"pid", 7}, {"reason", 0}}), 6, id);
  }
};

TEST(ParentStandin, PlaysItsScriptAndPrintsWhatItReceives) {
  test_support::TempDir runtime("parent-run");
  // A registry folder of its own keeps this run apart from others. It is set before the process
  // starts, so that the child inherits it and the client here looks in the same place.
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // Each "send" follows an "expect", so the two sides move in step: hello, start, status 100,
  // command 11, exit report.
  const char* script = R"([
    {"expect": {"cmd": 1}},
    {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 5, "name": "G", "blob": {"$data": "AAE="}}}}},
    {"expect": {"cmd": 5, "status_id": 100}},
    {"send": {"cmd": 11, "payload": {"play": true}}},
    {"expect": {"cmd": 6}}
  ])";
  // A 7-digit id: the identifier has no length limit.
  JsonLineProcess parent({PARENT_STANDIN, "--pid", "4194303", "--script-json", script});
  // Connecting before this line could find no server yet.
  ASSERT_TRUE(parent.WaitForLine(MemberIs("event", "listening")));

  // Declared before the client and so destroyed after it, which keeps the delegate alive as long
  // as the client may call it.
  GameSide game;
  Client client("cirraipc4194303", [](std::function<void()> call) { call(); });
  game.client = &client;
  client.setDelegate(&game);
  ASSERT_TRUE(client.start());
  auto done = parent.WaitForLine(MemberIs("event", "done"));
  ASSERT_TRUE(done);
  EXPECT_TRUE((*done)["ok"].asBool()) << parent.StandardError();

  auto received = parent.LinesWhere(MemberIs("event", "received"));
  // The hello, both statuses and the exit report: each command is printed on arrival, even status
  // 99, which no step expects.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0]["cmd"].asUInt(), 1u);
  EXPECT_EQ(received[0]["payload"]["pid"].asInt(), 7);
  EXPECT_EQ(received[1]["payload"]["status_id"].asInt(), 99);
  EXPECT_EQ(received[2]["payload"]["context"]["game_info"]["blob"]["$data"].asString(), "AAE=");
  EXPECT_EQ(received[3]["cmd"].asUInt(), 6u);
  auto sent = parent.LinesWhere(MemberIs("event", "sent"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["cmd"].asUInt(), 11u);
  // The first "send" went to the client that said hello.
  EXPECT_EQ(sent[0]["client"], received[0]["client"]);

  // After its script the process serves on, so it takes a signal to end it, and that counts as
  // success.
  parent.process().Kill(SIGTERM);
  EXPECT_TRUE(test_support::ExitedWith(parent.process().Wait(std::chrono::seconds(60)), 0));
  EXPECT_TRUE(parent.WaitForLine(MemberIs("event", "stopped")));
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(ParentStandin, FailedStepsAndBadOptionsEndIt) {
  test_support::TempDir runtime("parent-run");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // Code 1 means that a step failed while serving, 2 that options or script were refused before.
  // No client connects in any case: the "send" has no target, and the "expect" runs out after its
  // 1 ms.
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  for (const Case& c : std::vector<Case>{
           {{"--script-json", R"([{"send": {"cmd": 2}}])"}, 1},  // nobody to send to
           {{"--wait-ms", "1", "--script-json", R"([{"expect": {"cmd": 1}}])"}, 1},
           {{"--script-json", R"([{"dance": true}])"}, 2},
           {{"--script-json", R"({"not": "a list"})"}, 2},
           {{"--pid", "x"}, 2},
           {{"--bogus"}, 2},
       }) {
    std::vector<std::string> argv{PARENT_STANDIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    JsonLineProcess parent(argv);
    // No signal is sent here: after a failed step the process must end by itself. The limit of 60
    // seconds only catches one that hangs.
    EXPECT_TRUE(test_support::ExitedWith(parent.process().Wait(std::chrono::seconds(60)), c.code))
        << c.args.back() << ": " << parent.StandardError();
  }
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
