/*
 * Checks the decisions a ranged download takes about each reply, as tables of plain values with no
 * server involved. A Content-Range value is parsed into first, last and total; that range, the
 * status, the length and the validators are then judged against what was asked, giving a verdict
 * to append, restart or reject. The remaining tables cover how many received bytes still fit a
 * block, and which validator is kept, compared and sent as If-Range.
 */
#include "range_rules.h"

#include <gtest/gtest.h>

namespace orbion_mac::modules {
namespace {

TEST(RangeRulesTest, ContentRangeValues) {
  struct Case {
    std::string value;
    // When false, the parser must return nullopt and the range column is not looked at.
    bool readable;
    ContentRange range;
  } cases[] = {
      {"bytes 0-0/12345", true, {0, 0, 12345}},
      {" bytes 1000-1999/3000\r\n", true, {1000, 1999, 3000}},
      {"bytes 0-0/*", false, {}},
      {"bytes */100", false, {}},
      {"bytes 5-4/10", false, {}},
      {"bytes 0-10/10", false, {}},  // the last byte lies beyond the file
      {"items 0-1/2", false, {}},
      {"bytes 1-x/10", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::optional<ContentRange> r = ParseContentRange(c.value);
    // ASSERT rather than EXPECT: a mismatch ends the test here, before an empty optional could be
    // dereferenced below.
    ASSERT_EQ(r.has_value(), c.readable) << c.value;
    if (!r) continue;
    EXPECT_EQ(r->first, c.range.first) << c.value;
    EXPECT_EQ(r->last, c.range.last) << c.value;
    EXPECT_EQ(r->total, c.range.total) << c.value;
  }
}

TEST(RangeRulesTest, ResponsesJudgedAgainstTheirRequest) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  // Both ends are inclusive, so this asks for 299999 - 1000 + 1 = 299000 bytes, the length a full
  // matching 206 carries.
  const RangeAsk resume{1000, 299999, 300000, "\"v1\""};
  const RangeAsk whole{0, 299999, 300000, ""};
  const RangeAsk dated{1000, 299999, 300000, date};
  // A length of -1 means the reply told none, and an empty etag or modified means that header was
  // absent; neither counts as a mismatch.
  auto part = [](uint64_t first, uint64_t last, uint64_t total, int64_t length, std::string etag = "",
                 std::string modified = "") {
    return ReplyHead{206, ContentRange{first, last, total}, length, std::move(etag), std::move(modified)};
  };
  auto full = [](int64_t length) { return ReplyHead{200, std::nullopt, length, "", ""}; };
  struct Case {
    const char* name;
    RangeAsk ask;
    ReplyHead reply;
    ReplyFit fit;
  } cases[] = {
      {"the range asked for", resume, part(1000, 299999, 300000, 299000, "\"v1\""), ReplyFit::kAppend},
      {"no version told", resume, part(1000, 299999, 300000, -1), ReplyFit::kAppend},
      {"less than asked", resume, part(1000, 199999, 300000, 199000), ReplyFit::kAppend},
      {"from byte 0", resume, part(0, 299999, 300000, 300000), ReplyFit::kWrongStart},
      {"from a later byte", resume, part(2000, 299999, 300000, 298000), ReplyFit::kWrongStart},
      {"no Content-Range", resume, ReplyHead{206, std::nullopt, 299000, "", ""}, ReplyFit::kWrongStart},
      {"another size", resume, part(1000, 299999, 400000, 299000), ReplyFit::kWrongTotal},
      {"a length beyond the range", resume, part(1000, 299999, 300000, 300000), ReplyFit::kWrongLength},
      {"a length short of the range", resume, part(1000, 299999, 300000, 1000), ReplyFit::kWrongLength},
      {"another tag", resume, part(1000, 299999, 300000, 299000, "\"v2\""), ReplyFit::kOtherVersion},
      {"another date", dated, part(1000, 299999, 300000, 299000, "", "Mon, 07 Nov 1994 08:49:37 GMT"),
       ReplyFit::kOtherVersion},
      {"a tag where a date was held", dated, part(1000, 299999, 300000, 299000, "\"v9\""), ReplyFit::kAppend},
      {"the whole file to a range", resume, full(300000), ReplyFit::kRestart},
      {"the whole file, length untold", resume, full(-1), ReplyFit::kRestart},
      {"a longer whole file to a range", resume, full(300001), ReplyFit::kWrongLength},
      {"the whole file", whole, full(300000), ReplyFit::kAppend},
      {"a shorter whole file", whole, full(200), ReplyFit::kAppend},  // ends short: a partial file
      {"a longer whole file", whole, full(400000), ReplyFit::kWrongLength},
      {"a 206 for the whole file", whole, part(0, 299999, 300000, 300000), ReplyFit::kAppend},
  };
  // A 206 must start at the byte asked for, but may end early: 1000-199999 with length 199000 is
  // still appended. A 200 answering a resume restarts the file, since its bytes begin at 0, while
  // the same 200 fits a request that began at 0.
  for (const Case& c : cases) EXPECT_EQ(JudgeReply(c.ask, c.reply), c.fit) << c.name;
}

TEST(RangeRulesTest, BytesWithinTheBlock) {
  struct Case {
    // The fit is the room left, capped by n: with 90 of 100 written, 50 more bytes yield 10. With
    // 120 already written it is 0, where a bare unsigned 100 - 120 would wrap to a huge count.
    uint64_t block, written, n, fit;
  } cases[] = {
      {100, 0, 50, 50},
      {100, 90, 50, 10},
      {100, 90, 10, 10},
      {100, 100, 1, 0},
      {100, 120, 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesWithinBlock(c.block, c.written, c.n), c.fit) << c.written << "+" << c.n;
}

TEST(RangeRulesTest, Validators) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  // A strong tag wins over the date, and surrounding blanks and line ends are trimmed before it is
  // kept.
  EXPECT_EQ(ChooseValidator("\"a\"", date), "\"a\"");
  EXPECT_EQ(ChooseValidator(" \"a\"\r\n", ""), "\"a\"");
  EXPECT_EQ(ChooseValidator("W/\"a\"", date), date) << "a weak tag is never sent";
  EXPECT_EQ(ChooseValidator("", date), date);
  EXPECT_EQ(ChooseValidator("", ""), "");

  struct Case {
    // The held value is compared only with its own kind, a tag with the tag and a date with the
    // date. If nothing is held, or the reply lacks that kind, there is no evidence of a change and
    // the result is false.
    std::string held, etag, modified;
    bool differ;
  } cases[] = {
      {"", "\"a\"", date, false},
      {"\"a\"", "\"a\"", "", false},
      {"\"a\"", "\"b\"", "", true},
      {"\"a\"", "", date, false},
      {date, "\"a\"", date, false},
      {date, "", "Mon, 07 Nov 1994 08:49:37 GMT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidatorsDiffer(c.held, c.etag, c.modified), c.differ) << c.held << " / " << c.etag;
  }

  // The line needs both a range and a validator; lacking either, it is empty.
  EXPECT_EQ(IfRangeLine("1000-1999", "\"a\""), "If-Range:\"a\"");
  EXPECT_EQ(IfRangeLine("", "\"a\""), "") << "no range, no If-Range";
  EXPECT_EQ(IfRangeLine("1000-1999", ""), "");
}

}  // namespace
}  // namespace orbion_mac::modules
