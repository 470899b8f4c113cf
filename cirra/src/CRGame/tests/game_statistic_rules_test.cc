// The overlay's statistics from tables: texts and colours of the round trip
// and bit rate, the warning box's timing, the debug line and its key.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "UI/GameStatisticRules.h"

namespace {

using crgame::RttColour;

// The text shows half the round trip, rounded up and capped at 999: 41 gives 21, 5000 gives 999.
// It is padded to three characters. The largest int64_t must pass too, so rounding up may not
// overflow. Bit rates are in millions, with one decimal below 100 and none from there on.
TEST(GameStatisticRules, RoundTripAndBitRateTexts) {
  struct Case {
    int64_t rtt, bitrate;
    int64_t shown;
    RttColour colour;
    const char* rttText;
    const char* bitrateText;
  };
  const Case cases[] = {
      {40, 12345678, 20, RttColour::kWhite, "20 ", "12.3"},
      {41, 0, 21, RttColour::kOrange, "21 ", "0.0"},
      {100, 99999999, 50, RttColour::kOrange, "50 ", "100"},  // 99.999999 is 100 at single precision
      {101, 250000000, 51, RttColour::kRed, "51 ", "250"},
      {5000, 1000000, 999, RttColour::kRed, "999", "1.0"},
      {3, 5000000, 2, RttColour::kWhite, "2  ", "5.0"},
      {std::numeric_limits<int64_t>::max(), 100000000, 999, RttColour::kRed, "999", "100"},
  };
  for (const auto& c : cases) {
    const crgame::StatisticTexts texts = crgame::StatisticTextsOf(c.rtt, c.bitrate);
    EXPECT_EQ(texts.rtt, c.shown) << c.rtt;
    EXPECT_EQ(texts.colour, c.colour) << c.rtt;
    EXPECT_EQ(texts.rttText, c.rttText) << c.rtt;
    EXPECT_EQ(texts.bitrateText, c.bitrateText) << c.bitrate;
  }
}

// The limit is inclusive: a high value at 10 keeps the box up at 12. The one at 12.5 starts the
// two seconds again, so 14.5 still shows it and 14.6 does not.
TEST(GameStatisticRules, TheWarningBoxStaysTwoSecondsAfterTheLastHighRoundTrip) {
  struct Step {
    int64_t rtt;
    double now;
    bool visible;
  };
  const Step steps[] = {{50, 0, false}, {101, 10, true}, {20, 11, true}, {20, 12, true},
                        {150, 12.5, true}, {20, 14.5, true}, {20, 14.6, false}, {20, 20, false}};
  // Carries the time of the last high value from step to step, so the steps depend on their order.
  crgame::WarningBoxState box;
  for (const auto& step : steps) {
    box = crgame::NextWarningBox(box, step.rtt, step.now);
    EXPECT_EQ(box.visible, step.visible) << step.now;
  }
}

// Each number is padded to three places, so 22 takes one space fewer than 1 and the later fields
// keep their place. The toggle needs key 2 with both shift and command.
TEST(GameStatisticRules, TheDebugLineAndItsKey) {
  EXPECT_EQ(crgame::DebugStatisticLine(crgame::kDebugStatisticFormat, 1, 22, 3, 4, 5, 6, 60),
            "Cap:1   Enc:22  Cache0:3   Cache1:4   Dec:5   Render:6   FPS:60 ");
  const uint64_t shift = 0x20102, command = 0x100108;
  EXPECT_TRUE(crgame::IsDebugLineToggle(2, shift | command));
  EXPECT_FALSE(crgame::IsDebugLineToggle(2, command));
  EXPECT_FALSE(crgame::IsDebugLineToggle(2, shift));
  EXPECT_FALSE(crgame::IsDebugLineToggle(2, 0x100));
  EXPECT_FALSE(crgame::IsDebugLineToggle(3, shift | command));
}

// A translated format is filled as printf would fill its integers, and
// nothing else of it is read as a conversion.
TEST(GameStatisticRules, IntegerFormatsAreFilledWithoutPrintf) {
  struct Case {
    const char* format;
    std::vector<int64_t> values;
    const char* text;
  };
  // A conversion that is not an integer's stays as text and uses up no value, so 5 skips %s and %n
  // and lands in %ld. With too few values the leftover %ld stays as written. A width only pads,
  // never cuts: 123 fills %-2d whole. An absurd width is limited instead of overflowing.
  const Case cases[] = {
      {"A:%-3ld B:%ld", {7, -12}, "A:7   B:-12"},
      {"%5d|%-2d|%d", {42, 123, 0}, "   42|123|0"},
      {"100%% %ld", {9}, "100% 9"},
      {"%s %n %ld", {5}, "%s %n 5"},
      {"%ld %ld", {1}, "1 %ld"},
      {"%", {}, "%"},
      {"%999999999999999999999ld", {1}, "                                                               1"},
      {"Cap:%-3ld", {std::numeric_limits<int64_t>::min()}, "Cap:-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::FillIntegerFormat(c.format, c.values), c.text) << c.format;
}

}  // namespace
