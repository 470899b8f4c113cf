// The log feedback upload end to end: a real zip of the log folders, the
// web API stand-in as trace service and object storage.

#include "feedback_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base_test_support.h"
#include "common_info.h"
#include "http_request_utils.h"
#include "log_utils.h"
#include "singleton.h"
#include "test_support/child_process.h"
#include "test_support/json_line_process.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace {

using namespace orbion_mac::base;
using test_support::JsonLineProcess;
using test_support::MemberIs;

constexpr char kCatch[] = "[FeedbackUtils::Pimpl]UploadLogFiles, catch...";

class FeedbackUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::getenv("HOME");
    caches_ = home_ + "/Library/Caches";
    streamcore_ = caches_ + "/com.brinmoor.orbion.mac.Orbion.Streamcore";
    ASSERT_EQ(mkdir(streamcore_.c_str(), 0700) == 0 || errno == EEXIST, true);
    ASSERT_TRUE(test_support::WriteFile(streamcore_ + "/streamcore.log", "streaming library log\n"));

    CommonInfo& store = common::Singleton<CommonInfo>::GetInstance();
    store.Finalize();
    store.SetValue(kCommonInfoLongZnlId, 7);
    store.SetValue(kCommonInfoStringUin, "12345");
    LOG_TRACE("[FeedbackUploadTest]a line for the package");
  }

  // Starts the stand-in with `script` and a feedback upload through it.
  void Start(const std::string& script) {
    StartService(script);
    feedback_->UploadLogFiles("app-1", "fb-1");
  }

  // Starts the stand-in with `script` and the uploader that uses it.
  void StartService(const std::string& script) {
    standin_ = std::make_unique<JsonLineProcess>(std::vector<std::string>{
        WEBAPI_STANDIN, "--upload-dir", uploads_.path(), "--script-json", script});
    auto listening = standin_->WaitForLine(MemberIs("event", "listening"));
    ASSERT_TRUE(listening) << standin_->StandardError();
    const std::string url = (*listening)["url"].asString();
    FeedbackUtils::Options options;
    options.pack_wait = std::chrono::milliseconds(0);
    options.web = std::make_shared<HttpRequestUtils>(HttpRequestUtils::Endpoints{url, url, ""});
    feedback_ = std::make_unique<FeedbackUtils>(options);
  }

  // The uploader's and the web client's lines, and the requests the
  // stand-in saw: what a failed upload leaves to read.
  std::string WhatTheUploadsSaid() {
    log_.Sync();
    std::string said;
    for (const std::string& line : log_.Lines()) {
      if (line.find("FeedbackUtils") != std::string::npos || line.find("HttpRequestUtils") != std::string::npos) {
        said += line + "\n";
      }
    }
    for (const Json::Value& request : standin_->LinesWhere([](const Json::Value& line) { return line.isMember("op"); })) {
      said += "the stand-in saw: " + request["op"].asString() + "\n";
    }
    return said;
  }

  // The package files in the Caches folder.
  std::vector<std::string> Packages() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(caches_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("orbion_log_", 0) == 0) found.push_back(name);
    }
    return found;
  }

  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Json::Value& line : standin_->Lines()) {
      if (line.isMember("op")) ops.push_back(line["op"].asString());
    }
    return ops;
  }

  test_support::LogCapture log_;
  std::string home_;
  std::string caches_;
  std::string streamcore_;
  test_support::TempDir uploads_{"orbion-uploads"};
  std::unique_ptr<JsonLineProcess> standin_;
  std::unique_ptr<FeedbackUtils> feedback_;
  base_test::PoolRun pool_;  // stopped first: no worker outlives the test's objects
};

TEST_F(FeedbackUploadTest, PackageGoesUpAndIsConfirmedAndDeleted) {
  Start("{}");
  auto confirm = standin_->WaitForLine(MemberIs("op", "confirm"));
  ASSERT_TRUE(confirm);
  ASSERT_TRUE(log_.WaitForLine("[HttpRequestUtils::Pimpl]DoGetHttpsRequest, callback"));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return Packages().empty(); }));
  ASSERT_TRUE(log_.Sync());
  EXPECT_FALSE(log_.Contains(kCatch));

  EXPECT_EQ(Ops(), (std::vector<std::string>{"upload_meta", "stash_put", "confirm"}));
  for (const Json::Value& line : standin_->Lines()) {
    EXPECT_FALSE(line.isMember("problems")) << line.toStyledString();
  }

  // The upload information.
  Json::Value meta = standin_->LinesWhere(MemberIs("op", "upload_meta")).at(0)["body"];
  const std::string name = meta["filename"].asString();
  EXPECT_EQ(name.rfind("orbion_log_7_", 0), 0u) << name;
  EXPECT_EQ(meta["uin"].asString(), "12345");
  EXPECT_EQ(meta["user_id"].asString(), "7");
  EXPECT_EQ(meta["feedback_id"].asString(), "fb-1");
  EXPECT_EQ(meta["desc"].asString(), "uploaded by orbionmac");
  EXPECT_EQ(meta["type"].asString(), "7");
  EXPECT_EQ(meta["time"].asString().size(), 10u);

  // The PUT: the whole package, signed as the storage expects.
  Json::Value put = standin_->LinesWhere(MemberIs("op", "stash_put")).at(0);
  EXPECT_TRUE(put["signature_ok"].asBool());
  EXPECT_EQ(put["status"].asInt(), 200);
  EXPECT_EQ(put["path"].asString(), "/stash/" + name + ".zip");
  EXPECT_EQ(put["bytes"].asInt64(), meta["size"].asInt64());

  // The confirmation.
  EXPECT_EQ((*confirm)["query"].asString(),
            "uin=12345&id=fb-1&file_name=" + name + "&upload=1&app_id=app-1&type=2");
  EXPECT_EQ((*confirm)["cookie"].asString(), "znl_id=7;znl_ticket=");

  // The package is a zip of both log folders.
  const std::string saved = put["saved"].asString();
  test_support::TempDir listing;
  test_support::ChildProcess unzip({"/usr/bin/unzip", "-Z1", saved}, listing.File("out"), listing.File("err"));
  ASSERT_TRUE(test_support::ExitedWith(unzip.Wait(std::chrono::seconds(60)), 0)) << test_support::ReadFile(listing.File("err"));
  const std::string entries = test_support::ReadFile(listing.File("out"));
  EXPECT_NE(entries.find("com.brinmoor.orbion.mac.Orbion.Client/orbionmac_release_new.log"), std::string::npos)
      << entries;
  EXPECT_NE(entries.find("com.brinmoor.orbion.mac.Orbion.Streamcore/streamcore.log"), std::string::npos) << entries;
}

TEST_F(FeedbackUploadTest, Failures) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> ops;
  } cases[] = {
      {"signing key without url: the upload is refused", R"({"upload_meta":{"merge":{"url":""}}})", {"upload_meta"}},
      {"neither url nor signing key", R"({"upload_meta":{"merge":{"url":"","signkey":""}}})", {"upload_meta"}},
      {"result as text", R"({"upload_meta":{"merge":{"result":"0"}}})", {"upload_meta"}},
      {"trace service error", R"({"upload_meta":{"result":1003}})", {"upload_meta"}},
      {"trace service answers no JSON", R"({"upload_meta":{"bad_json":true}})", {"upload_meta"}},
      {"storage refuses", R"({"stash_put":{"status":403}})", {"upload_meta", "stash_put"}},
      {"confirmation fails", R"({"confirm":{"status":500}})", {"upload_meta", "stash_put", "confirm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(log_.Sync());
    const size_t catches = log_.LinesWith(kCatch).size();
    Start(c.script);
    ASSERT_TRUE(test_support::AwaitCondition([&] { return log_.LinesWith(kCatch).size() == catches + 1; }));
    EXPECT_TRUE(Packages().empty());
    EXPECT_EQ(Ops(), c.ops);
    standin_.reset();
  }
}

TEST_F(FeedbackUploadTest, PackageOverTheLimitIsNotUploaded) {
  // Random bytes do not compress, so the package exceeds 50 MiB.
  {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::ofstream big(streamcore_ + "/big.log", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (int i = 0; i < 51; ++i) {
      random.read(block.data(), static_cast<std::streamsize>(block.size()));
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  Start("{}");
  ASSERT_TRUE(log_.WaitForLine(kCatch));
  EXPECT_TRUE(log_.Contains("[FeedbackUtils::Pimpl]UploadLogFiles, package size: "));
  EXPECT_TRUE(Packages().empty());
  EXPECT_TRUE(Ops().empty());
}

// The package sent is the one whose size was checked: another file that
// takes its name while the upload information is asked for is never read.
TEST_F(FeedbackUploadTest, ThePackageSentIsTheOneChecked) {
  StartService(R"({"upload_meta": {"delay_ms": 2000}})");
  feedback_->UploadLogFiles("app-1", "fb-1");
  ASSERT_TRUE(log_.WaitForLine("[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, znl_id: 7"));
  const std::vector<std::string> packages = Packages();
  ASSERT_EQ(packages.size(), 1u);
  const std::string package = caches_ + "/" + packages[0];
  ASSERT_TRUE(test_support::WriteFile(package + ".other", std::string(3000, 'o')));
  ASSERT_EQ(std::rename((package + ".other").c_str(), package.c_str()), 0);

  ASSERT_TRUE(standin_->WaitForLine(MemberIs("op", "confirm")));
  const Json::Value meta = standin_->LinesWhere(MemberIs("op", "upload_meta")).at(0)["body"];
  const Json::Value put = standin_->LinesWhere(MemberIs("op", "stash_put")).at(0);
  EXPECT_TRUE(put["signature_ok"].asBool());
  EXPECT_EQ(put["bytes"].asInt64(), meta["size"].asInt64());
  EXPECT_NE(put["bytes"].asInt64(), 3000);
  const std::string saved = test_support::ReadFile(put["saved"].asString());
  EXPECT_EQ(saved.rfind("PK", 0), 0u) << "the zip package, not the file that took its name";
}

TEST_F(FeedbackUploadTest, UploadsAskedForAtOnceGoOneAfterTheOtherAndABoundedNumberWait) {
  // The first upload's first answer comes late, so that every ask below is
  // made while it still runs, however the threads are scheduled; and well
  // within the call's 5 s time-out, also on a busy machine (3 s and the
  // time to pack and send took it past once: that upload failed).
  StartService(R"({"upload_meta": [{"delay_ms": 1500}, {}]})");
  feedback_->UploadLogFiles("app-1", "fb-0");
  feedback_->UploadLogFiles("app-1", "fb-0");  // the one running: nothing more
  for (int i = 1; i <= 9; ++i) feedback_->UploadLogFiles("app-1", "fb-" + std::to_string(i));
  feedback_->UploadLogFiles("app-1", "fb-3");  // waiting already: nothing more
  // More drops: a few, each logged within the budget of these lines.
  for (int i = 10; i <= 15; ++i) feedback_->UploadLogFiles("app-1", "fb-" + std::to_string(i));
  // fb-1 to fb-8 wait behind fb-0; fb-9 to fb-15 find no room.
  ASSERT_TRUE(log_.WaitForLine("[FeedbackUtils::Pimpl]UploadLogFiles, 8 uploads wait already: dropped"));

  ASSERT_TRUE(test_support::AwaitCondition(
      [&] { return standin_->LinesWhere(MemberIs("op", "confirm")).size() == 9; }, std::chrono::seconds(120)))
      << "failed uploads: " << log_.LinesWith(kCatch).size() << "\n" << WhatTheUploadsSaid();
  ASSERT_TRUE(test_support::AwaitCondition([&] { return Packages().empty(); }));
  ASSERT_TRUE(log_.Sync());
  EXPECT_FALSE(log_.Contains(kCatch));

  // Each upload began once the one before had its confirmation answered.
  std::vector<std::string> expected;
  for (int i = 0; i < 9; ++i) expected.insert(expected.end(), {"upload_meta", "stash_put", "confirm"});
  EXPECT_EQ(Ops(), expected);
  std::vector<std::string> ids;
  for (const Json::Value& meta : standin_->LinesWhere(MemberIs("op", "upload_meta"))) {
    ids.push_back(meta["body"]["feedback_id"].asString());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"fb-0", "fb-1", "fb-2", "fb-3", "fb-4", "fb-5", "fb-6", "fb-7", "fb-8"}));

  // With nothing running, the next ask begins at once.
  feedback_->UploadLogFiles("app-1", "fb-9");
  ASSERT_TRUE(test_support::AwaitCondition(
      [&] { return standin_->LinesWhere(MemberIs("op", "confirm")).size() == 10; }, std::chrono::seconds(60)));

  // Every drop was told, none held back.
  feedback_.reset();
  ASSERT_TRUE(log_.Sync());
  EXPECT_EQ(log_.LinesWith("[FeedbackUtils::Pimpl]UploadLogFiles, 8 uploads wait already: dropped").size(), 7u);
  EXPECT_FALSE(log_.Contains("more uploads dropped"));
}

// The UI may send ids of any length: an upload would hold them until it
// ends, and several wait. Ids longer than the trace system's are refused.
TEST_F(FeedbackUploadTest, IdsLongerThanTheTraceSystemsAreRefused) {
  StartService("{}");
  const std::string longest(256, 'f');
  struct Case {
    std::string app_id;
    std::string feedback_id;
    const char* line;
  } refused[] = {
      {std::string(257, 'a'), "fb-1", "ids of 257 and 4 bytes refused: at most 256 bytes each"},
      {"app-1", std::string(257, 'f'), "ids of 5 and 257 bytes refused: at most 256 bytes each"},
      {std::string(7 << 20, 'a'), std::string(7 << 20, 'f'), "ids of 7340032 and 7340032 bytes refused"},
  };
  for (const Case& c : refused) feedback_->UploadLogFiles(c.app_id, c.feedback_id);
  feedback_->UploadLogFiles("app-1", longest);
  ASSERT_TRUE(standin_->WaitForLine(MemberIs("op", "confirm")));
  ASSERT_TRUE(log_.Sync());
  for (const Case& c : refused) EXPECT_TRUE(log_.Contains(c.line)) << c.line;
  const auto metas = standin_->LinesWhere(MemberIs("op", "upload_meta"));
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(metas[0]["body"]["feedback_id"].asString(), longest);
}

TEST_F(FeedbackUploadTest, InitAndFinalizeOnlyLog) {
  FeedbackUtils feedback;
  feedback.Init();
  feedback.Finalize();
  ASSERT_TRUE(log_.Sync());
  EXPECT_TRUE(log_.Contains("[FeedbackUtils::Pimpl]Init"));
  EXPECT_TRUE(log_.Contains("[FeedbackUtils::Pimpl]Finalize"));
}

}  // namespace
