/*
 * Exercises the static redirect cache of HttpTask, whose records belong to a handle plus a key
 * taken from the URL. Saving a source and its redirect target lets later lookups rewrite URLs with
 * the same key, until the record is cleared or replaced. Each record also carries a running byte
 * count that tells when it has been used for too much data.
 */
#include <gtest/gtest.h>

#include "http_task.h"

namespace orbion_mac::modules {
namespace {

// The cache keys records by handle address only; distinct objects stand in
// for pooled handles.
struct Handles {
  // The values are never read; two members simply give two different addresses. These pointers
  // must not be passed to libcurl, as no real handle lies behind them.
  int a = 0;
  int b = 0;
  CURL* first() { return reinterpret_cast<CURL*>(&a); }
  CURL* second() { return reinterpret_cast<CURL*>(&b); }
};

TEST(RedirectCacheTest, RewritesLaterUrlsOfTheSameHostOnTheSameHandle) {
  Handles h;
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.first(), "http://h1/dir/a.bin", "http://h2/x/dir/a.bin"));
  std::string out;
  ASSERT_TRUE(HttpTask::GetRedirectInfo(h.first(), "http://h1/dir/b.bin", out));
  EXPECT_EQ(out, "http://h2/x/dir/b.bin");
  EXPECT_FALSE(HttpTask::GetRedirectInfo(h.second(), "http://h1/dir/b.bin", out)) << "another handle";
  EXPECT_FALSE(HttpTask::GetRedirectInfo(h.first(), "http://h3/dir/b.bin", out)) << "another host";
  // Clearing with an unrelated path still drops the record, because for ordinary files the path is
  // not part of the key.
  HttpTask::ClearRedirectInfo(h.first(), "http://h1/other");
  EXPECT_FALSE(HttpTask::GetRedirectInfo(h.first(), "http://h1/dir/b.bin", out));
}

TEST(RedirectCacheTest, HttpAndHttpsOnOneHostKeepSeparateRecords) {
  Handles h;
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.first(), "https://h1/dir/a.bin", "https://h2/x/dir/a.bin"));
  std::string out;
  EXPECT_FALSE(HttpTask::GetRedirectInfo(h.first(), "http://h1/dir/a.bin", out));
  // Finding the record here shows that the miss above came from the scheme and not from a failed
  // save.
  EXPECT_TRUE(HttpTask::GetRedirectInfo(h.first(), "https://h1/dir/a.bin", out));
}

TEST(RedirectCacheTest, InstallerFilesAreKeyedByTheWholeUrl) {
  Handles h;
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.first(), "https://h1/a/setup.exe", "https://m1/y/a/setup.exe"));
  // Same host, different mirror: under a key made of the host alone, this save would replace the
  // record for /a/setup.exe.
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.first(), "https://h1/b/setup.exe", "https://m2/z/b/setup.exe"));
  std::string out;
  // The query is not part of the key, so "?v=2" still finds the record, and the URL handed back is
  // the saved target without the query.
  ASSERT_TRUE(HttpTask::GetRedirectInfo(h.first(), "https://h1/a/setup.exe?v=2", out));
  EXPECT_EQ(out, "https://m1/y/a/setup.exe");
  ASSERT_TRUE(HttpTask::GetRedirectInfo(h.first(), "https://h1/b/setup.exe", out));
  EXPECT_EQ(out, "https://m2/z/b/setup.exe");
  // Dropped under the key it was saved with.
  HttpTask::ClearRedirectInfo(h.first(), "https://h1/a/setup.exe");
  EXPECT_FALSE(HttpTask::GetRedirectInfo(h.first(), "https://h1/a/setup.exe", out));
  EXPECT_TRUE(HttpTask::GetRedirectInfo(h.first(), "https://h1/b/setup.exe", out));
}

TEST(RedirectCacheTest, ByteBudgetAndReplacement) {
  Handles h;
  const std::string url = "http://h1/dir/a.bin";
  EXPECT_FALSE(HttpTask::IsRedirectDownloadTooMuch(h.first(), url, 1)) << "no record";
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.first(), url, "http://h2/x/dir/a.bin"));
  // Each call adds its bytes to the record's count. Exactly 262144000 (250 * 1024 * 1024) is still
  // within the budget, and the single byte added next exceeds it.
  EXPECT_FALSE(HttpTask::IsRedirectDownloadTooMuch(h.first(), url, 262144000));
  EXPECT_TRUE(HttpTask::IsRedirectDownloadTooMuch(h.first(), url, 1));
  // A second redirect for the key replaces the record and its count.
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.first(), url, "http://h3/y/dir/a.bin"));
  // The full budget fits again only because the count restarted at 0 with the new record.
  EXPECT_FALSE(HttpTask::IsRedirectDownloadTooMuch(h.first(), url, 262144000));
  std::string out;
  ASSERT_TRUE(HttpTask::GetRedirectInfo(h.first(), url, out));
  EXPECT_EQ(out, "http://h3/y/dir/a.bin");
  // Counts past 32 bits do not wrap around.
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.first(), url, "http://h3/y/dir/a.bin"));
  EXPECT_TRUE(HttpTask::IsRedirectDownloadTooMuch(h.first(), url, 5000000000ull));
}

TEST(RedirectCacheTest, UnusableRecordsAndTargets) {
  Handles h;
  EXPECT_FALSE(HttpTask::SaveRedirectInfo(h.first(), "http://h1/a", ("http://h2/" + std::string(1991, 'x')).c_str()))
      << "2001 bytes";
  EXPECT_TRUE(HttpTask::SaveRedirectInfo(h.first(), "http://h1/a", ("http://h2/" + std::string(1990, 'x')).c_str()));
  EXPECT_FALSE(HttpTask::SaveRedirectInfo(h.first(), "http://h1/a", nullptr));
  std::string out = "untouched";
  // Nothing shared but the scheme's head: not at the end of the source.
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(h.second(), "http://h1/dir/a.bin", "http://h1/elsewhere"));
  // A successful save does not promise a rewrite: the lookup can still refuse, and then leaves the
  // output string as it was.
  EXPECT_FALSE(HttpTask::GetRedirectInfo(h.second(), "http://h1/dir/a.bin", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(HttpTask::GetRedirectInfo(h.second(), "", out));
}

}  // namespace
}  // namespace orbion_mac::modules
