// The shared store: cache and storage, programs writing at once, report
// files (a writer killed midway, deleting only what was sent), the
// asynchronous fetches, the old layout's clean-up, subscribers that
// unsubscribe from their own call, and debug lines without secrets.
#include "kravik/krv_data_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_host.h"
#include "kravik/quor_structs.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "user_defaults.h"

namespace kravik {
namespace {

// HOME has to be set before these tests run, since a std::string cannot be built from the null
// pointer getenv returns for an unset name.
std::string Home() { return std::getenv("HOME"); }
std::string Support() { return Home() + "/Library/Application Support"; }

TEST(KRVDataManager, CacheAndStorageAnswerInThatOrder) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  store.saveValue(KRVValue("memory"), "k");
  store.persistValue(KRVValue("disk"), "k");
  EXPECT_EQ(store.fetchStringForKey("k"), "memory");
  // Saving no value takes "k" out of memory and leaves the stored copy alone, so the next fetch
  // falls through to "disk".
  store.saveValue(std::nullopt, "k");
  EXPECT_EQ(store.fetchStringForKey("k"), "disk");
  store.persistValue(KRVValue(5), "n");
  // The key holds the number 5, and a string fetch neither converts it nor fails: it answers with
  // an empty string.
  EXPECT_EQ(store.fetchStringForKey("n"), "");
  store.persistValue(std::nullopt, "n");
  EXPECT_FALSE(store.fetchValueForKey("n"));
  store.clearKeyValueCache();
  store.clearKeyValueStorage();
  EXPECT_FALSE(store.fetchValueForKey("k"));
}

// One error variable serves every call here. Each handler overwrites it, so a success has to call
// the handler with no error to clear what the call before it left.
TEST(KRVDataManager, InvalidArgumentsAndValuesThatCannotBeStored) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  std::optional<KRVError> error;
  // The empty key is what makes these arguments invalid; the value itself could be stored.
  store.saveValue(KRVValue(1), "", true, [&](const auto& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "invalid arguments");
  EXPECT_EQ(error->code, 100);
  KRVValue uid{orbion_platform::plist::Uid{1}};  // has no archived form
  store.saveValue(uid, "u", true, [&](const auto& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "value must conforms to NSCoding Protocol if persistence required");
  // A save that asks for persistence and is refused leaves nothing in memory either. The same
  // value is accepted below once persistence is not asked for.
  EXPECT_FALSE(store.fetchValueForKey("u"));
  store.saveValue(uid, "u", false, [&](const auto& e) { error = e; });
  EXPECT_FALSE(error);
  EXPECT_TRUE(store.fetchValueForKey("u"));

  // The batch stops at the first value it cannot store: b1 and b2 are kept, b3 is refused, and b4,
  // which could be stored by itself, is never saved. The error was cleared by the save above, so
  // the one seen next comes from this batch.
  store.batchSave({{"b1", KRVValue(1)}, {"b2", KRVValue(2)}, {"b3", uid}, {"b4", KRVValue(4)}}, true,
                  [&](const auto& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_TRUE(store.fetchValueForKey("b2"));
  EXPECT_FALSE(store.fetchValueForKey("b3"));
  EXPECT_FALSE(store.fetchValueForKey("b4"));
}

TEST(KRVDataManager, ABatchKeepsItsWritesUntilItEndsThenWritesThemTogether) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  // Written before the batch opens, so the file already holds "gone" and the removal inside the
  // batch has something to hold back.
  store.persistValue(KRVValue("before"), "gone");
  // Reads the file's content anew at each call, without what an open batch still holds. Comparing
  // it with fetchValueForKey shows the difference between the two views.
  auto on_disk = [] { return *KRVDataManager::sharedManager().savedKeyValueStorage(); };
  store.beginStorageBatch();
  store.persistValue(KRVValue(1), "a");
  store.persistValue(std::nullopt, "gone");
  store.beginStorageBatch();  // batches nest: the outer one writes
  store.persistValue(KRVValue(2), "a");
  // Ends only the inner batch. The checks that follow find "a" still missing from the file and
  // "gone" still in it, so nesting is counted and this call writes nothing.
  store.endStorageBatch();
  // This program reads what the batch holds; the file does not hold it yet.
  EXPECT_EQ(store.fetchValueForKey("a"), KRVValue(2));
  EXPECT_FALSE(store.fetchValueForKey("gone"));
  EXPECT_EQ(on_disk().count("a"), 0u);
  EXPECT_EQ(on_disk().at("gone"), KRVValue("before"));
  // Another program writing meanwhile keeps its key.
  ASSERT_TRUE(orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage")->SetString("other", "x"));
  // The outer end applies the held changes to what the file contains now, not to a copy taken when
  // the batch began; otherwise "other" would be lost. Of the two writes to "a", the later one, 2,
  // is what arrives.
  store.endStorageBatch();
  KRVValue::Dictionary written = on_disk();
  EXPECT_EQ(written.at("a"), KRVValue(2));
  EXPECT_EQ(written.count("gone"), 0u);
  EXPECT_EQ(written.at("other"), KRVValue("x"));
  // After the batch, a write reaches the file at once again.
  store.persistValue(KRVValue(3), "a");
  EXPECT_EQ(on_disk().at("a"), KRVValue(3));
}

// Deferring the syncs must not delay what a reader of the files sees: both the key and the report
// are readable while the deferral is on, and are unchanged after it ends.
TEST(KRVDataManager, WritesWithDeferredSyncsReachTheirFilesAndStayAfterTheDeferral) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  store.setSyncDeferred(true);
  store.persistValue(KRVValue("deferred"), "k");
  std::string written;
  store.persistData(KRVData{1, 2, 3}, KRVPersistenceAnalytics, false,
                    [&](const std::string& name, bool ok) { written = ok ? name : std::string(); });
  // The callback fills `written`, a local captured by reference, so the queue has to be idle
  // before it is read. An empty name afterwards means that the write failed or the callback never
  // ran.
  store.waitUntilFileQueueIdle();
  ASSERT_FALSE(written.empty());
  const std::string path = store.folderPathForPersistenceType(KRVPersistenceAnalytics) + "/" + written;
  EXPECT_EQ(test_support::ReadFile(path), std::string("\x01\x02\x03"));
  EXPECT_EQ(store.savedKeyValueStorage()->at("k"), KRVValue("deferred"));
  // Switching the deferral off may leave work for the file queue, so the test waits again before
  // it compares the contents a second time.
  store.setSyncDeferred(false);
  store.waitUntilFileQueueIdle();
  EXPECT_FALSE(store.isSyncDeferred());
  EXPECT_EQ(test_support::ReadFile(path), std::string("\x01\x02\x03"));
  EXPECT_EQ(store.savedKeyValueStorage()->at("k"), KRVValue("deferred"));
}

// The storage's real outcome reaches the saver (it was success whatever
// the write did).
TEST(KRVDataManager, AFailedStorageWriteIsReported) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  // This write succeeds and makes sure the preferences folder exists, so that the rename below has
  // something to move.
  store.persistValue(KRVValue(1), "first");
  // The suite's folder replaced by a file: no write can succeed, not even root's.
  std::string prefs = Home() + "/Library/Preferences";
  std::filesystem::rename(prefs, prefs + ".away");
  ASSERT_TRUE(test_support::WriteFile(prefs, "not a folder"));
  std::optional<KRVError> error;
  // Kept apart from the error, so that a handler that never ran is not mistaken for one that
  // reported success. Both are read straight after saveValue, which therefore has to call the
  // handler before it returns.
  bool called = false;
  store.saveValue(KRVValue(2), "second", true, [&](const auto& e) {
    called = true;
    error = e;
  });
  // The real folder goes back before the assertions, because a failing ASSERT leaves the test at
  // once and would leave later tests with a plain file in its place.
  std::filesystem::remove(prefs);
  std::filesystem::rename(prefs + ".away", prefs);
  ASSERT_TRUE(called);
  EXPECT_TRUE(error);
}

TEST(KRVDataManager, ProgramsWritingAtOnceKeepEveryKey) {
  // Every write re-reads, rewrites and syncs the whole suite (two fsyncs),
  // so the writers' time is the disk's: 1,000 keys each took over four
  // minutes on a busy disk. 400 each still keeps the three writing at once
  // for 1,200 locked rounds.
  constexpr int kKeysEach = 400;
  std::vector<std::unique_ptr<test_support::ChildProcess>> writers;
  for (const char* prefix : {"a", "b", "c"}) {
    // All three programs are started before the first is waited for; waiting inside this loop
    // would run them one after another and test nothing.
    writers.push_back(std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{KRAVIK_TEST_PEER, "store-write", prefix, std::to_string(kKeysEach)}));
  }
  for (auto& w : writers) ASSERT_TRUE(test_support::ExitedWith(w->Wait(std::chrono::seconds(280)), 0));
  std::optional<KRVValue::Dictionary> saved = KRVDataManager::sharedManager().savedKeyValueStorage();
  ASSERT_TRUE(saved);
  // Each prefix gives keys "a-0" to "a-399" and so on, 1,200 in all. If one program wrote back a
  // suite it had read before another's write, that other key would vanish and the count would fall
  // short.
  size_t found = 0;
  for (const char* prefix : {"a", "b", "c"}) {
    for (int i = 0; i < kKeysEach; ++i) found += saved->count(std::string(prefix) + "-" + std::to_string(i));
  }
  EXPECT_EQ(found, 3u * kKeysEach);
}

TEST(KRVDataManager, ReportFilesByTypeAndDeletingOnlyWhatWasSent) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  // Counts finished writes over the whole test and is never reset: 2 after the analytics reports,
  // 4 after the two strategies.
  test_support::Counter written;
  std::string name;
  store.persistData(KRVData{1, 2, 3}, KRVPersistenceAnalytics, false, [&](const std::string& n, bool ok) {
    EXPECT_TRUE(ok);
    name = n;
    written.Increment();
  });
  // A byte above 0x7f: reports are binary.
  store.persistData(KRVData{4, 5, 0xc8}, KRVPersistenceAnalytics, false, [&](const std::string&, bool) {
    written.Increment();
  });
  ASSERT_TRUE(written.WaitFor(2));
  // Analytics reports share one fixed name, so the second write replaces the first. That leaves
  // one file, holding 4, 5, 0xc8.
  EXPECT_EQ(name, "kravik-data-AnalyticsData");
  std::string folder = store.folderPathForPersistenceType(KRVPersistenceAnalytics);
  EXPECT_EQ(folder, Support() + "/com.brinmoor.kravik/v1/KRVDataManager/AnalyticsData");
  ASSERT_EQ(store.allFileURLWithPriority(KRVPersistenceAnalytics)->size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
  // Only the owner may read or write a report file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another program replaced the report after ours was sent: it stays.
  EXPECT_FALSE(store.deleteSentFile(name, KRVPersistenceAnalytics, KRVData{1, 2, 3}));
  EXPECT_TRUE(store.deleteSentFile(name, KRVPersistenceAnalytics, KRVData{4, 5, 0xc8}));
  // With no file left, the answer is no list at all rather than an empty one, so callers have to
  // test it before using it.
  EXPECT_FALSE(store.allFileURLWithPriority(KRVPersistenceAnalytics));

  // Two default files get names of their own; a struct reads back by key.
  KRVQsvStrategy strategy;
  strategy.url = "u";
  for (int i = 0; i < 2; ++i) {
    store.persistObj(strategy, KRVPersistenceDefault, false, [&](const std::string& n, bool ok) {
      ASSERT_TRUE(ok);
      // The name is stored before the counter moves, so once the count reaches 4 the key is set.
      // Whichever write finishes last decides the name, and both files hold the same url. An
      // ASSERT here leaves only the callback, and the wait below then fails too.
      store.persistValue(KRVValue(n), "strategy-file");
      written.Increment();
    });
  }
  ASSERT_TRUE(written.WaitFor(4));
  EXPECT_EQ(store.allFileURLWithPriority(KRVPersistenceDefault)->size(), 2u);
  // Takes two steps: the key gives the file's name, and the file of that name gives the struct.
  std::optional<KRVQsvStrategy> back = store.fetchObjWithKey<KRVQsvStrategy>("strategy-file", KRVPersistenceDefault);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->url, "u");

  // Paths outside the store's naming and folder are never read or deleted.
  std::string outside = Home() + "/kravik-data-mine";
  ASSERT_TRUE(test_support::WriteFile(outside, "x"));
  EXPECT_FALSE(store.dataAtPath(outside));
  store.deleteFileAtPath(outside);
  // A deletion may still be queued; without this wait, the file could be found only because its
  // turn had not come.
  store.waitUntilFileQueueIdle();
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST(KRVDataManager, AsynchronousFetchesGiveTheSynchronousAnswers) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  store.saveValue(KRVValue("memory"), "async-k");
  using Answer = std::pair<std::optional<KRVValue>, std::optional<KRVError>>;
  auto fetch = [&](const std::string& key) {
    // The callback shares ownership of the promise, so the promise lives until the callback has
    // run. A second call would throw from set_value, so this also relies on one answer per fetch.
    auto answer = std::make_shared<std::promise<Answer>>();
    store.fetchValueForKey(key, [answer](const std::optional<KRVValue>& value, const std::optional<KRVError>& error) {
      answer->set_value({value, error});
    });
    std::future<Answer> future = answer->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << key;
    return future.get();
  };
  Answer found = fetch("async-k");
  EXPECT_EQ(found.first, KRVValue("memory"));
  EXPECT_FALSE(found.second);
  // A key that holds nothing is not an error: both parts of the answer are empty. Only the empty
  // key below brings an error.
  Answer none = fetch("async-none");
  EXPECT_FALSE(none.first);
  EXPECT_FALSE(none.second);
  Answer invalid = fetch("");
  EXPECT_FALSE(invalid.first);
  ASSERT_TRUE(invalid.second);
  EXPECT_EQ(invalid.second->description, "invalid arguments");

  // A file by the name stored under a key; a key without one.
  KRVQsvStrategy strategy;
  strategy.url = "async-u";
  test_support::Counter written;
  store.persistObj(strategy, KRVPersistenceDefault, false, [&](const std::string& name, bool ok) {
    EXPECT_TRUE(ok);
    // Saved before the counter moves, so the key already leads to the file when the fetch below
    // uses it.
    store.saveValue(KRVValue(name), "async-file");
    written.Increment();
  });
  ASSERT_TRUE(written.WaitFor(1));
  using FileAnswer = std::pair<std::optional<std::string>, bool>;
  auto fetch_file = [&](const std::string& key) {
    auto answer = std::make_shared<std::promise<FileAnswer>>();
    store.fetchObjWithKey<KRVQsvStrategy>(key, KRVPersistenceDefault, false,
                                          [answer](const std::optional<KRVQsvStrategy>& read, bool ok) {
                                            // Only the url is passed on, since it is enough to
                                            // show that the struct was read; no struct becomes no
                                            // url, which keeps "not found" apart from an empty
                                            // url.
                                            answer->set_value({read ? std::optional(read->url) : std::nullopt, ok});
                                          });
    std::future<FileAnswer> future = answer->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << key;
    return future.get();
  };
  EXPECT_EQ(fetch_file("async-file"), FileAnswer("async-u", true));
  EXPECT_EQ(fetch_file("async-no-file"), FileAnswer(std::nullopt, false));
}

TEST(KRVDataManager, AWriterKilledMidwayLeavesAWholeFile) {
  test_support::TempDir dir;
  test_support::ChildProcess writer({KRAVIK_TEST_PEER, "report-loop"}, dir.File("rounds"));
  // Waits until the peer has filled "rounds" with more than 20 bytes, so that the kill lands while
  // it is at work and not before its first report.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return test_support::ReadFile(dir.File("rounds")).size() > 20; }));
  writer.Kill(SIGKILL);
  // The killed process has to be gone before the file is read, or it could still be changing it.
  writer.Wait(std::chrono::seconds(60));
  KRVDataManager& store = KRVDataManager::sharedManager();
  std::optional<KRVData> bytes = store.fetchObjFromFileWithFileName("kravik-data-AnalyticsData", 5);
  ASSERT_TRUE(bytes);
  // Stops the test on a short file, and also guards the use of the first byte below.
  ASSERT_EQ(bytes->size(), 256u * 1024);
  // Every byte has to equal the first. A file put together from two rounds with different bytes
  // would give a count below 262,144.
  EXPECT_EQ(std::count(bytes->begin(), bytes->end(), (*bytes)[0]), 256 * 1024);
}

TEST(KRVDataManager, OldLayoutCleanUpSparesTheCurrentRootAndLinks) {
  std::string support = Support();
  std::filesystem::create_directories(support + "/com.brinmoor.kravik.crash/deep");
  std::filesystem::create_directories(support + "/com.brinmoor.kravik/v1/KRVDataManager/CrashData");
  // An old-looking name one level further down: the clean-up looks only at the support folder's
  // direct entries, so this one stays.
  std::filesystem::create_directories(support + "/other/com.brinmoor.kravik.nested");
  test_support::TempDir target;
  ASSERT_TRUE(test_support::WriteFile(target.File("keep"), "x"));
  // The link's own name looks old, but it points to a folder elsewhere. The clean-up must not
  // follow it, which the "keep" file shows; what becomes of the link itself is not checked.
  std::filesystem::create_directory_symlink(target.path(), support + "/com.brinmoor.kravik.link");
  KRVDataManager store(support, "com.brinmoor.kravik.test");  // a store that has yet to make its root
  store.removeOldFolder();
  EXPECT_FALSE(std::filesystem::exists(support + "/com.brinmoor.kravik.crash"));
  EXPECT_TRUE(std::filesystem::exists(support + "/com.brinmoor.kravik/v1/KRVDataManager/CrashData"));
  EXPECT_TRUE(std::filesystem::exists(support + "/other/com.brinmoor.kravik.nested"));
  EXPECT_TRUE(std::filesystem::exists(target.File("keep")));
  // A name is old when it starts with the current root's name without being equal to it. No dot is
  // needed after that prefix, so "com.brinmoor.kravikX" counts as old, while the root itself does
  // not.
  struct {
    const char* name;
    bool old;
  } names[] = {{"com.brinmoor.kravik", false}, {"com.brinmoor.kravik.crash", true}, {"com.brinmoor.kravikX", true},
               {"other", false}};
  for (auto n : names) EXPECT_EQ(KRVDataManager::isOldLayoutFolder(n.name), n.old) << n.name;
}

// A subscriber that leaves from inside its own call.
class Leaver : public KRVDataManagerKVOProtocol, public std::enable_shared_from_this<Leaver> {
 public:
  void dataManagerNotifyValue(const std::optional<KRVValue>&, const std::string& key) override {
    ++calls;
    // Calls back into the store in the middle of a notification, so the store must not hold its
    // lock or depend on an unchanged subscriber list at that moment. shared_from_this needs the
    // object to be owned by a shared_ptr, as make_shared arranges in the test.
    KRVDataManager::sharedManager().removeSubscriber(shared_from_this(), key);
  }
  int calls = 0;
};

// Stays subscribed and keeps the number of calls and the latest value, to compare with the
// subscriber that leaves.
class Counting : public KRVDataManagerKVOProtocol {
 public:
  void dataManagerNotifyValue(const std::optional<KRVValue>& value, const std::string&) override {
    ++calls;
    last = value;
  }
  int calls = 0;
  std::optional<KRVValue> last;
};

TEST(KRVDataManager, SubscribersMayUnsubscribeFromTheirOwnCall) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  auto leaver = std::make_shared<Leaver>();
  auto counting = std::make_shared<Counting>();
  // The leaver is added first, so its departure during the first notification could make the one
  // behind it be skipped; the count of 2 shows that it is not.
  EXPECT_TRUE(store.addSubscriber(leaver, "strategy"));
  EXPECT_TRUE(store.addSubscriber(counting, "strategy"));
  // Adding the same subscriber again answers true but changes nothing: a second entry would bring
  // its count to 4 for the two writes.
  EXPECT_TRUE(store.addSubscriber(counting, "strategy"));  // once only
  EXPECT_FALSE(store.addSubscriber(nullptr, "strategy"));
  store.persistValue(KRVValue("s1"), "strategy");  // would hang if called under the lock
  // A save to memory notifies as a persisted one does. By now the leaver is gone, so its count
  // stays at 1.
  store.saveValue(KRVValue("s2"), "strategy");
  EXPECT_EQ(leaver->calls, 1);
  EXPECT_EQ(counting->calls, 2);
  EXPECT_EQ(*counting->last, KRVValue("s2"));
  std::optional<KRVDataManagerKVOModel> model = store.kvoModelForKey("strategy");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->subscribers, std::vector<std::shared_ptr<KRVDataManagerKVOProtocol>>{counting});
  // Removing the last subscriber drops the key's whole entry, which is why the model is gone
  // afterwards and a second removal answers false.
  EXPECT_TRUE(store.removeSubscriber(counting, "strategy"));
  EXPECT_FALSE(store.isKeySubscriped("strategy"));
  EXPECT_FALSE(store.kvoModelForKey("strategy"));
  EXPECT_FALSE(store.removeSubscriber(counting, "strategy"));
}

TEST(KRVDataManager, NotificationsArriveThroughTheHostsMainThread) {
  class Recorder : public KRVMainThreadExecutor {
   public:
    // Keeps each task instead of running it, so the test decides when the main thread gets its
    // turn. The mutex is needed because posts can come from the store's file thread.
    void post(std::function<void()> task) override {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.push_back(std::move(task));
    }
    // Always false, so code that asks has to post its task and cannot run it in place.
    bool isMainThread() const override { return false; }
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
  };
  auto main = std::make_shared<Recorder>();
  KRVHost::setMainThreadExecutor(main);
  std::atomic<int> success{0};
  uint64_t token = KRVNotificationCenter::defaultCenter().addObserver(
      kKravikPersistenceSuccessNotification, [&](const std::string&, const void*) { ++success; });
  KRVDataManager& store = KRVDataManager::sharedManager();
  store.persistData(KRVData{1}, KRVPersistenceBlock, true, {});
  store.persistData(KRVData{1}, KRVPersistenceCrash, true, {});  // crash files post nothing
  // Both writes are finished after this, so any task they were going to post has been recorded and
  // the count of one below is final.
  store.waitUntilFileQueueIdle();
  EXPECT_EQ(success.load(), 0);  // not yet: it waits for the main thread
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(main->mutex);
    // Taken out under the lock and run after it is released: a task that posted another would
    // otherwise wait for a mutex its own thread holds.
    tasks.swap(main->tasks);
  }
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(success.load(), 1);
  // The observer refers to a local counter, so it has to be removed before the test returns.
  KRVNotificationCenter::defaultCenter().removeObserver(token);
  // Later tests in this process would otherwise post to a recorder that never runs anything.
  KRVHost::setMainThreadExecutor(nullptr);
}

// The store's debug lines (every save, every entry of the storage as it is
// loaded) show a value under a secret's name, or a byte buffer (the
// strategy's archive holds its keys), only by its length and hash.
TEST(KRVDataManager, DebugLinesShowNoSecretInClear) {
  const std::string suite = "com.brinmoor.kravik.debugLines";
  KRVConstants::enableDebugLog(true);
  {
    // This store goes out of scope before the reader is made, so the reader has nothing in memory
    // and must load, and log, every entry from the file.
    KRVDataManager writer(Support(), suite);
    writer.persistValue(KRVValue("tok-SECRET-1"), "com.brinmoor.kravik.refreshToken");
    writer.persistValue(KRVValue(KRVValue::Data{'S', 'E', 'C', 'R', 'E', 'T'}), "com.brinmoor.kravik.strategy");
    // The secret sits inside a dictionary whose own key is not hidden, so names have to be checked
    // at each level: "ticket" is masked while "n" beside it is shown.
    writer.persistValue(KRVValue(KRVValue::Dictionary{{"ticket", KRVValue("SECRET-2")}, {"n", KRVValue(1)}}),
                        "com.brinmoor.kravik.session");
    writer.persistValue(KRVValue("plain"), "com.brinmoor.kravik.appversion");
  }
  KRVDataManager reader(Support(), suite);
  reader.fetchValueForKey("any");  // loads the storage
  // Switched off before the checks, so that a failure does not leave debug lines on for later
  // tests.
  KRVConstants::enableDebugLog(false);

  std::string lines;
  for (const KRVConsoleRecord& record : KRVConsoleStore::recordsForProcess(::getpid())) {
    lines += record.message + "\n";
  }
  EXPECT_EQ(lines.find("SECRET"), std::string::npos) << lines;
  // The bytes 53 45 43 52 are "SECR", so a buffer printed as hexadecimal is caught even though the
  // search for the word would miss it.
  EXPECT_EQ(lines.find("<53454352"), std::string::npos) << lines;  // the bytes in hexadecimal
  // Each text stops before the hash, so no hash value is fixed here. The lengths are those of the
  // real values: "tok-SECRET-1" has 12 bytes, the buffer 6 and "SECRET-2" 8. The last entry shows
  // that ordinary values stay readable.
  for (const std::string& expected : {
           std::string("savedKV key:com.brinmoor.kravik.refreshToken, value:<secret: 12 bytes, sha1 "),
           std::string("savedKV key:com.brinmoor.kravik.strategy, value:<data: 6 bytes, sha1 "),
           std::string("savedKV key:com.brinmoor.kravik.session, value:{\"n\": 1, \"ticket\": <secret: 8 bytes, "),
           std::string("savedKV key:com.brinmoor.kravik.appversion, value:\"plain\""),
       }) {
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << "\n" << lines;
  }
}

}  // namespace
}  // namespace kravik
