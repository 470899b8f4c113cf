// What a damaged or hostile own settings suite costs the window program's
// start, measured from outside it: the program's processor time (user and
// system, from wait4) and its largest resident set (ru_maxrss), from its
// start to its end, with its own suite
// ($HOME/Library/Preferences/com.brinmoor.cirra.mac.orbion.CRGame.plist,
// which its reporter reads and writes back at every start) replaced by each
// shape below, and what became of the file (read, or moved aside). Each
// run has a $HOME of its own with the user's sign-in in the settings, the
// parent played by the parent stand-in (the start command, then the
// parent's end, which ends the program), the SDK by the SDK stand-in, on
// Qt's offscreen platform. One line per shape, the least of --runs runs
// (processor time and memory each), as the rows of a Markdown table.
//
//   crgame_kept_file_cost_bench [--program PATH] [--parent PATH] [--runs N] [--only TEXT]
//
// --program measures another build of the program (the figures "before" a
// change come from the program built before it), --parent that build's
// parent stand-in; --only runs the shapes whose name holds TEXT.
//
// A process's ru_maxrss is not its own program's peak alone: at exec the
// kernel keeps the high-water mark of the memory the process leaves, and
// posix_spawn's child runs in this tool's memory until its exec. So this
// tool never holds a shape: each is made, and what became of it read, in a
// child process of its own, and the tool's own peak stays a few MiB. A
// figure not above that peak could be the tool's rather than the program's,
// and is printed as at most that.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive_shapes.h"
#include "cost_probe.h"
#include "plist_io.h"
#include "test_support/json_line_process.h"
#include "test_support/temp_dir.h"

namespace {

namespace shapes = plist_shapes;
using orbion_platform::plist::Value;

constexpr char kOwnSuite[] = "/Library/Preferences/com.brinmoor.cirra.mac.orbion.CRGame.plist";
constexpr char kSettings[] = "/Library/Preferences/com.brinmoor.cirra.mac.orbion.plist";
constexpr std::size_t kSuiteBytes = 4u << 20;
constexpr auto kPatience = std::chrono::seconds(120);

const char kStartScript[] = R"([{"expect": {"cmd": 1}},
  {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Bench Game"}}}}])";

// An XML dictionary of one key whose value is `inner`, padded with white
// space to `bytes` when given.
std::string XmlSuite(const std::string& inner, std::size_t bytes = 0) {
  const std::string head = "<plist><dict><key>k</key>", tail = "</dict></plist>";
  std::string xml = head + inner;
  if (bytes > xml.size() + tail.size()) xml.append(bytes - xml.size() - tail.size(), ' ');
  return xml + tail;
}

// An XML dictionary of one text, `bytes` long in all.
std::string XmlTextSuite(std::size_t bytes) {
  const std::size_t frame = XmlSuite("<string></string>").size();
  return XmlSuite("<string>" + std::string(bytes - frame, 's') + "</string>");
}

std::string XmlTrues(std::size_t values) {
  std::string xml = "<array>";
  xml.reserve(values * 7 + 16);
  for (std::size_t i = 0; i < values; ++i) xml += "<true/>";
  return xml + "</array>";
}

// A binary dictionary {"k": array} whose array holds `values` references
// of `ref_size` bytes, each to object 3 (one `true`) or, with `own`, each
// to a `true` of its own.
std::string BinaryTruesSuite(std::size_t values, unsigned ref_size, bool own) {
  std::string dict = shapes::Marker(0xD, 1) + shapes::BigEndian(1, ref_size) + shapes::BigEndian(2, ref_size);
  std::string array = shapes::Marker(0xA, values);
  array.reserve(array.size() + values * ref_size);
  for (std::size_t i = 0; i < values; ++i) array += shapes::BigEndian(own ? 3 + i : 3, ref_size);
  std::vector<std::string> objects = {dict, shapes::RawText("k"), array};
  objects.resize(own ? 3 + values : 4, "\x09");
  return shapes::RawBinaryList(objects, ref_size);
}

// A binary dictionary {"k": array} naming one text of about `text_bytes`
// from `places` places.
std::string BinarySharedTextSuite(std::size_t text_bytes, std::size_t places) {
  std::string dict = shapes::Marker(0xD, 1) + shapes::BigEndian(1, 1) + shapes::BigEndian(2, 1);
  std::string array = shapes::Marker(0xA, places);
  for (std::size_t i = 0; i < places; ++i) array += shapes::BigEndian(3, 1);
  return shapes::RawBinaryList({dict, shapes::RawText("k"), array, shapes::RawText(std::string(text_bytes, 't'))},
                               1);
}

struct Shape {
  const char* name;
  // Makes the shape at `path`; false when it could not.
  std::function<bool(const std::string& path)> make;
};

bool WriteBytes(const std::string& path, const std::string& bytes) { return test_support::WriteFile(path, bytes); }

std::vector<Shape> Shapes() {
  auto bytes = [](std::function<std::string()> make) {
    return [make](const std::string& path) { return WriteBytes(path, make()); };
  };
  return {
      {"no suite", [](const std::string&) { return true; }},
      {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"a link to /dev/zero", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }},
      {"64 MiB of valid content (one long string)", bytes([] { return XmlTextSuite(64u << 20); })},
      {"32 MiB of <true> elements of 16 attributes each",
       bytes([] {
         const std::string list = shapes::XmlWithManyAttributes(262144, 16);
         const std::size_t head = std::strlen("<plist>"), tail = std::strlen("</plist>");
         return XmlSuite(list.substr(head, list.size() - head - tail));
       })},
      {"a 4 MiB suite of one string (the most a suite may be)", bytes([] { return XmlTextSuite(kSuiteBytes); })},
      {"4 MiB of XML <true/>", bytes([] { return XmlSuite(XmlTrues((kSuiteBytes - 64) / 7)); })},
      {"4 MiB binary, each true its own object", bytes([] { return BinaryTruesSuite((kSuiteBytes - 64) / 8, 3, true); })},
      {"4 MiB binary of one-byte references to one true",
       bytes([] { return BinaryTruesSuite(kSuiteBytes - 64, 1, false); })},
      {"1 MiB binary of 2^20 - 1 such values", bytes([] { return BinaryTruesSuite((1u << 20) - 4, 1, false); })},
      {"65,534 <true/> and white space to 4 MiB (the most values a suite may hold)",
       bytes([] { return XmlSuite(XmlTrues(65534 - 3), kSuiteBytes); })},
      {"2 MiB binary naming one text of 2 MiB from 32 places",
       bytes([] { return BinarySharedTextSuite((2u << 20) - 64, 32); })},
      {"2 MiB binary naming one text of 2 MiB from 4 places (the most text a suite may hold)",
       bytes([] { return BinarySharedTextSuite((2u << 20) - 64, 4); })},
  };
}

struct Run {
  bool ok = false;
  std::string failure;
  double cpu_seconds = 0;
  long peak_kib = 0;
  long starter_peak_kib = 0;  // this tool's own peak once it started the program
  std::string outcome;  // what became of the suite
};

// This process's largest resident set so far (VmHWM), in KiB.
long OwnPeakKib() { return crgame_cost::ProcMemoryKib(getpid()).peak; }

// Runs `work` in a child process, so that what it takes in memory is never
// this process's; what it returned (nothing when the child did not end
// normally).
std::optional<std::string> InChild(const std::function<std::string()>& work) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string said = work();
    const bool written = crgame_cost::WriteAll(fds[1], said);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return said;
}

// What became of the suite at `suite` once the program ended.
std::string SuiteOutcome(const std::string& suite) {
  struct stat st {};
  if (lstat((suite + ".corrupt-1").c_str(), &st) == 0) return "moved aside";
  std::string error;
  const std::optional<Value> now = orbion_platform::plist::ReadFile(suite, &error, kSuiteBytes);
  return now ? "read" : "left: " + error.substr(error.find(": ") == std::string::npos ? 0 : error.find(": ") + 2, 60);
}

// Runs the program once with `shape` at its own suite.
Run RunOnce(const std::string& program, const std::string& parent_program, const Shape& shape) {
  Run run;
  test_support::TempDir home("kept-cost");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  setenv("CIRRASDK_JOURNAL", home.File("sdk.jsonl").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("CIRRASDK_SCENARIO");
  std::filesystem::create_directories(home.path() + "/Library/Preferences");
  std::filesystem::permissions(home.path() + "/Library", std::filesystem::perms::owner_all);
  const Value::Dictionary sign_in{{"cirraToken", "token-7"}, {"userId", "u-7"},     {"openId", "open-7"},
                                  {"showGameGuide", false},  {"firstLaunchGame", false}};
  if (!orbion_platform::plist::WriteFile(home.path() + kSettings, Value(sign_in),
                                         orbion_platform::plist::Format::kBinary)) {
    run.failure = "cannot write the settings";
    return run;
  }
  const std::string suite = home.path() + kOwnSuite;
  const std::optional<std::string> made =
      InChild([&] { return shape.make(suite) ? std::string() : std::string(std::strerror(errno)); });
  if (!made || !made->empty()) {
    run.failure = "cannot make the shape: " + made.value_or("the child failed");
    return run;
  }

  test_support::JsonLineProcess parent({parent_program, "--script-json", kStartScript});
  if (!parent.WaitForLine(test_support::MemberIs("event", "listening"), kPatience)) {
    run.failure = "the parent stand-in did not listen";
    return run;
  }
  const std::string ppid = std::to_string(parent.process().pid());
  crgame_cost::Program game(program, {"-ppid", ppid}, home.path(), {});
  // Read once posix_spawn returned, after the program's exec: it only grows.
  run.starter_peak_kib = OwnPeakKib();
  if (!game.started()) {
    run.failure = "cannot start the program";
    return run;
  }
  // The start command was taken (the reporter started with it, the suite
  // read and written), then the parent goes and the program ends.
  const bool started = parent
                           .WaitForLine(
                               [](const Json::Value& line) {
                                 return line["event"].asString() == "received" && line["cmd"].asInt() == 5;
                               },
                               kPatience)
                           .has_value();
  parent.process().Kill(SIGKILL);
  if (!crgame_cost::PollIn(game.pidfd(), crgame_cost::Clock::now() + kPatience)) {
    game.Kill();
    run.failure = "the program did not end";
    return run;
  }
  rusage usage{};
  const int status = game.Reap(&usage);
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_kib = usage.ru_maxrss;
  if (!started) {
    run.failure = "the start command was never answered";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = "ended with wait status " + std::to_string(status);
  } else {
    run.ok = true;
  }
  run.outcome = InChild([&] { return SuiteOutcome(suite); }).value_or("unknown: the child failed");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = CRGAME_PATH;
  std::string parent = PARENT_STANDIN;
  int runs = 2;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--parent" && i + 1 < argc) {
      parent = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--program PATH] [--parent PATH] [--runs N] [--only TEXT]\n", argv[0]);
      return 2;
    }
  }
  std::printf("| own suite replaced by | processor time | largest resident set | the suite |\n|---|---|---|---|\n");
  for (const Shape& shape : Shapes()) {
    if (!only.empty() && std::string(shape.name).find(only) == std::string::npos) continue;
    std::optional<Run> best;
    std::string failure;
    for (int i = 0; i < runs; ++i) {
      Run run = RunOnce(program, parent, shape);
      if (!run.ok) {
        failure = run.failure;
        continue;
      }
      if (!best) {
        best = run;
      } else {
        best->cpu_seconds = std::min(best->cpu_seconds, run.cpu_seconds);
        best->peak_kib = std::min(best->peak_kib, run.peak_kib);
        best->starter_peak_kib = std::max(best->starter_peak_kib, run.starter_peak_kib);
      }
    }
    if (!best) {
      std::printf("| %s | %s | | |\n", shape.name, failure.c_str());
    } else {
      // Not above this tool's own peak: the figure may be the tool's.
      const bool own = best->peak_kib > best->starter_peak_kib;
      std::printf("| %s | %.2f s | %s%.0f MiB | %s |\n", shape.name, best->cpu_seconds, own ? "" : "at most ",
                  static_cast<double>(own ? best->peak_kib : best->starter_peak_kib) / 1024, best->outcome.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
