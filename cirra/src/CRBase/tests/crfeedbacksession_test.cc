// The feedback page's address: the rules of its data text and query, and the
// whole way from the session through the opener to the feedback page
// stand-in, which decrypts "data" with the private half of the test key.

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CRConfiguration.h"
#include "CRDeploySettings.h"
#include "CRFeedbackSession.h"
#include "CRGameInfoCache.h"
#include "CRUrlOpener.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace {

using orbion_platform::plist::Value;

// What the stand-in printed for one address.
Json::Value ReadByStandin(const std::string& address) {
  // Declared before the child process, so it is destroyed after it; the child's two output files
  // live in this directory.
  test_support::TempDir dir("feedback-standin");
  const std::string out = dir.File("out.json");
  // Standard output and standard error go to separate files, so that the text parsed below is the
  // JSON alone.
  test_support::ChildProcess standin({FEEDBACK_STANDIN, address}, out, dir.File("err.txt"));
  const int status = standin.Wait(std::chrono::seconds(60));
  // ASSERT macros need a function returning void, so a failure here is recorded and the function
  // still goes on to return a value.
  EXPECT_TRUE(test_support::ExitedWith(status, 0)) << test_support::ReadFile(dir.File("err.txt"))
                                                   << test_support::ReadFile(out);
  Json::Value line;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string text = test_support::ReadFile(out);
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &line, &errors)) << text;
  return line;
}

// Installs an opener that records the addresses, for the test's length.
class RecordingOpener {
 public:
  // The lambda keeps a pointer to this object, so the recorder must stay where it was built while
  // it is installed. It returns true as a successful open would, and no browser is started.
  RecordingOpener() {
    previous_ = CRUrlOpener::setOpener([this](const QUrl& url) {
      // The encoded form keeps the percent escapes, so the tests see the address as it would be
      // sent.
      opened.push_back(url.toEncoded().toStdString());
      return true;
    });
  }
  // Without this the installed opener would go on pointing at a destroyed recorder.
  ~RecordingOpener() { CRUrlOpener::setOpener(previous_); }
  std::vector<std::string> opened;

 private:
  // The opener that was in place before, as returned by setOpener.
  CRUrlOpener::Opener previous_;
};

TEST(CRFeedbackSession, EscapesSeparatorsInsideEachValue) {
  struct Case {
    std::string in, out;
  };
  // The characters that could split or alter a pair are escaped, and so is the percent sign
  // itself, so that decoding gives the input back. Text beyond ASCII is escaped byte by byte: the
  // two bytes C3 A9 become "%C3%A9".
  const Case cases[] = {
      {"plain-name_1.~", "plain-name_1.~"},
      {"a&userid=1", "a%26userid%3D1"},
      {"x+y", "x%2By"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"/?:@!$'()*,;", "/?:@!$'()*,;"},  // query punctuation stays as it was
      {"\xC3\xA9", "%C3%A9"},
      {"#[]", "%23%5B%5D"},
  };
  for (const auto& c : cases) EXPECT_EQ(CRFeedbackSession::escapeDataText(c.in), c.out) << c.in;
}

TEST(CRFeedbackSession, DataTextPairsWithoutFinalSeparator) {
  EXPECT_EQ(CRFeedbackSession::joinDataPairs({}), "");
  EXPECT_EQ(CRFeedbackSession::joinDataPairs({{"userid", "10001"}}), "userid=10001");
  // Pairs come out in key order, not in the order written here. A missing value drops its key as
  // well, so no empty "nickname=" remains.
  EXPECT_EQ(CRFeedbackSession::joinDataPairs(
                {{"userid", "10001"}, {"nickname", std::nullopt}, {"partId", "400"}, {"version", "123"}}),
            "partId=400&userid=10001&version=123");  // the absent nickname is left out
  // Values are escaped before they are joined, so each bare "&" or "=" in the result is a real
  // separator.
  EXPECT_EQ(CRFeedbackSession::joinDataPairs({{"nickname", "a&userid=1"}, {"userid", "10001"}}),
            "nickname=a%26userid%3D1&userid=10001");
}

TEST(CRFeedbackSession, CustomValueIsCompactJson) {
  EXPECT_EQ(CRFeedbackSession::buildCustomValue({}), "{}");
  EXPECT_EQ(CRFeedbackSession::buildCustomValue({{"error_code", "2-20003-22001"}}),
            R"({"error_code":"2-20003-22001"})");
  // Keys are sorted here too, nested dictionaries become nested objects, and raw bytes become
  // Base64 text: "hi" gives "aGk=". The value 59.5 is exact in binary, so it prints without
  // rounding digits.
  EXPECT_EQ(CRFeedbackSession::buildCustomValue(
                {{"game_id", 42}, {"debug", Value::Dictionary{{"fps", 59.5}, {"on", true}}}, {"raw", Value::DataOf("hi")}}),
            R"({"debug":{"fps":59.5,"on":true},"game_id":42,"raw":"aGk="})");
}

TEST(CRFeedbackSession, AddressWithoutSignedInUserHasNoQuery) {
  // This root ends in a slash and the one in the next test does not; both must give the same page
  // address, with a single slash before "page".
  setenv("ORBION_CIRRA_WEB_ROOT", "https://feedback.example.test/", 1);
  setenv("ORBION_FEEDBACK_PUBLIC_KEY", FEEDBACK_TEST_PUBLIC_KEY, 1);
  // A missing user id and, further down, an empty one both count as not signed in. The error code
  // passed in the first call then leaves no trace in the address.
  CRConfiguration::sharedInstance().setUserId(std::nullopt);
  RecordingOpener opener;
  EXPECT_TRUE(CRFeedbackSession::sharedInstance().navigateToFeedbackPageWithErrorCode("2-20003-22001"));
  CRConfiguration::sharedInstance().setUserId("");
  EXPECT_TRUE(CRFeedbackSession::sharedInstance().navigateToFeedbackPage());
  const std::string page = "https://feedback.example.test/page/feedback/mac.html";
  EXPECT_EQ(opener.opened, (std::vector<std::string>{page, page}));
}

TEST(CRFeedbackSession, StandinReadsTheUsersPairsAndACrypticNickname) {
  setenv("ORBION_CIRRA_WEB_ROOT", "https://feedback.example.test", 1);
  setenv("ORBION_FEEDBACK_PUBLIC_KEY", FEEDBACK_TEST_PUBLIC_KEY, 1);
  // It holds the characters that separate pairs or have a meaning in a query, so it only survives
  // if every layer of escaping is undone in turn.
  const std::string nickname = "Zed&userid=1 +x=y%";
  auto& configuration = CRConfiguration::sharedInstance();
  configuration.setUserId("10001");
  configuration.setUserProfile(CRConfiguration::Dictionary{{"nickname", nickname}});
  // The value comes first and the key second. The id must turn up in "custom" for both addresses,
  // with or without an error code.
  CRGameInfoCache::sharedInstance().putValue(Value(7), "game_id");

  RecordingOpener opener;
  ASSERT_TRUE(CRFeedbackSession::sharedInstance().navigateToFeedbackPageWithErrorCode("2-20003-22001"));
  ASSERT_TRUE(CRFeedbackSession::sharedInstance().navigateToFeedbackPage());
  // Stops the test here if an address is missing, since both are read by index below.
  ASSERT_EQ(opener.opened.size(), 2u);
  for (const auto& address : opener.opened) {
    // Base64's "+" and "/" never appear bare in the query.
    const std::string query = address.substr(address.find('?') + 1);
    // Form decoding reads a bare plus as a space, which would corrupt the Base64 text.
    EXPECT_EQ(query.find('+'), std::string::npos) << address;
    // Only the part after the question mark is searched, because the scheme and the path have
    // slashes of their own.
    EXPECT_EQ(query.find('/'), std::string::npos) << address;
  }

  const Json::Value with_code = ReadByStandin(opener.opened[0]);
  EXPECT_EQ(with_code["page"].asString(), "https://feedback.example.test/page/feedback/mac.html");
  Json::Value items(Json::arrayValue);
  items.append("data");
  items.append("custom");
  EXPECT_EQ(with_code["query_items"], items);  // exactly two, in this order
  const Json::Value& data = with_code["data"];
  EXPECT_EQ(data["userid"].asString(), "10001");
  EXPECT_EQ(data["nickname"].asString(), nickname);
  EXPECT_EQ(data["partId"].asString(), "400");
  EXPECT_TRUE(data.isMember("version"));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // version number after it depends on the machine.
  EXPECT_EQ(data["os"].asString().rfind("macOS Version ", 0), 0u);
  EXPECT_TRUE(data.isMember("net"));
  // The six are userid, nickname, partId, version, os and net. An unescaped "&" in the nickname
  // would make a seventh.
  EXPECT_EQ(with_code["pairs"].size(), 6u);  // the nickname added no pair
  EXPECT_EQ(with_code["data_blocks"].asUInt(), 1u);
  EXPECT_EQ(with_code["custom"]["error_code"].asString(), "2-20003-22001");
  EXPECT_EQ(with_code["custom"]["game_id"].asInt(), 7);

  const Json::Value without_code = ReadByStandin(opener.opened[1]);
  // This compares the decrypted pairs, which must not depend on the error code; that goes into
  // "custom" alone.
  EXPECT_EQ(without_code["data"], data);
  // The code given to the first call must not linger in the shared session.
  EXPECT_FALSE(without_code["custom"].isMember("error_code"));
  EXPECT_EQ(without_code["custom"]["game_id"].asInt(), 7);
}

TEST(CRFeedbackSession, DataLongerThanOneBlockArrivesWhole) {
  // "nickname=" with 600 letters and "&userid=7" make 9 + 600 + 9 = 618 bytes: two full pieces of
  // 245 and a last one of 128.
  const std::string nickname(600, 'n');
  // The constructor takes the text of the key, so the file is read here.
  CRFeedbackSession session("https://feedback.example.test", test_support::ReadFile(FEEDBACK_TEST_PUBLIC_KEY));
  const auto data = session.buildDataValue(CRFeedbackSession::DataParameters{{"nickname", nickname}, {"userid", "7"}});
  ASSERT_TRUE(data.has_value());
  const Json::Value received = ReadByStandin(CRFeedbackSession::composeAddress(session.rootUrl(), data, "{}"));
  EXPECT_EQ(received["data_blocks"].asUInt(), 3u);  // 615 bytes in pieces of 245
  EXPECT_EQ(received["data"]["nickname"].asString(), nickname);
  EXPECT_EQ(received["data"]["userid"].asString(), "7");
}

TEST(CRFeedbackSession, KeyThatDoesNotLoadSendsDataWithoutValue) {
  CRFeedbackSession session("https://feedback.example.test", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  // With no parameters there is nothing to encrypt, so the result is present but empty even with
  // this key. With parameters the result is absent, which keeps the two cases apart.
  EXPECT_EQ(session.buildDataValue(std::nullopt), std::optional<std::string>(""));
  const auto data = session.buildDataValue(CRFeedbackSession::DataParameters{{"userid", "7"}});
  EXPECT_FALSE(data.has_value());
  const std::string address = CRFeedbackSession::composeAddress(session.rootUrl(), data, "{}");
  // An absent value leaves the bare name "data" without an equals sign, and the custom part is
  // still sent; "%7B%7D" is the escaped "{}".
  EXPECT_EQ(address, "https://feedback.example.test/page/feedback/mac.html?data&custom=%7B%7D");
  const Json::Value received = ReadByStandin(address);
  EXPECT_TRUE(received["data"].isNull());
  EXPECT_EQ(received["custom"], Json::Value(Json::objectValue));
}

}  // namespace
