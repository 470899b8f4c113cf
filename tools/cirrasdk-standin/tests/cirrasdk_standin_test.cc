// The SDK stand-in through its interface: callbacks on its own thread, one
// per request, answers from the scenario, and the journal of every call.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "CirraSDKInterface.h"
#include "journal_lines.h"
#include "standin_jwt.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using test_support::Counter;
using test_support::TempDir;

// Records every callback as a text, with the thread it came on.
struct Recorder : CGInitResultListener, CGAuthorizedResultListener, CGGameIdExchangeListener {
  // Guards events and threads, which the SDK thread fills while the test thread reads.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  Counter count;

  // The event is stored before the count goes up, so a test that has waited for n callbacks finds
  // at least n events in the list.
  void Note(const std::string& e) {
    {
      std::lock_guard lock(mutex);
      events.push_back(e);
      threads.push_back(std::this_thread::get_id());
    }
    count.Increment();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  void onInitSuccess() override { Note("initSuccess"); }
  void onInitError(int32_t m, int32_t c, int32_t s) override {
    Note("initError " + std::to_string(m) + "-" + std::to_string(c) + "-" + std::to_string(s));
  }
  void onAuthSuccess(const std::string& openId, const std::string& userId, const std::string& session,
                     const std::string& token, int32_t type) override {
    Note("auth " + openId + " " + userId + " " + session + " " + token + " " + std::to_string(type));
  }
  void onAuthError(int32_t m, int32_t c, int32_t s) override {
    Note("authError " + std::to_string(m) + "-" + std::to_string(c) + "-" + std::to_string(s));
  }
  void onExchangeSuccess(int32_t id, const std::string& name, int32_t type) override {
    Note("exchange " + std::to_string(id) + " " + name + " " + std::to_string(type));
  }
  void onError(int32_t m, int32_t c, int32_t s) override {
    Note("exchangeError " + std::to_string(m) + "-" + std::to_string(c) + "-" + std::to_string(s));
  }
};

// Gives each test its own folder, journal and recorder. dir_ has to stay declared ahead of
// journal_, because members are initialised in declaration order and the journal's path is built
// from the folder.
class CirraSdkStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CIRRASDK_JOURNAL", journal_.c_str(), 1);
    // Without a scenario in the environment the SDK object plays its default session; this also
    // clears what an earlier test of the fixture set, since TearDown leaves that variable alone.
    unsetenv("CIRRASDK_SCENARIO");
  }
  void TearDown() override { unsetenv("CIRRASDK_JOURNAL"); }
  // Call this before initWithListener: the scenario is loaded while the object's Pimpl is built,
  // so a later change reaches only objects made afterwards.
  void UseScenario(const std::string& json) {
    ASSERT_TRUE(test_support::WriteFile(dir_.File("scenario.json"), json));
    setenv("CIRRASDK_SCENARIO", dir_.File("scenario.json").c_str(), 1);
  }

  TempDir dir_;
  std::string journal_ = dir_.File("journal.jsonl");
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
};

// One session from init to release: each request with a listener is answered once, in the order
// asked, and each call leaves one journal line, including the sign-in made after uninit.
TEST_F(CirraSdkStandin, DefaultSessionSignsInAndExchangesOnItsOwnThread) {
  auto sdk = CirraSDKInterface::initWithListener(rec_, 1, std::nullopt, std::string("open"));
  sdk->setNetworkInterfaceType(3);
  sdk->enableBuiltinGamepadManager(true);
  sdk->reportLog(32, "", "", 0, "hello");
  // The ticket the streaming library mints signs in; a ticket of another
  // form (here the platform ticket itself) is refused.
  const std::string jwt = standin::MintStandinJwt("platform-ticket", 77, 1700000000, 3600);
  sdk->loginAuthByJWT(jwt, "77", rec_);
  sdk->loginAuthByJWT("platform-ticket", "77", rec_);
  sdk->reqeustExchangeGameId(77, "standin-token", rec_);
  sdk->reqeustExchangeGameId(77, "wrong-token", rec_);
  // Five callbacks: one for init, two for the sign-ins and two for the exchanges. The calls
  // without a listener add none.
  ASSERT_TRUE(rec_->count.WaitFor(5));
  EXPECT_EQ(rec_->Events(), (std::vector<std::string>{"initSuccess",
                                                      "auth standin-open-id standin-user-id standin-session "
                                                      "standin-token 0",
                                                      "authError 2-20003-22001", "exchange 77 Game 77 0",
                                                      "exchangeError 2-20201-0"}));
  // Deliver falls back to the caller's thread when the SDK thread no longer takes tasks, so this
  // also shows that none of the five answers came that way.
  for (auto id : rec_->threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_FALSE(sdk->getUpdateInformation().has_value());
  sdk->uninit();
  sdk->loginAuthByJWT(jwt, "77", rec_);
  // A sign-in after uninit must still be answered, here with an error, so a caller waiting for its
  // callback is not left hanging.
  ASSERT_TRUE(rec_->count.WaitFor(6));
  EXPECT_EQ(rec_->Events().back(), "authError 0-1-0");
  // Released before the journal is read, because the list of calls expected below ends with the
  // "release" line.
  sdk.reset();

  auto journal = ReadJournal(journal_);
  std::vector<std::string> calls;
  for (const auto& line : journal) {
    if (line.isMember("call")) calls.push_back(line["call"].asString());
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"initWithListener", "setNetworkInterfaceType",
                                             "enableBuiltinGamepadManager", "reportLog", "loginAuthByJWT",
                                             "loginAuthByJWT", "reqeustExchangeGameId", "reqeustExchangeGameId",
                                             "getUpdateInformation", "uninit", "loginAuthByJWT", "release"}));
  EXPECT_EQ(journal[0]["envType"].asInt(), 1);
  EXPECT_TRUE(journal[0]["userId"].isNull());
  EXPECT_EQ(journal[0]["openId"].asString(), "open");
  for (const auto& line : journal) {
    if (line.get("call", "") == "setNetworkInterfaceType") {
      EXPECT_EQ(line["type"].asInt(), 3);
    }
    if (line.get("call", "") == "reportLog") {
      EXPECT_EQ(line["level"].asInt(), 32);
      EXPECT_EQ(line["content"].asString(), "hello");
    }
    // The ticket is never written, only its length.
    if (line.get("call", "") == "loginAuthByJWT") {
      EXPECT_FALSE(line.isMember("jwt"));
      // The two sign-ins of this session differ in ticket: the minted one has jwt.size()
      // characters, and "platform-ticket" has 15.
      EXPECT_TRUE(line["jwtLength"].asUInt64() == jwt.size() || line["jwtLength"].asUInt64() == 15u);
    }
  }
}

// Runs one object whose init fails and then a second whose init succeeds, to show that requests
// are answered from the scenario even after a failed init and that controller input depends on
// init succeeding.
TEST_F(CirraSdkStandin, ScenarioGivesErrorsGamesUpdateInformationAndControllerEvents) {
  UseScenario(R"({"init": {"error": {"module": 1, "code": 5, "sub_code": 2}},
                  "auth": {"accepted_tickets": ["good"], "error": {"module": 2, "code": 20003, "sub_code": 21008},
                           "token": "tk", "type": 4},
                  "exchange": {"games": {"12": {"game_id": 900, "name": "Nine", "type": 2}}},
                  "update_information": {"version": "2.0", "size": 10},
                  "controller_events": 3})");
  Counter controller;
  auto token = CirraSDKNotifications::addObserver(kGameControllerValueChangeNotification,
                                                  [&] { controller.Increment(); });
  auto sdk = CirraSDKInterface::initWithListener(rec_, 0, std::nullopt, std::nullopt);
  sdk->loginAuthByJWT("bad", "12", rec_);
  sdk->loginAuthByJWT("", "12", rec_);
  sdk->loginAuthByJWT("good", "12", rec_);
  sdk->reqeustExchangeGameId(12, "tk", rec_);
  sdk->reqeustExchangeGameId(13, "tk", rec_);
  // One init error, three sign-ins and two exchanges. Of the tickets only "good" is in the
  // accepted list, so "bad" and the empty one get the scripted error. Game 12 is listed and
  // becomes 900; game 13 is not listed and is refused.
  ASSERT_TRUE(rec_->count.WaitFor(6));
  EXPECT_EQ(rec_->Events(),
            (std::vector<std::string>{"initError 1-5-2", "authError 2-20003-21008", "authError 2-20003-21008",
                                      "auth standin-open-id standin-user-id standin-session tk 4",
                                      "exchange 900 Nine 2", "exchangeError 2-20201-0"}));
  // A failed init posts no controller input.
  EXPECT_EQ(controller.Value(), 0u);
  auto info = sdk->getUpdateInformation();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info->at("version").AsString(), "2.0");
  EXPECT_EQ(*info->at("size").AsInteger(), 10);

  // The first object keeps the scenario it loaded. The new file is for the second one, whose init
  // has no error and which must therefore post the three events.
  UseScenario(R"({"controller_events": 3})");
  auto second = CirraSDKInterface::initWithListener(rec_, 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(controller.WaitFor(3));
  CirraSDKNotifications::removeObserver(token);
}

// A scenario that cannot be parsed must not fail init: the listener gets the same initSuccess as
// with no scenario at all.
TEST_F(CirraSdkStandin, UnreadableScenarioFallsBackToTheDefaultSession) {
  UseScenario("{ not json");
  auto sdk = CirraSDKInterface::initWithListener(rec_, 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(rec_->count.WaitFor(1));
  EXPECT_EQ(rec_->Events(), std::vector<std::string>{"initSuccess"});
}

// Releasing the last reference inside the SDK's own callback must neither
// deadlock nor free the thread under itself.
TEST_F(CirraSdkStandin, ObjectReleasedInsideItsOwnCallback) {
  struct Releaser : CGInitResultListener {
    std::shared_ptr<CirraSDKInterface> sdk;
    std::mutex mutex;
    Counter done;
    void onInitSuccess() override {
      std::shared_ptr<CirraSDKInterface> last;
      {
        std::lock_guard lock(mutex);
        last = std::move(sdk);
      }
      // The reference was moved out under the lock and is dropped here, off it, so that the
      // object's destructor runs inside the callback but without the listener's mutex held.
      last.reset();
      done.Increment();
    }
    void onInitError(int32_t, int32_t, int32_t) override {}
  };
  auto releaser = std::make_shared<Releaser>();
  {
    // Held across init, because the SDK thread may call onInitSuccess before the returned pointer
    // has been stored. The callback then waits here; otherwise it would find sdk empty, release
    // nothing, and the test would pass without testing anything.
    std::lock_guard lock(releaser->mutex);
    releaser->sdk = CirraSDKInterface::initWithListener(releaser, 1, std::nullopt, std::nullopt);
  }
  // done rises only after the release has returned, so a deadlock in the destructor shows up as a
  // wait that fails.
  ASSERT_TRUE(releaser->done.WaitFor(1));
}

}  // namespace
