// The maintenance notices on a fake clock: which status each plan gives at
// each time, the clock's ticks and intervals (late ticks included), changes
// and cancellations of plans, the tips in between, and the banner's words,
// close rules, alert and scale.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Logic/Notice/CRGameNoticeController.h"
#include "Logic/Notice/GameNoticeTexts.h"
#include "Logic/Notice/GameNoticeViewController.h"
#include "fake_timer_source.h"

namespace {

using crgame::BannerContent;
using crgame::Dictionary;
using crgame::Value;
using crgame_test::FakeTimerSource;

// Planned maintenance begins at kOffline and ends an hour later (seconds).
constexpr uint64_t kOffline = 1800000000;
constexpr int64_t kGameId = 5;

// Stands in for the tips configuration. Tips are there while text has a value and nobody has
// closed them; a test sets text directly, also after the controller was built, to play a late
// load.
class FakeTips : public IGameTipsConfig {
 public:
  std::optional<std::string> text;
  bool closed = false;
  int closeCalls = 0;
  // Kept here so that a test can call it by hand at the moment the tips are meant to arrive.
  std::function<void()> loaded;

  std::optional<std::string> getTipsConfig(int64_t) const override { return text; }
  bool checkNeedShowTips(int64_t) const override { return text.has_value() && !closed; }
  void closeTips(int64_t) override {
    // Counted apart from closed, so a test can tell one close from several.
    ++closeCalls;
    closed = true;
  }
  void setTipsLoadedHandler(std::function<void()> handler) override { loaded = std::move(handler); }
};

struct Report {
  int32_t status;
  std::optional<std::string> content;
  // Compares status and content together, so a report with the right status but other words, or
  // with empty words instead of none, is unequal.
  bool operator==(const Report&) const = default;
};

// Keeps every report in order, repeats included, because the tests check how often a status is
// told as well as which one.
class RecordingDelegate : public CRGameNoticeControllerDelegate {
 public:
  std::vector<Report> reports;
  void updateTipsStatus(int32_t status, const std::optional<std::string>& content) override {
    reports.push_back({status, content});
  }
  std::vector<int32_t> statuses() const {
    std::vector<int32_t> out;
    for (const auto& r : reports) out.push_back(r.status);
    return out;
  }
};

// A status-206 context: both in service, with the plans given (seconds).
Dictionary Plan(std::optional<uint64_t> gameOffline, std::optional<uint64_t> globalOffline = std::nullopt,
                const char* md5 = nullptr) {
  // Both real statuses are 1, in service, so the status a test sees comes from the plan's times
  // unless it overwrites one of them. Each plan lasts an hour, and the keys of a plan that is not
  // given are left out, not set to zero.
  Dictionary dict{{"global_real_status", Value(int64_t{1})}, {"game_real_status", Value(int64_t{1})},
                  {"code", Value(int64_t{0})}, {"instanceId", Value(std::string("i-1"))}};
  if (gameOffline) {
    // The context carries milliseconds while the tests and the controller's clock count seconds:
    // 1800000000 becomes 1800000000000.
    dict["game_offline_time"] = Value(static_cast<int64_t>(*gameOffline * 1000));
    dict["game_online_time"] = Value(static_cast<int64_t>((*gameOffline + 3600) * 1000));
  }
  if (globalOffline) {
    dict["global_offline_time"] = Value(static_cast<int64_t>(*globalOffline * 1000));
    dict["global_online_time"] = Value(static_cast<int64_t>((*globalOffline + 3600) * 1000));
  }
  // Without a fingerprint the key is missing altogether, which is how most cases here run; tests
  // that feed a second plan give each its own to mark it as new or as the same.
  if (md5 != nullptr) dict["maintain_md5"] = Value(std::string(md5));
  return dict;
}

// Member order matters: the controller is built from tips and timers, and it is destroyed before
// the delegate it points to.
struct NoticeRig {
  std::shared_ptr<FakeTimerSource> timers = std::make_shared<FakeTimerSource>();
  std::shared_ptr<FakeTips> tips = std::make_shared<FakeTips>();
  RecordingDelegate delegate;
  CRGameNoticeController controller{kGameId, tips, timers};
  NoticeRig() { controller.setDelegate(&delegate); }
  // The time goes in first because the dictionary is judged against the current time as soon as it
  // is set; the other way round, the first status would be worked out for a stale time.
  void feed(const Dictionary& dict, uint64_t now) {
    controller.setCurrentTime(now);
    controller.setGameMaintainDict(dict);
  }
};

// Among the plan statuses here the odd one of a pair is the game's and the even one is the global
// one: 1 and 2 within a day, 3 and 4 on a mark, 5 and 6 in the last ten minutes. Once maintenance
// runs it is the reverse, 21 global and 22 game.
TEST(NoticeStatus, EachPlanAtEachTime) {
  Dictionary offline = Plan(kOffline);
  offline["global_real_status"] = Value(int64_t{0});
  Dictionary gameOffline = Plan(kOffline);
  gameOffline["game_real_status"] = Value(int64_t{2});
  Dictionary noRealStatus = Plan(std::nullopt);
  noRealStatus.erase("global_real_status");
  struct Case {
    const char* name;
    Dictionary dict;
    uint64_t now;
    int32_t status;
  };
  // Bounds are inclusive on the near side: 86400 s ahead already gives 1 and 86401 gives 0, and
  // 600 s ahead gives 5. The marks tried are 7200, 5400 and 1800 s ahead, hit only at the exact
  // second on a first reading. Of two plans the earlier start decides, and on a tie the global
  // one. At the end time itself the plan is over.
  const Case cases[] = {
      {"no plan", Plan(std::nullopt), kOffline, 20},
      {"global offline", offline, kOffline - 5000, 21},
      {"no real status counts as offline", noRealStatus, kOffline, 21},
      {"game offline", gameOffline, kOffline - 5000, 22},
      {"more than a day ahead", Plan(kOffline), kOffline - 86401, 0},
      {"a day ahead", Plan(kOffline), kOffline - 86400, 1},
      {"a day ahead, global", Plan(std::nullopt, kOffline), kOffline - 86400, 2},
      {"two hours ahead", Plan(kOffline), kOffline - 7200, 3},
      {"an hour and a half ahead", Plan(kOffline), kOffline - 5400, 3},
      {"half an hour ahead, global", Plan(std::nullopt, kOffline), kOffline - 1800, 4},
      {"a second past a mark", Plan(kOffline), kOffline - 1799, 1},
      {"a second before a mark", Plan(kOffline), kOffline - 1801, 1},
      {"two and a half hours ahead is no mark", Plan(kOffline), kOffline - 9000, 1},
      {"ten minutes ahead", Plan(kOffline), kOffline - 600, 5},
      {"a second ahead, global", Plan(std::nullopt, kOffline), kOffline - 1, 6},
      {"begun by the clock", Plan(kOffline), kOffline, 22},
      {"begun by the clock, global", Plan(std::nullopt, kOffline), kOffline + 10, 21},
      {"over", Plan(kOffline), kOffline + 3600, 0},
      {"same time: the global one", Plan(kOffline, kOffline), kOffline - 600, 6},
      {"game first", Plan(kOffline, kOffline + 100), kOffline - 600, 5},
      {"global first", Plan(kOffline + 100, kOffline), kOffline - 86400, 2},
  };
  for (const auto& c : cases) {
    // A fresh rig for each row, since a controller that already holds a plan would report the
    // change of plan (23 to 26) instead of the plain status.
    NoticeRig rig;
    rig.feed(c.dict, c.now);
    EXPECT_EQ(rig.controller.tipsStatus(), c.status) << c.name;
  }
}

// Follows one controller through its whole cycle: ticks of a second, a longer pause on a mark, a
// stop when maintenance begins, and a restart by a new plan. Each step relies on the state the
// step before left behind.
TEST(NoticeClock, IntervalsStopsAndRestarts) {
  NoticeRig rig;
  rig.feed(Plan(kOffline), kOffline - 7202);
  EXPECT_EQ(rig.controller.timerInterval(), 1.0);
  rig.timers->advance(2);
  // The three reports are the one made by the feed at 7202 s ahead, then the ticks at 7201 and
  // 7200; the last one is the two-hour mark.
  EXPECT_EQ(rig.delegate.statuses(), (std::vector<int32_t>{1, 1, 3}));
  // A mark lengthens the next tick to 20 s, which keeps its notice up that long; the tick after
  // it, at 7180 s ahead, falls back to status 1 and to ticks of a second.
  EXPECT_EQ(rig.controller.timerInterval(), 20.0);
  rig.timers->advance(20);
  EXPECT_EQ(rig.delegate.statuses().back(), 1);
  EXPECT_EQ(rig.controller.timerInterval(), 1.0);

  // Maintenance begins: the clock stops and stays stopped.
  rig.feed(Plan(kOffline, std::nullopt, "a"), kOffline);
  EXPECT_EQ(rig.delegate.statuses().back(), 22);
  // Looks at the timer source itself, since a timer that still ran without reporting would not
  // show in the delegate's list.
  EXPECT_EQ(rig.timers->running(), 0u);
  const size_t reports = rig.delegate.reports.size();
  rig.timers->advance(100);
  EXPECT_EQ(rig.delegate.reports.size(), reports);

  // The same data, or data with the same fingerprint, is no news.
  rig.feed(Plan(kOffline + 86000, std::nullopt, "a"), kOffline);
  // The times differ by almost a day here, yet the equal fingerprint "a" wins, so the count of
  // reports must not move.
  EXPECT_EQ(rig.delegate.reports.size(), reports);
  // A new plan sets a new clock going.
  const size_t started = rig.timers->started();
  rig.feed(Plan(kOffline + 86000, std::nullopt, "b"), kOffline);
  // The game plan moved from kOffline to 86000 s later, so the change is told first (25), even
  // though the old plan had already begun.
  EXPECT_EQ(rig.delegate.statuses().back(), 25);
  // Exactly one more start: a second timer running beside the first would make the clock tick
  // twice.
  EXPECT_EQ(rig.timers->started(), started + 1);
  EXPECT_EQ(rig.timers->running(), 1u);
}

TEST(NoticeClock, LateTicksNeitherDelayTheClockNorSkipAMark) {
  NoticeRig rig;
  rig.feed(Plan(kOffline), kOffline - 1898);
  // Every tick half a second late: the clock reads 1, 3, 4, 6, 7, ... s
  // later, so the half-hour mark (98 s later) falls between two ticks.
  rig.timers->advance(110, 0.5);
  // The tick that passes the mark reads 99 s after the start, 1898 - 99 = 1799 s ahead. It sets
  // the 20 s pause, so no further tick fits into the 110 s and the clock still shows that reading.
  EXPECT_EQ(rig.controller.currentTime(), kOffline - 1799);
  const auto statuses = rig.delegate.statuses();
  // Read for the first time at 1799 s ahead, a plan gives status 1; here the mark must still be
  // told because it lies between the readings at 97 and 99 s.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), 3), statuses.end()) << "the half-hour mark was skipped";
}

// A change is told with one status for 20 s and then gives way to 0. That holds for a moved plan
// too, although 7979 s ahead of its new start a fresh controller would say 1, and for a cancelled
// one, where a fresh controller would say 20.
TEST(NoticeChanges, MovedAndCancelledPlansAreToldOnce) {
  struct Case {
    const char* name;
    Dictionary first;
    Dictionary second;
    std::vector<int32_t> after;  // the statuses from the second plan on
  };
  const Case cases[] = {
      {"game plan moved", Plan(kOffline, std::nullopt, "a"), Plan(kOffline + 3000, std::nullopt, "b"), {25, 0}},
      {"global plan moved", Plan(std::nullopt, kOffline, "a"), Plan(std::nullopt, kOffline + 3000, "b"), {26, 0}},
      {"game plan cancelled", Plan(kOffline, std::nullopt, "a"), Plan(std::nullopt, std::nullopt, "b"), {23, 0}},
      {"global plan cancelled", Plan(std::nullopt, kOffline, "a"), Plan(std::nullopt, std::nullopt, "b"), {24, 0}},
  };
  for (const auto& c : cases) {
    NoticeRig rig;
    rig.feed(c.first, kOffline - 5000);
    ASSERT_EQ(rig.delegate.reports.size(), 1u) << c.name;
    // Drops the first plan's own report, so that the comparison below covers only what the second
    // plan caused.
    rig.delegate.reports.clear();
    rig.feed(c.second, kOffline - 4999);
    EXPECT_EQ(rig.controller.timerInterval(), 20.0) << c.name;
    rig.timers->advance(20);
    EXPECT_EQ(rig.delegate.statuses(), c.after) << c.name;
  }
}

// Tips from the configuration (status 31) rank below a due notice. Three rigs cover tips that load
// after the data, tips waiting behind a weak tip, and tips that load before there is any data.
TEST(NoticeTips, ShownWhenNoNoticeIsDueAndAfterALateLoad) {
  // Tips that arrive while the clock is stopped (no plan) still show.
  NoticeRig late;
  late.feed(Plan(std::nullopt), kOffline);
  EXPECT_EQ(late.delegate.statuses(), (std::vector<int32_t>{20}));
  EXPECT_EQ(late.timers->running(), 0u);
  late.tips->text = "Tips for game 5";
  // Calling an empty std::function throws, so the test first makes sure the controller registered
  // its handler.
  ASSERT_TRUE(late.tips->loaded);
  late.tips->loaded();
  EXPECT_EQ(late.delegate.reports.back(), (Report{31, "Tips for game 5"}));

  // Closing a weak tip brings the tips at once; closing them closes them
  // for good.
  NoticeRig rig;
  rig.tips->text = "Tips for game 5";
  rig.feed(Plan(kOffline), kOffline - 80000);
  // The tips were ready before the feed, but the weak tip is due and comes first.
  EXPECT_EQ(rig.delegate.statuses(), (std::vector<int32_t>{1}));
  // This close takes away the weak tip only. The tips configuration must not hear of it, or the
  // tips would be closed before they were ever shown.
  rig.controller.closeTips();
  EXPECT_EQ(rig.delegate.reports.back(), (Report{31, "Tips for game 5"}));
  rig.timers->advance(5);
  EXPECT_EQ(rig.delegate.reports.size(), 2u) << "tips stay as they are while nothing else is due";
  rig.controller.closeTips();
  // Two closes were made and one reached the configuration: the second, made while the tips
  // themselves were up.
  EXPECT_EQ(rig.tips->closeCalls, 1);
  // Before any data the tips wait: no status is made up from nothing.
  NoticeRig empty;
  empty.tips->text = "x";
  empty.tips->loaded();
  EXPECT_TRUE(empty.delegate.reports.empty());
}

TEST(NoticeTexts, DurationsAndBanners) {
  struct Duration {
    int64_t seconds;
    QString hm, ms;
  };
  // The first form drops the seconds and pads the minutes to two digits after the hours, so 3659 s
  // is "1 hour" and 7260 s is "2 hour 01 minute". The second never turns minutes into hours, so
  // 7260 s is "121 minute", and leaves out seconds that are zero.
  const Duration durations[] = {
      {3600, "1 hour", "60 minute"},
      {5400, "1 hour 30 minute", "90 minute"},
      {3659, "1 hour", "60 minute 59 second"},
      {7260, "2 hour 01 minute", "121 minute"},
      {1800, "0 hour 30 minute", "30 minute"},
      {599, "0 hour 09 minute", "9 minute 59 second"},
  };
  for (const auto& d : durations) {
    EXPECT_EQ(crgame::HoursMinutesText(d.seconds), d.hm) << d.seconds;
    EXPECT_EQ(crgame::MinutesSecondsText(d.seconds), d.ms) << d.seconds;
  }

  // Passed in explicitly, so the expected times do not depend on the zone of the machine that runs
  // the test.
  const QTimeZone utc = QTimeZone::utc();
  // 1800000000 is 2027-01-15 08:00:00 UTC.
  struct Banner {
    BannerContent content;
    QString text;
    QString highlighted;
    bool close;
  };
  // The first argument picks the subject: true gives "the CIRRA", false "the game". Only the weak
  // tip and the configured tips can be closed by the player. A loop tip of 1800 s says "30
  // minute", without the "0 hour" of the hours form, and 59 s drops the minutes altogether.
  const Banner banners[] = {
      {crgame::WeakTipsContent(false, kOffline, kOffline + 3600, utc),
       "[shutdown maintenance notice] the game will be shut down for maintenance at 1-15 08:00-1-15 "
       "09:00.Please understand.",
       "1-15 08:00-1-15 09:00", true},
      {crgame::LoopTipsContent(true, 3600),
       "[Shutdown Maintenance Notice] the CIRRA will be maintained in 1 hour, please pay attention to the "
       "reasonable arrangement of game time.",
       "1 hour", false},
      {crgame::LoopTipsContent(false, 1800),
       "[Shutdown Maintenance Notice] the game will be maintained in 30 minute, please pay attention to the "
       "reasonable arrangement of game time.",
       "30 minute", false},
      {crgame::CountTipsContent(false, 599),
       "[Shutdown Maintenance Notice] the game will be maintained in 9 minute 59 second, and the game cannot be "
       "played during the maintenance period. Players should pay attention to offline in advance.",
       "9 minute 59 second", false},
      {crgame::CountTipsContent(true, 59),
       "[Shutdown Maintenance Notice] the CIRRA will be maintained in 59 second, and the game cannot be played "
       "during the maintenance period. Players should pay attention to offline in advance.",
       "59 second", false},
      {crgame::ChangeToOnlineContent(true),
       "[shutdown maintenance change notice] the CIRRA shutdown maintenance has been cancelled", "", false},
      {crgame::ChangeTimeContent(false, kOffline, kOffline + 3600, utc),
       "[shutdown maintenance change notice] the game shutdown maintenance has been changed to 1-15 08:00-1-15 "
       "09:00",
       "1-15 08:00-1-15 09:00", false},
      {crgame::GameConfigTipsContent("Tips"), "Tips", "", true},
  };
  for (const auto& b : banners) {
    EXPECT_EQ(b.content.text, b.text);
    // Cuts the highlight out by its start and length, so an offset that is off by one shows up as
    // wrong words. A banner without a highlight needs length 0: QString::mid reads a length of -1
    // as the rest of the text.
    EXPECT_EQ(b.content.text.mid(b.content.highlightStart, b.content.highlightLength), b.highlighted) << b.text.toStdString();
    EXPECT_EQ(b.content.closeVisible, b.close) << b.text.toStdString();
  }
  EXPECT_EQ(crgame::OffLineAlertTitle(true), "CIRRA start shutdown maintenance");
  EXPECT_EQ(crgame::OffLineAlertMessage(kOffline + 3600, utc), "Estimated end time:1-15 09:00");
}

// The scale is 1920 / width in mm / 5.6, but at least 1. At 600 mm that would be about 0.57, so 1
// is used; a width of 0 would divide by zero and also counts as 1. At 200 mm it is about 1.714,
// and the metrics are rounded to the nearest pixel: 12 to 21 (20.57), 24 to 41 (41.14), 42 to 72.
TEST(NoticeTexts, ScaleFromThePhysicalScreen) {
  struct Case {
    QSizeF millimetres;
    double scale;
    int font, padding, height;
  };
  const Case cases[] = {
      {{0, 0}, 1.0, 12, 24, 42},           // Xvfb and other screens of unknown size
      {{0, 300}, 1.0, 12, 24, 42},
      {{600, 340}, 1.0, 12, 24, 42},       // a large screen never shrinks the banner
      {{200, 120}, 1920.0 / 200 / 5.6, 21, 41, 72},
  };
  for (const auto& c : cases) {
    const double scale = crgame::BannerScale(c.millimetres);
    EXPECT_DOUBLE_EQ(scale, c.scale);
    const auto metrics = crgame::BannerMetricsForScale(scale);
    EXPECT_EQ(metrics.fontPixels, c.font);
    EXPECT_EQ(metrics.padding, c.padding);
    EXPECT_EQ(metrics.height, c.height);
  }
}

// Records what the view controller asks of the banner. The alert's completion is stored, not run,
// so a test decides when, or whether, the player dismisses the alert.
class FakeBanner : public IGameNoticeBannerView {
 public:
  std::vector<QString> shown;  // "" for a removal
  std::vector<std::pair<QString, QString>> alerts;
  std::vector<std::function<void()>> completions;
  void setTipsContent(const BannerContent& content) override { shown.push_back(content.text); }
  void removeBanner() override { shown.emplace_back(); }
  void showOffLineAlert(const QString& title, const QString& message, std::function<void()> completion) override {
    alerts.emplace_back(title, message);
    completions.push_back(std::move(completion));
  }
};

// Holds the view controller by pointer so that a test can destroy it early while the banner and
// the counter live on. The terminate callback captures this rig's address, so the rig must stay
// where it was built.
struct BannerRig {
  std::shared_ptr<FakeTimerSource> timers = std::make_shared<FakeTimerSource>();
  FakeBanner banner;
  int terminated = 0;
  std::unique_ptr<GameNoticeViewController> view = std::make_unique<GameNoticeViewController>(
      &banner, kGameId,
      GameNoticeViewController::Environment{std::make_shared<FakeTips>(), timers, QTimeZone::utc(),
                                            [this] { ++terminated; }});
  // The added 999 ms catch a conversion that rounds: the controller has to cut them off, or its
  // clock would run a second ahead and reach each mark too early.
  Dictionary at(Dictionary dict, uint64_t now) {
    dict["server_time"] = Value(static_cast<int64_t>(now * 1000 + 999));
    return dict;
  }
};

// Starts one second before the two-hour mark, so a single tick brings the loop tip while the weak
// tip is still up. When the mark's 20 s are over, the weak tip is shown again with the same words.
TEST(NoticeBanner, WeakTipStaysUntilClosedThenLoopTipsShow) {
  BannerRig rig;
  rig.view->onGameStatusMaintain(rig.at(Plan(kOffline), kOffline - 7201));
  EXPECT_EQ(rig.view->noticeController().currentTime(), kOffline - 7201) << "server time in whole seconds";
  ASSERT_EQ(rig.banner.shown.size(), 1u);
  EXPECT_TRUE(rig.banner.shown[0].contains("will be shut down"));
  rig.timers->advance(1);  // the two-hour mark: the weak tip stays up
  EXPECT_EQ(rig.banner.shown.size(), 1u) << "the loop tip waits while the weak tip is up";
  rig.timers->advance(20);
  ASSERT_EQ(rig.banner.shown.size(), 2u);
  EXPECT_EQ(rig.banner.shown[1], rig.banner.shown[0]);
}

TEST(NoticeBanner, ClosedWeakTipLetsLoopTipsThroughAndTheAlertComesOnce) {
  BannerRig rig;
  rig.view->onGameStatusMaintain(rig.at(Plan(kOffline), kOffline - 7201));
  rig.view->closeAction();
  // Closing may itself have changed the banner; clearing leaves only what the next tick shows.
  rig.banner.shown.clear();
  rig.timers->advance(1);
  ASSERT_FALSE(rig.banner.shown.empty());
  EXPECT_TRUE(rig.banner.shown.back().contains("will be maintained in 2 hour")) << rig.banner.shown.back().toStdString();

  // Calls the delegate method directly, twice with the same status, to show that a repeated report
  // does not stack a second alert.
  rig.view->updateTipsStatus(22, std::nullopt);
  rig.view->updateTipsStatus(22, std::nullopt);
  ASSERT_EQ(rig.banner.alerts.size(), 1u);
  EXPECT_EQ(rig.banner.alerts[0].first, "game start shutdown maintenance");
  // The alert alone must not end the game; termination waits for the completion, which runs once
  // the player has dismissed it.
  EXPECT_EQ(rig.terminated, 0);
  rig.banner.completions[0]();
  EXPECT_EQ(rig.terminated, 1);
}

TEST(NoticeBanner, AlertWithoutAnEndTimeHasItsTitleOnlyAndOutlivesNoController) {
  BannerRig rig;
  Dictionary offline = Plan(std::nullopt);
  offline["global_real_status"] = Value(int64_t{0});
  // Fed without a server time or any plan, so there is no end time to put in the message.
  rig.view->onGameStatusMaintain(offline);
  ASSERT_EQ(rig.banner.alerts.size(), 1u);
  EXPECT_EQ(rig.banner.alerts[0].first, "CIRRA start shutdown maintenance");
  EXPECT_TRUE(rig.banner.alerts[0].second.isEmpty());
  // A copy, as an alert still open on screen would hold one. It is called after the controller is
  // gone, so it has to notice that by itself, neither touching the controller nor terminating the
  // game.
  auto completion = rig.banner.completions[0];
  rig.view.reset();
  completion();
  EXPECT_EQ(rig.terminated, 0);
}

}  // namespace
