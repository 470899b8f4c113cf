// User defaults on real files: typed values, registered defaults, reloads,
// and two processes sharing one suite (many writes, and a writer killed
// midway).
#include "user_defaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive_shapes.h"
#include "kept_file.h"
#include "plist_io.h"
#include "test_support/child_process.h"
#include "test_support/forked_child.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "open_suite.h"

namespace {

using orbion_platform::UserDefaults;
using orbion_platform::plist::Value;
using Dict = Value::Dictionary;
using Array = Value::Array;
using user_defaults_test::OpenSuite;
using user_defaults_test::SaidLines;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(UserDefaultsTest, SuiteNamesArePathParts) {
  for (const char* good : {"com.brinmoor.kravik", "a..b", "x"}) {
    EXPECT_TRUE(UserDefaults::IsValidSuiteName(good)) << good;
  }
  const std::string bad[] = {"", "/", "a/b", "..", ".", std::string("a\0b", 3), std::string(250, 'n')};
  for (const auto& name : bad) {
    std::string error;
    EXPECT_FALSE(UserDefaults::Open(name, &error)) << name;
    EXPECT_FALSE(error.empty());
  }
}

TEST(UserDefaultsTest, TypedValuesPersistInTheSuiteFile) {
  auto defaults = OpenSuite();
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(defaults->path(), home + "/Library/Preferences/com.brinmoor.test.plist");
  EXPECT_FALSE(defaults->ObjectForKey("flag"));

  ASSERT_TRUE(defaults->SetBool("flag", true));
  ASSERT_TRUE(defaults->SetInteger("count", -5));
  ASSERT_TRUE(defaults->SetDouble("ratio", 0.25));
  ASSERT_TRUE(defaults->SetString("name", "Orbion"));
  ASSERT_TRUE(defaults->SetData("blob", Value::Data{0, 1, 255}));
  ASSERT_TRUE(defaults->SetArray("list", Array{1, "two"}));
  ASSERT_TRUE(defaults->SetDictionary("dict", Dict{{"k", true}}));

  auto again = OpenSuite();
  EXPECT_TRUE(again->BoolForKey("flag"));
  EXPECT_EQ(again->IntegerForKey("count"), -5);
  EXPECT_EQ(again->DoubleForKey("ratio"), 0.25);
  EXPECT_EQ(again->StringForKey("name"), "Orbion");
  EXPECT_EQ(again->DataForKey("blob"), (Value::Data{0, 1, 255}));
  EXPECT_EQ(again->ArrayForKey("list"), (Array{1, "two"}));
  EXPECT_EQ(again->DictionaryForKey("dict"), (Dict{{"k", true}}));
  EXPECT_FALSE(again->ArrayForKey("name"));

  ASSERT_TRUE(again->RemoveObject("name"));
  EXPECT_FALSE(defaults->StringForKey("name"));

  // The file is a binary property list of the stored keys, private to the user.
  auto file = orbion_platform::plist::ReadFile(defaults->path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->AsDictionary()->size(), 6u);
  EXPECT_EQ(test_support::ReadFile(defaults->path()).substr(0, 8), "bplist00");
  EXPECT_EQ(ModeOf(defaults->path()), 0600u);
  EXPECT_EQ(ModeOf(defaults->path() + ".lock"), 0600u);
  EXPECT_EQ(ModeOf(home + "/Library/Preferences"), 0700u);
  EXPECT_EQ(ModeOf(home + "/Library"), 0700u);
}

TEST(UserDefaultsTest, RegisteredDefaultsAnswerOnlyForAbsentKeys) {
  auto defaults = OpenSuite();
  defaults->RegisterDefaults(Dict{{"volume", 7}, {"mode", "auto"}});
  defaults->RegisterDefaults(Dict{{"volume", 8}});
  EXPECT_EQ(defaults->IntegerForKey("volume"), 8);
  ASSERT_TRUE(defaults->SetInteger("volume", 3));
  EXPECT_EQ(defaults->IntegerForKey("volume"), 3);
  EXPECT_EQ(defaults->DictionaryRepresentation(), (Dict{{"volume", 3}, {"mode", "auto"}}));
  ASSERT_TRUE(defaults->RemoveObject("volume"));
  EXPECT_EQ(defaults->IntegerForKey("volume"), 8);
  // Registered values never reach the file.
  auto file = orbion_platform::plist::ReadFile(defaults->path());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, Value(Dict{}));
}

TEST(UserDefaultsTest, ReadsSeeWritesOfOthersAndWritesKeepTheirKeys) {
  auto a = OpenSuite();
  auto b = OpenSuite();
  ASSERT_TRUE(a->SetString("a", "1"));
  EXPECT_EQ(b->StringForKey("a"), "1");
  ASSERT_TRUE(b->SetString("b", "2"));
  ASSERT_TRUE(a->SetString("a", "3"));  // a's last read did not hold "b"
  EXPECT_EQ(b->DictionaryRepresentation(), (Dict{{"a", "3"}, {"b", "2"}}));
  // A file replaced by someone else is read again too.
  ASSERT_TRUE(orbion_platform::plist::WriteFile(a->path(), Dict{{"c", 4}}, orbion_platform::plist::Format::kXml));
  EXPECT_EQ(a->DictionaryRepresentation(), (Dict{{"c", 4}}));
}

TEST(UserDefaultsTest, AnUnreadableFileIsKeptAsideNotLost) {
  auto defaults = OpenSuite();
  ASSERT_TRUE(defaults->SetInteger("k", 1));
  ASSERT_TRUE(test_support::WriteFile(defaults->path(), "not a property list"));
  EXPECT_FALSE(defaults->ObjectForKey("k"));
  ASSERT_TRUE(defaults->SetInteger("n", 2));
  EXPECT_EQ(defaults->DictionaryRepresentation(), (Dict{{"n", 2}}));
  EXPECT_EQ(test_support::ReadFile(defaults->path() + ".corrupt-1"), "not a property list");
}

// Whatever stands where a suite should be, reading it neither waits nor
// takes more than the suite's bound: it reads as empty, said in one line
// for that file; the next write moves it aside under a name of its own,
// said in one line naming both, and writes the suite whole.
TEST(UserDefaultsTest, WhatIsNoSuiteReadsAsEmptyAndIsMovedAsideByTheNextWrite) {
  struct Shape {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> make;
    const char* what;  // what the first line says
    const char* kind;  // what stands aside after the write
  };
  const Shape shapes[] = {
      {"a FIFO", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); }, "(a FIFO)",
       "a FIFO"},
      {"a link to /dev/zero", [](const std::string& path, const std::string&) { symlink("/dev/zero", path.c_str()); },
       "(a symbolic link)", "a symbolic link"},
      {"a link to a suite elsewhere",
       [](const std::string& path, const std::string& elsewhere) {
         orbion_platform::plist::WriteFile(elsewhere, Dict{{"k", 1}}, orbion_platform::plist::Format::kBinary);
         symlink(elsewhere.c_str(), path.c_str());
       },
       "(a symbolic link)", "a symbolic link"},
      {"a directory",
       [](const std::string& path, const std::string&) {
         mkdir(path.c_str(), 0700);
         test_support::WriteFile(path + "/inside", "x");
       },
       "(a directory)", "a directory"},
      {"a suite past its bound",
       [](const std::string& path, const std::string&) {
         orbion_platform::plist::WriteFile(path, Dict{{"k", std::string(UserDefaults::kMaxSuiteBytes, 'k')}},
                                           orbion_platform::plist::Format::kBinary);
       },
       "larger than 4194304 bytes", "a regular file"},
      // 4 MiB of <true/> would be about 600,000 values.
      {"a suite of more values than it may hold",
       [](const std::string& path, const std::string&) {
         orbion_platform::plist::WriteFile(path, Dict{{"k", Array(65536, true)}}, orbion_platform::plist::Format::kXml);
       },
       "more than 65536 values", "a regular file"},
      {"random bytes", [](const std::string& path, const std::string&) { test_support::WriteFile(path, "\x01\xfe?"); },
       "not well-formed", "a regular file"},
      {"an empty file", [](const std::string& path, const std::string&) { test_support::WriteFile(path, ""); },
       "empty property list", "a regular file"},
      {"a suite cut short",
       [](const std::string& path, const std::string&) {
         const std::string whole =
             *orbion_platform::plist::Write(Dict{{"k", 1}, {"name", "n"}}, orbion_platform::plist::Format::kBinary);
         test_support::WriteFile(path, whole.substr(0, whole.size() / 2));
       },
       "not a binary property list", "a regular file"},
      {"a list that is no dictionary",
       [](const std::string& path, const std::string&) {
         orbion_platform::plist::WriteFile(path, Array{1}, orbion_platform::plist::Format::kXml);
       },
       "not a dictionary", "a regular file"},
  };
  int n = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string suite = "com.brinmoor.shape." + std::to_string(n++);
    auto defaults = OpenSuite(suite);
    ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));  // the folder
    test_support::TempDir dir;
    shape.make(defaults->path(), dir.File("elsewhere.plist"));
    const std::string elsewhere_before = test_support::ReadFile(dir.File("elsewhere.plist"));
    // In a copy of this process first: a read that waited would end the
    // case at the deadline instead of hanging the test.
    test_support::ForkedChild reader([&suite] { return OpenSuite(suite)->ObjectForKey("k") ? 1 : 0; });
    ASSERT_TRUE(test_support::ExitedWith(reader.Wait(std::chrono::seconds(60)), 0));

    SaidLines said;
    EXPECT_FALSE(defaults->ObjectForKey("k"));
    EXPECT_TRUE(defaults->DictionaryRepresentation().empty());
    EXPECT_FALSE(OpenSuite(suite)->ObjectForKey("k"));  // another instance: the same file, nothing more said
    auto lines = said.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERRO ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(defaults->path()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(shape.what), std::string::npos) << lines[0];

    ASSERT_TRUE(defaults->SetInteger("n", 2));
    const std::string aside = defaults->path() + ".corrupt-1";
    lines = said.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(defaults->path() + " "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(aside), std::string::npos) << lines[1];
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(aside), shape.kind);
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(defaults->path()), "a regular file");
    EXPECT_EQ(OpenSuite(suite)->DictionaryRepresentation(), (Dict{{"n", 2}}));
    EXPECT_EQ(test_support::ReadFile(dir.File("elsewhere.plist")), elsewhere_before);
    EXPECT_EQ(said.lines().size(), 2u);
  }
}

// A suite that does not read is moved aside only by a write that is made
// (a refused one leaves it where it was), and never over one moved aside
// before: the newest few of them stay.
TEST(UserDefaultsTest, ADamagedSuiteIsMovedAsideOnlyOnceItsReplacementIsWritten) {
  SaidLines said;
  auto defaults = OpenSuite();
  ASSERT_TRUE(defaults->SetInteger("k", 1));
  ASSERT_TRUE(test_support::WriteFile(defaults->path(), "damaged once"));
  std::string error;
  EXPECT_FALSE(defaults->SetObject("big", std::string(UserDefaults::kMaxSuiteBytes, 'b'), &error));
  EXPECT_NE(error.find("a list of more than 4194304 bytes"), std::string::npos) << error;
  EXPECT_EQ(test_support::ReadFile(defaults->path()), "damaged once");
  EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(defaults->path() + ".corrupt-1").empty());

  const std::string damaged[] = {"damaged once", "damaged twice", "damaged three times", "damaged four times"};
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    ASSERT_TRUE(test_support::WriteFile(defaults->path(), damaged[i]));
    ASSERT_TRUE(defaults->SetInteger("n", static_cast<std::int64_t>(i)));
    EXPECT_EQ(defaults->DictionaryRepresentation(), (Dict{{"n", static_cast<std::int64_t>(i)}}));
  }
  EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(defaults->path() + ".corrupt-1").empty());
  for (std::size_t i = 1; i < std::size(damaged); ++i) {
    EXPECT_EQ(test_support::ReadFile(defaults->path() + ".corrupt-" + std::to_string(i + 1)), damaged[i]);
  }
}

// A binary list {"k": [D, D, ...]} whose array names one data object D of
// `size` bytes `references` times.
std::string SharedDataSuite(std::uint32_t size, std::uint32_t references) {
  auto be = [](std::uint64_t v, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  std::vector<std::string> objects = {"\xd1\x01\x02", "\x51k", "\xaf\x12" + be(references, 4) + std::string(references, '\x03'),
                                      "\x4f\x12" + be(size, 4) + std::string(size, 'd')};
  std::string out = "bplist00", table;
  for (const std::string& o : objects) {
    table += be(out.size(), 4);
    out += o;
  }
  const std::uint64_t table_at = out.size();
  return out + table + std::string(6, '\0') + "\x04\x01" + be(objects.size(), 8) + be(0, 8) + be(table_at, 8);
}

// The suite's reader is the one with bounds: a small file that stands for
// far more than a suite may hold (one 1 MiB object behind 100 references,
// or behind 9) is refused, not built, and kept aside like any unreadable
// file.
TEST(UserDefaultsTest, AFileThatStandsForTooMuchIsKeptAside) {
  auto defaults = OpenSuite();
  ASSERT_TRUE(defaults->SetInteger("k", 1));  // makes the folder
  const std::string fits = SharedDataSuite(1 << 20, 2);
  ASSERT_TRUE(test_support::WriteFile(defaults->path(), fits));
  auto read = defaults->ObjectForKey("k");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->AsArray()->size(), 2u);
  // 100 MiB, past the bounds of any list; 9 MiB, past the 8 MiB of text
  // and data a suite's 4 MiB may hold.
  std::int64_t aside = 0;
  for (std::uint32_t references : {100u, 9u}) {
    SCOPED_TRACE(references);
    const std::string hostile = SharedDataSuite(1 << 20, references);
    ASSERT_TRUE(test_support::WriteFile(defaults->path(), hostile));
    EXPECT_FALSE(defaults->ObjectForKey("k"));
    ASSERT_TRUE(defaults->SetInteger("n", ++aside));
    EXPECT_EQ(defaults->DictionaryRepresentation(), (Dict{{"n", aside}}));
    EXPECT_EQ(test_support::ReadFile(defaults->path() + ".corrupt-" + std::to_string(aside)), hostile);
  }
}

// An XML suite is read by the parser that bounds it: a file whose arrays
// hid behind "<?>" from the scan in front of the old parser (and made it
// overflow its stack, 200,000 deep) is refused and kept aside like any
// unreadable file.
TEST(UserDefaultsTest, AnXmlSuiteNestedTooDeepIsKeptAside) {
  auto defaults = OpenSuite();
  ASSERT_TRUE(defaults->SetInteger("k", 1));  // makes the folder
  const std::string hostile = plist_shapes::EmptyInstructionNesting(200000);
  ASSERT_TRUE(test_support::WriteFile(defaults->path(), hostile));
  EXPECT_FALSE(defaults->ObjectForKey("k"));
  ASSERT_TRUE(defaults->SetInteger("n", 2));
  EXPECT_EQ(defaults->DictionaryRepresentation(), (Dict{{"n", 2}}));
  EXPECT_EQ(test_support::ReadFile(defaults->path() + ".corrupt-1"), hostile);
}

TEST(UserDefaultsTest, WriteFailsCleanlyWithoutAHomeFolder) {
  test_support::TempDir dir;
  const std::string home = std::getenv("HOME");
  setenv("HOME", dir.File("gone").c_str(), 1);
  auto defaults = OpenSuite();
  setenv("HOME", home.c_str(), 1);
  std::string error;
  EXPECT_FALSE(defaults->SetObject("k", 1, &error));
  EXPECT_NE(error.find("gone"), std::string::npos) << error;
  EXPECT_FALSE(defaults->ObjectForKey("k"));
}

TEST(UserDefaultsTest, SeveralKeysInOneWriteKeepTheOthersAndRemoveWhatHoldsNothing) {
  auto a = OpenSuite();
  auto b = OpenSuite();
  ASSERT_TRUE(b->SetString("theirs", "kept"));
  ASSERT_TRUE(a->SetInteger("gone", 1));
  ASSERT_TRUE(a->SetObjects({{"count", Value(2)}, {"gone", std::nullopt}, {"name", Value("n")}, {"count", Value(3)}}));
  // The later change of a key wins, as if written one after the other.
  EXPECT_EQ(OpenSuite()->DictionaryRepresentation(), (Dict{{"theirs", "kept"}, {"count", 3}, {"name", "n"}}));
  // Nothing to change writes nothing.
  const std::string before = test_support::ReadFile(a->path());
  ASSERT_TRUE(a->SetObjects({{"count", Value(3)}, {"absent", std::nullopt}}));
  EXPECT_EQ(test_support::ReadFile(a->path()), before);
}

TEST(UserDefaultsTest, DeferredSyncsStillReachTheFileAtOnceAndOutliveTheWriter) {
  // A writer that defers its syncs and dies (killed by a signal, before any
  // sync) leaves every write it made in the file, for every reader.
  test_support::ForkedChild writer([] {
    auto defaults = UserDefaults::Open("com.brinmoor.deferred");
    defaults->SetSyncDeferred(true);
    for (int i = 0; i < 20; ++i) {
      if (!defaults->SetInteger("k" + std::to_string(i), i)) return 1;
    }
    if (!defaults->SetObjects({{"k0", std::nullopt}, {"last", Value(true)}})) return 1;
    ::raise(SIGKILL);
    return 2;
  });
  ASSERT_TRUE(WIFSIGNALED(writer.Wait()));
  auto reader = OpenSuite("com.brinmoor.deferred");
  auto all = reader->DictionaryRepresentation();
  EXPECT_EQ(all.size(), 20u);
  EXPECT_FALSE(reader->ObjectForKey("k0"));
  EXPECT_EQ(reader->IntegerForKey("k19"), 19);
  EXPECT_TRUE(reader->BoolForKey("last"));

  // Synchronizing, and ending the deferral, change nothing a reader sees.
  auto defaults = OpenSuite("com.brinmoor.deferred");
  defaults->SetSyncDeferred(true);
  ASSERT_TRUE(defaults->SetInteger("k1", 100));
  EXPECT_EQ(reader->IntegerForKey("k1"), 100);
  std::string error;
  EXPECT_TRUE(defaults->Synchronize(&error)) << error;
  ASSERT_TRUE(defaults->SetInteger("k2", 200));
  defaults->SetSyncDeferred(false);
  EXPECT_TRUE(defaults->Synchronize(&error)) << error;
  EXPECT_EQ(OpenSuite("com.brinmoor.deferred")->IntegerForKey("k2"), 200);
  EXPECT_EQ(ModeOf(defaults->path()), 0600u);
}

// Runs the two jobs in two processes at once, each to its end.
void ExpectBothEndWithZero(const std::function<int()>& first_job, const std::function<int()>& second_job) {
  test_support::ForkedChild first(first_job);
  test_support::ForkedChild second(second_job);
  constexpr auto kDeadline = std::chrono::seconds(280);
  EXPECT_TRUE(test_support::ExitedWith(first.Wait(kDeadline), 0));
  EXPECT_TRUE(test_support::ExitedWith(second.Wait(kDeadline), 0));
}

TEST(UserDefaultsTest, TwoProcessesWritingManyKeysLoseNone) {
  // Every write re-reads, rewrites and syncs the whole suite, so the
  // writers' time is the disk's: 1,000 writes each took close to four
  // minutes on a busy disk. 400 each still keeps the two writing at once
  // for 800 locked rounds.
  constexpr int kWrites = 400;
  auto writer = [](const char* prefix) {
    return [prefix] {
      auto defaults = UserDefaults::Open("com.brinmoor.shared");
      for (int i = 0; i < kWrites; ++i) {
        if (!defaults || !defaults->SetInteger(prefix + std::to_string(i), i)) return 1;
      }
      return 0;
    };
  };
  ExpectBothEndWithZero(writer("a"), writer("b"));

  auto defaults = OpenSuite("com.brinmoor.shared");
  auto all = defaults->DictionaryRepresentation();
  EXPECT_EQ(all.size(), 2u * kWrites);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(defaults->IntegerForKey("a" + std::to_string(i)), i);
    EXPECT_EQ(defaults->IntegerForKey("b" + std::to_string(i)), i);
  }
}

TEST(UserDefaultsTest, TwoProcessesAppendingToOneListLoseNoEntry) {
  constexpr int kAppends = 200;
  auto appender = [](const char* prefix) {
    return [prefix] {
      auto defaults = UserDefaults::Open("com.brinmoor.list");
      for (int i = 0; i < kAppends; ++i) {
        const std::string entry = prefix + std::to_string(i);
        const bool ok = defaults && defaults->UpdateObject("list", [&entry](const std::optional<Value>& current) {
          Array list = current && current->AsArray() != nullptr ? *current->AsArray() : Array{};
          list.emplace_back(entry);
          return std::optional<Value>(Value(std::move(list)));
        });
        if (!ok) return 1;
      }
      return 0;
    };
  };
  ExpectBothEndWithZero(appender("a"), appender("b"));
  auto list = OpenSuite("com.brinmoor.list")->ArrayForKey("list");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u * kAppends);

  // A change that gives nothing removes the key.
  auto defaults = OpenSuite("com.brinmoor.list");
  ASSERT_TRUE(defaults->UpdateObject("list", [](const std::optional<Value>&) { return std::optional<Value>(); }));
  EXPECT_FALSE(defaults->ObjectForKey("list").has_value());
}

TEST(UserDefaultsTest, ThreadsOfOneProcessShareInstancesSafely) {
  auto shared = OpenSuite();
  auto own = OpenSuite();
  auto write = [](UserDefaults* d, const std::string& prefix) {
    for (int i = 0; i < 100; ++i) {
      d->SetInteger(prefix + std::to_string(i), i);
      d->IntegerForKey(prefix + std::to_string(i / 2));
    }
  };
  std::thread t1(write, shared.get(), "x");
  std::thread t2(write, shared.get(), "y");
  std::thread t3(write, own.get(), "z");
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(OpenSuite()->DictionaryRepresentation().size(), 300u);
}

TEST(UserDefaultsTest, AWriterKilledMidwayLeavesAReadableFile) {
  // Large values make each write long, so most kills land inside one.
  const Value::Data big(1 << 20, 0x5a);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    test_support::ForkedChild writer([&big] {
      auto defaults = UserDefaults::Open("com.brinmoor.killed");
      for (std::int64_t n = defaults->IntegerForKey("count") + 1;; ++n) {
        if (!defaults->SetData("blob", big) || !defaults->SetInteger("count", n)) return 1;
      }
    });
    auto reader = OpenSuite("com.brinmoor.killed");
    const std::int64_t before = reader->IntegerForKey("count");
    ASSERT_TRUE(test_support::AwaitCondition([&] { return reader->IntegerForKey("count") >= before + 2; }));
    writer.Kill(SIGKILL);
    int status = writer.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string error;
    auto file = orbion_platform::plist::ReadFile(reader->path(), &error);
    ASSERT_TRUE(file) << error;
    EXPECT_GE(reader->IntegerForKey("count"), before + 2);
    EXPECT_EQ(reader->DataForKey("blob"), big);
  }
  // The lock died with the writer: the suite is writable at once.
  auto defaults = OpenSuite("com.brinmoor.killed");
  EXPECT_TRUE(defaults->SetBool("after", true));
  EXPECT_TRUE(defaults->BoolForKey("after"));
}

}  // namespace
