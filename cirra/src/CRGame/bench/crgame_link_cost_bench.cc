// What a peer's byte stream costs the cloud-gaming programs, measured from
// outside their processes (link_cost.h): for each stream of the family
// (peer_streams.h), the reading program's processor time beside what the
// goal allows (1 s for 16 MiB or 2% of a core over the time it was sent,
// whichever is more), its peak resident memory before the stream and at
// its end, and the bytes it wrote to its log, standard error and standard
// output, from the stream's start to its end. One program at a time, on
// Qt's offscreen platform, with the SDK and streaming-library stand-ins.
//
//   crgame_link_cost_bench [--program PATH] [--plugin-program PATH] [--mib N]
//                          [--only KEY,KEY...] [--patience SECONDS]
//                          [--memory-cap-mib N] [--list]
//                          [--before PATH] [--before-plugin-program PATH]
//   crgame_link_cost_bench --answers [--plugin-program PATH]
//                          [--before-plugin-program PATH] [--rounds N] [--only KEY,KEY...]
//
// --program and --plugin-program measure other builds of the programs
// (the figures "before" a change come from the programs built before it;
// the plug-in program's from its bundle, with its libraries and
// plug-ins). --before and --before-plugin-program measure such builds
// beside these in the same run, each row before and then after. A row of an
// ordinary parent also tells how long its timed commands waited for their
// answers. --answers times what an ordinary client of the plug-in program
// waits for (peer_streams.h's answer rows) instead, each row `rounds`
// times, in turn with the program of --before-plugin-program when given,
// side by side, with the times the program held the client when it told
// them ("[held N]"), and each row's median and largest answer.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CRConfiguration.h"
#include "bench_support.h"
#include "link_cost.h"
#include "peer_streams.h"
#include "test_support/temp_dir.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string Mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(kib) / 1024);
  return text;
}

std::string Logged(std::uint64_t bytes) {
  char text[32];
  if (bytes < (1u << 20)) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  }
  return text;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 0.1 ? "%.1f ms" : "%.2f s", seconds < 0.1 ? seconds * 1000 : seconds);
  return text;
}

// The median and the largest of `seconds` ("-" for none).
std::string Median(std::vector<double> seconds) {
  if (seconds.empty()) return "-";
  std::sort(seconds.begin(), seconds.end());
  const std::size_t half = seconds.size() / 2;
  return Seconds(seconds.size() % 2 == 1 ? seconds[half] : (seconds[half - 1] + seconds[half]) / 2);
}

std::string Max(const std::vector<double>& seconds) {
  return seconds.empty() ? "-" : Seconds(*std::max_element(seconds.begin(), seconds.end()));
}

// The answer rows, each `rounds` times with each program in turn.
int MeasureAnswers(const crgame_cost::RunOptions& options, const std::string& before, int rounds,
                   const std::vector<std::string>& keys) {
  struct Side {
    std::string name;
    crgame_cost::RunOptions options;
  };
  std::vector<Side> sides;
  if (!before.empty()) {
    sides.push_back({"before", options});
    sides.back().options.plugin_program = before;
    sides.back().options.folder = options.folder + "/before";
  }
  sides.push_back({"after", options});
  sides.back().options.folder = options.folder + "/after";
  for (const Side& side : sides) {
    ::mkdir(side.options.folder.c_str(), 0700);
    std::cout << side.name << ": " << side.options.plugin_program << "\n";
  }
  std::cout << "load average: " << crgame_bench::LoadAverage() << "\n\n| what the client does |";
  for (const Side& side : sides) std::cout << " " << side.name << ": answered (the program ended) |";
  std::cout << "\n|---|" << (sides.size() > 1 ? "---|---|" : "---|") << "\n";
  for (const std::string& key : keys) {
    const std::optional<crgame_cost::AnswerRow> row = crgame_cost::MakeAnswerRow(key);
    if (!row) {
      std::cerr << "no answer row " << key << " (see --list)\n";
      return 2;
    }
    std::vector<std::string> cells(sides.size());
    std::vector<std::vector<double>> answered(sides.size()), ended(sides.size());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < sides.size(); ++i) {
        const crgame_cost::Answer answer = crgame_cost::MeasureAnswer(sides[i].options, *row);
        std::string cell = answer.failure.empty() ? Seconds(answer.seconds) : answer.failure;
        if (answer.failure.empty()) answered[i].push_back(answer.seconds);
        if (answer.ended_seconds >= 0) {
          cell += " (" + Seconds(answer.ended_seconds) + ")";
          ended[i].push_back(answer.ended_seconds);
        }
        // A program that told its holds: each time it held the client.
        if (answer.held > 0) cell += " [held " + std::to_string(answer.held) + "]";
        cells[i] += (round > 0 ? ", " : "") + cell;
      }
    }
    std::cout << "| " << row->title << " |";
    for (std::size_t i = 0; i < sides.size(); ++i) {
      std::cout << " " << cells[i] << "; median " << Median(answered[i]) << ", max " << Max(answered[i]) << " ("
                << Median(ended[i]) << ", " << Max(ended[i]) << ") |";
    }
    std::cout << std::endl;
  }
  std::cout << "load average: " << crgame_bench::LoadAverage() << "\n";
  return 0;
}

// The seconds a timed command waited for its answer, in milliseconds.
std::string Answers(const std::vector<double>& seconds) {
  if (seconds.empty()) return "";
  std::string text;
  for (double answer : seconds) {
    char one[32];
    if (answer < 0) {
      std::snprintf(one, sizeof one, "none");
    } else {
      std::snprintf(one, sizeof one, answer < 0.01 ? "%.2f" : "%.0f", answer * 1000);
    }
    text += (text.empty() ? "" : ", ") + std::string(one);
  }
  return text + " ms";
}

std::string Sent(const crgame_cost::Cost& cost, const crgame_cost::Stream& stream) {
  char sent[64];
  if (stream.pace.count() > 0) {
    std::snprintf(sent, sizeof sent, "%.0f KiB in %.1f s", static_cast<double>(cost.sent_bytes) / 1024,
                  cost.send_seconds);
  } else {
    std::snprintf(sent, sizeof sent, "%.1f MiB", static_cast<double>(cost.sent_bytes) / (1 << 20));
  }
  return sent;
}

// CPU (goal), peak memory, log and the answers, separated by `between`.
std::string Figures(const crgame_cost::Cost& cost, const std::string& between) {
  if (!cost.failure.empty()) return "not measured: " + cost.failure;
  char cpu[64];
  std::snprintf(cpu, sizeof cpu, "%.2f s (%.2f)", cost.cpu_seconds,
                crgame_cost::GoalCpuSeconds(cost.sent_bytes, cost.send_seconds));
  return cpu + (cost.cut.empty() ? "" : " (" + cost.cut + ")") + between + Mib(cost.peak_before_kib) + " -> " +
         Mib(cost.peak_kib) + " MiB" + between + Logged(cost.logged_bytes) + between + Answers(cost.answer_seconds);
}

void StoreSignIn(bool signed_in) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  configuration.setUserId(signed_in ? std::optional<std::string>("u-59") : std::nullopt);
  configuration.setOpenId(signed_in ? std::optional<std::string>("open-59") : std::nullopt);
  configuration.setCirraToken(signed_in ? std::optional<std::string>("token-59") : std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  crgame_cost::RunOptions options;
  options.program = CRGAME_PATH;
  options.plugin_program = CIRRA4ORBION_PATH;
  options.child = CRGAME_COST_CHILD;
  std::size_t mib = 16;
  std::vector<std::string> keys;
  bool answers = false;
  int rounds = 3;
  crgame_cost::RunOptions before;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--program" && has_value) {
      options.program = argv[++i];
    } else if (arg == "--plugin-program" && has_value) {
      options.plugin_program = argv[++i];
    } else if (arg == "--mib" && has_value) {
      mib = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--only" && has_value) {
      keys = Split(argv[++i]);
    } else if (arg == "--patience" && has_value) {
      options.patience = std::chrono::seconds(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--memory-cap-mib" && has_value) {
      options.memory_cap_kib = std::strtol(argv[++i], nullptr, 10) << 10;
    } else if (arg == "--answers") {
      answers = true;
    } else if (arg == "--before" && has_value) {
      before.program = argv[++i];
    } else if (arg == "--before-plugin-program" && has_value) {
      before.plugin_program = argv[++i];
    } else if (arg == "--rounds" && has_value) {
      rounds = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
    } else if (arg == "--list") {
      for (const std::string& key : crgame_cost::StreamKeys()) {
        std::cout << key << "\t" << crgame_cost::MakeStream(key, 16u << 20)->title << "\n";
      }
      for (const std::string& key : crgame_cost::AnswerKeys()) {
        std::cout << key << "\t(--answers) " << crgame_cost::MakeAnswerRow(key)->title << "\n";
      }
      return 0;
    } else {
      std::cerr << "usage: crgame_link_cost_bench [--program PATH] [--plugin-program PATH] [--mib N] "
                   "[--only KEY,KEY...] [--patience SECONDS] [--memory-cap-mib N] [--list] [--before PATH] "
                   "[--before-plugin-program PATH]\n"
                   "       crgame_link_cost_bench --answers [--plugin-program PATH] [--before-plugin-program PATH] "
                   "[--rounds N] [--only KEY,KEY...]\n";
      return 2;
    }
  }

  // A home, a link registry and a log folder of this run alone.
  test_support::TempDir dir("crgame-link-cost");
  setenv("HOME", dir.path().c_str(), 1);
  std::filesystem::create_directories(dir.File("Library/Caches/com.brinmoor.orbion.mac.Orbion.Client"));
  ::mkdir(dir.File("run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
  ::mkdir(dir.File("sockets").c_str(), 0700);
  setenv("ORBION_SOCKET_DIR", dir.File("sockets").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("CIRRASDK_SCENARIO");
  unsetenv("CIRRASDK_JOURNAL");
  unsetenv("CIRRASDK_STATUS_INBOX");
  unsetenv("STREAMCORE_SCENARIO");
  unsetenv("STREAMCORE_JOURNAL");
  options.folder = dir.path();
  // The programs before, measured as these (their own copies of the
  // plug-in bundle).
  if (!before.plugin_program.empty() && before.program.empty()) before.program = options.program;
  if (!before.program.empty()) {
    if (before.plugin_program.empty()) before.plugin_program = options.plugin_program;
    before.child = options.child;
    before.patience = options.patience;
    before.memory_cap_kib = options.memory_cap_kib;
    before.folder = dir.File("before");
    ::mkdir(before.folder.c_str(), 0700);
  }
  // A returning player: no first launch's guide and tips.
  CRConfiguration::sharedInstance().setShowGameGuide(false);
  CRConfiguration::sharedInstance().setFirstLaunchGame(false);
  if (keys.empty()) keys = answers ? crgame_cost::AnswerKeys() : crgame_cost::StreamKeys();
  if (answers) return MeasureAnswers(options, before.plugin_program, rounds, keys);

  std::cout << "program: " << options.program << "\nload average: " << crgame_bench::LoadAverage() << "\n";
  if (!before.program.empty()) std::cout << "before: " << before.program << "\n";
  std::cout << "\n| stream sent by the peer | sent | "
            << (before.program.empty() ? "" : "before: CPU (goal), peak memory, log, answers | after: ")
            << "CPU (goal) | peak memory | written to stderr and the log | answers |\n"
            << (before.program.empty() ? "|---|---|---|---|---|---|\n" : "|---|---|---|---|---|---|---|\n");
  for (const std::string& key : keys) {
    std::optional<crgame_cost::Stream> stream = crgame_cost::MakeStream(key, mib << 20);
    if (!stream) {
      std::cerr << "no stream " << key << " (see --list)\n";
      return 2;
    }
    StoreSignIn(stream->signed_in);
    std::optional<crgame_cost::Cost> earlier;
    if (!before.program.empty()) {
      earlier = crgame_cost::MeasureStream(before, stream->reader, stream->pieces, stream->pace, stream->timed,
                                           stream->lingering, stream->connections);
    }
    const crgame_cost::Cost cost = crgame_cost::MeasureStream(options, stream->reader, stream->pieces, stream->pace,
                                                              stream->timed, stream->lingering, stream->connections);
    std::cout << "| " << stream->title << " | " << Sent(cost, *stream)
              << " | ";
    if (earlier) std::cout << Figures(*earlier, ", ") << " | ";
    std::cout << Figures(cost, " | ") << " |" << std::endl;
  }
  return 0;
}
