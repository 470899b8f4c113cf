// The status router and the session's status rules in one process on the
// offscreen platform: what reaches the session (and so the parent) for
// each sequence of statuses, web pages through the desktop's opener, the
// cursor image map and its bounds, the debug information cached once, and
// the one retry per start flow.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QUrl>

#include <mutex>
#include <vector>

#include "CRGameInfoCache.h"
#include "CRLog.h"
#include "CRUrlOpener.h"
#include "Logic/CRGameManager.h"
#include "UI/GameWindowController.h"
#include "crgame_test_application.h"

namespace {

using crgame::Dictionary;
using crgame::Value;

// The colour is the same for every image, so only the dimensions tell two results apart. The
// buffer writes straight into the byte array and has to be open before the save; the bytes are
// then copied out, so the result outlives both.
Value::Data Png(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Value::Data(bytes.begin(), bytes.end());
}

// Gives one unbroken line of Base64, the form in which the cursor statuses below carry their image
// data.
std::string Base64(const Value::Data& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()))
      .toBase64()
      .toStdString();
}

// Statuses enter at the controller, which hands on to the manager those meant for the session; the
// manager then calls the start flow's handler, which appends to the reported list. Each test gets
// its own manager and controller, while the opener, the log handler and the information cache are
// shared by the process.
class StatusRouterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    crgame_test::EnsureCRGameApplication();
  }
  void SetUp() override {
    manager_->setUserId("u-1");
    manager_->setToken("tok");
    manager_->asyncStartGameFlow([this](int32_t status, const Dictionary&) {
      std::lock_guard lock(mutex_);
      reported_.push_back(status);
    });
    // Makes the manager the receiver of what the controller passes on; the handler registered
    // above sees a routed status only through this link.
    controller_->setGameLaunchStatusListener(manager_);
    controller_->setGameInfo({{"game_id", Value(1001)}});
    // Records the address instead of opening it on the desktop, and returns true as for a page
    // that opened. The fully encoded form keeps percent escapes visible, so the tests can compare
    // them exactly.
    CRUrlOpener::setOpener([this](const QUrl& url) {
      opened_.push_back(url.toString(QUrl::FullyEncoded).toStdString());
      return true;
    });
  }
  // The opener is process-wide and captures this fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { CRUrlOpener::setOpener(nullptr); }

  // Runs what the statuses queued for the main thread.
  static void Drain() {
    // Handling one event may post another, so a single pass could leave work behind; three passes
    // cover short chains of such events.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // Drains before returning, so a test can check the outcome directly after each status.
  void Route(int32_t status, const Dictionary& context = {}) {
    controller_->onGameStatus(status, context);
    Drain();
  }
  std::vector<int32_t> Reported() {
    std::lock_guard lock(mutex_);
    return reported_;
  }
  void ClearReported() {
    std::lock_guard lock(mutex_);
    reported_.clear();
  }

  std::shared_ptr<CRGameManager> manager_ = std::make_shared<CRGameManager>();
  std::shared_ptr<GameWindowController> controller_ = std::make_shared<GameWindowController>();
  std::mutex mutex_;
  std::vector<int32_t> reported_;
  std::vector<std::string> opened_;
};

TEST_F(StatusRouterTest, WhatReachesTheSessionForEachSequence) {
  const Dictionary error{{"errorCode", Value(7)}, {"subCode", Value(8)}, {"errorModule", Value(1)}};
  struct Case {
    std::vector<int32_t> statuses;
    std::vector<int32_t> reported;
  };
  // Order matters as much as content: 32 then 34 reports only 32, but a 31 between them lets 34
  // through again, just as 42 lifts the effect of 41. Neither 41 nor 42 is itself reported.
  const Case cases[] = {
      {{31, 32}, {31, 32}},
      {{33}, {34}},       // a start failure is passed on as a runtime error
      {{34}, {34}},       // before the first frame: the session quits
      {{32, 34}, {32}},   // after it: the error dialog instead
      {{41, 34}, {}},     // during a reconnection: the error dialog
      {{41, 42, 34}, {34}},
      {{32, 31, 34}, {32, 31, 34}},
      {{209, 215}, {209, 215}},
      {{35, 36, 37, 101, 102, 105, 106, 201, 202, 206, 207, 211, 1001, 1999}, {}},
  };
  for (const auto& c : cases) {
    // A first frame or an open reconnection is remembered between statuses, so each case needs a
    // new controller; otherwise the 32 of one case would swallow the 34 of a later one. The
    // manager and its handler stay.
    controller_ = std::make_shared<GameWindowController>();
    controller_->setGameLaunchStatusListener(manager_);
    ClearReported();
    for (int32_t status : c.statuses) Route(status, error);
    EXPECT_EQ(Reported(), c.reported) << ::testing::PrintToString(c.statuses);
  }
}

TEST_F(StatusRouterTest, OnlyWebPagesOpenAndTheirAddressesAreEncoded) {
  auto website = [](int code, const std::string& url) {
    return Dictionary{{"code", Value(code)}, {"url_request", Value(Dictionary{{"url", Value(url)}})}};
  };
  auto playTime = [](const std::string& url) {
    return Dictionary{{"code", Value(0)},           {"type", Value(3)},        {"rule_name", Value("r")},
                      {"trace_id", Value("t")},     {"url", Value(url)}};
  };
  std::mutex mutex;
  std::vector<std::string> refused;
  // The handler refers to this test's local variables, so it is removed again before the checks,
  // which may return early.
  CRLog::sharedInstance().setLogHandler([&](int32_t, const std::string& message) {
    std::lock_guard lock(mutex);
    if (message.find("refused to open") != std::string::npos) refused.push_back(message);
  });
  // A 207 address is taken as raw text: the space becomes %20, # becomes %23, and the percent sign
  // of %41 is itself encoded, giving %2541. A 211 address keeps its existing escapes.
  Route(207, website(0, "https://a.example/p q#f"));
  Route(207, website(0, "https://a.example/%41"));
  // A code other than 0 opens nothing, and it is not logged as a refusal either, so it adds no
  // entry to the schemes expected below.
  Route(207, website(3, "https://a.example/not-now"));
  Route(207, website(0, ""));
  Route(207, website(0, "file:///etc/passwd"));
  Route(207, website(0, "orbion-launcher://run?game=1"));  // a scheme some program registered
  // Schemes are compared without regard to case, and the opened address shows its scheme in lower
  // case.
  Route(207, website(0, "HTTP://a.example/upper"));
  Route(207, {{"code", Value(0)}});
  Route(211, playTime("https://rules.example/?a=%20b"));  // opened as given
  Route(211, playTime("javascript:alert(1)"));
  Route(211, playTime("Javascript://%0Aalert(1)"));
  Route(211, playTime("FILE:/etc/passwd"));
  Route(211, playTime("HttpS://rules.example/mixed"));
  CRLog::sharedInstance().setLogHandler(nullptr);
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://a.example/p%20q%23f", "https://a.example/%2541",
                                               "http://a.example/upper", "https://rules.example/?a=%20b",
                                               "https://rules.example/mixed"}));
  // One line for each address refused, naming its scheme.
  const std::vector<std::string> schemes = {"\"file\"", "\"orbion-launcher\"", "\"javascript\"", "\"javascript\"",
                                            "\"file\""};
  // Must stop the test on a mismatch, because the loop indexes the refused lines by the position
  // of the expected scheme.
  ASSERT_EQ(refused.size(), schemes.size()) << ::testing::PrintToString(refused);
  for (size_t i = 0; i < schemes.size(); ++i) {
    EXPECT_NE(refused[i].find(schemes[i]), std::string::npos) << refused[i];
  }
}

TEST_F(StatusRouterTest, CursorImagesAreKeptByIndexWithinBounds) {
  // The two images differ in size and so in bytes, which is what makes the replacement under index
  // 3 visible.
  const Value::Data small = Png(2, 2);
  const Value::Data other = Png(3, 1);
  auto image = [](int index, const Value::Data& png) {
    return Dictionary{{"index", Value(index)}, {"data", Value(Base64(png))}, {"x_hot", Value(1)}, {"y_hot", Value(0)}};
  };
  Route(103, image(3, small));
  auto stored = controller_->cursorImageData(Value(3));
  ASSERT_TRUE(stored);
  // What is kept is the decoded PNG, not the Base64 text that arrived.
  EXPECT_EQ(*stored->at("data").AsData(), small);
  Route(103, image(3, other));  // replaces the entry
  EXPECT_EQ(*controller_->cursorImageData(Value(3))->at("data").AsData(), other);
  // The newline inside the Base64 text makes the data unacceptable, so no entry appears under
  // index 4.
  Route(103, {{"index", Value(4)}, {"data", Value("AAE\nC")}, {"x_hot", Value(1)}, {"y_hot", Value(0)}});
  EXPECT_FALSE(controller_->cursorImageData(Value(4)));
  Route(104, {{"index", Value(9)}});  // never sent: nothing changes
  EXPECT_FALSE(controller_->cursorImageData(Value(9)));

  struct Case {
    Value::Data bytes;
    bool made;
  };
  // Width and height are tried separately: 600 on either side is refused even with 4 on the other.
  // Bytes that are no image are refused too.
  const Case cases[] = {{small, true}, {Png(600, 4), false}, {Png(4, 600), false}, {Value::Data{1, 2, 3}, false}};
  for (const auto& c : cases) EXPECT_EQ(controller_->updateCursorImage(c.bytes, Value(0), Value(0)), c.made);

  Route(102, {{"visible", Value(false)}});
  EXPECT_FALSE(controller_->gameCursorVisible());
}

TEST_F(StatusRouterTest, DebugInformationIsCachedOnceAndReconnectionIsBracketed) {
  Route(1001, {{"instanceId", Value("first")}, {"cgs", Value("192.0.2.1")}});
  // The second report must leave the first values in place, so InstanceId still reads "first"
  // below. The cache uses its own key names: cgs is found under CGSIP.
  Route(1001, {{"instanceId", Value("second")}});
  auto& cache = CRGameInfoCache::sharedInstance();
  EXPECT_EQ(cache.getValueOfKey("InstanceId"), Value("first"));
  EXPECT_EQ(cache.getValueOfKey("CGSIP"), Value("192.0.2.1"));
  EXPECT_FALSE(cache.getValueOfKey("ProxyIP"));

  Route(41);
  EXPECT_TRUE(controller_->isReconnection());
  Route(42);
  EXPECT_FALSE(controller_->isReconnection());
}

TEST_F(StatusRouterTest, ARefusedStartIsRetriedOncePerStartFlow) {
  const Dictionary refused{{"code", Value(1)}, {"subCode", Value(21)}};
  const Dictionary expired{{"code", Value(1)}, {"subCode", Value(22001)}};
  // These statuses go straight to the manager, since the retry is its own rule. Sub-code 22001 is
  // reported at once and does not use up the retry: the 21 that follows is still swallowed, and
  // only the second 21 is reported.
  manager_->onGameStatus(4, expired);
  EXPECT_EQ(Reported(), (std::vector<int32_t>{4}));
  manager_->onGameStatus(4, refused);  // retried, not reported
  manager_->onGameStatus(4, refused);
  EXPECT_EQ(Reported(), (std::vector<int32_t>{4, 4}));
  // The new flow brings its own handler, which negates the status, so the final -4 proves that the
  // report went to the new handler and not to the old one.
  manager_->asyncStartGameFlow([this](int32_t status, const Dictionary&) {
    std::lock_guard lock(mutex_);
    reported_.push_back(-status);
  });
  manager_->onGameStatus(4, refused);  // a new flow may retry again
  manager_->onGameStatus(4, refused);
  EXPECT_EQ(Reported(), (std::vector<int32_t>{4, 4, -4}));
  // Runs anything still queued for the main thread while the fixture's objects exist.
  Drain();
}

}  // namespace
