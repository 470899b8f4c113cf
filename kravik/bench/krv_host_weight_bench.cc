// The reporter's weight in the three programs (run by hand, never by the
// tests): each program started with the reporter on and off
// (ORBION_CRASH_REPORTER), from one or more build folders, interleaved in
// rounds so that a busy machine weighs on every variant alike. Per program,
// variant and switch: the start time to the program's first notice, the
// idle resident memory and thread count (medians), and the file syncs made
// before the notice (strace, median). Run with --help for the options.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_weight/host_run.h"
#include "test_support/json_line_process.h"

namespace {

using host_weight::Program;

// The defaults named in this text are set in Options, so a change there needs one here too.
constexpr char kHelp[] = R"(usage: krv_host_weight_bench [options]

Starts OrbionMac (to its inited notice on a listening UI socket),
Cirra4Orbion (to its ready notice on the plug-in socket) and CRGame (to its
hello on the command link) with the crash reporter on and off, and prints
per program, variant and switch the medians of: the start time; the CPU
time the program had used by its notice, all its threads' and its main
thread's (steadier than the start time on a busy machine); the idle
resident memory (and its anonymous and file-backed parts) and thread
count; the fsync-family calls made before the notice (under strace).
Each start gets a fresh $HOME; the report service's stand-in answers the
reporter's uploads (over TLS, with its own CA).

options:
  --variant NAME=BUILD   a build folder to measure (repeatable; default:
                         this build, named "this")
  --rounds N             starts per cell (default 5)
  --settle-ms N          idle time after the notice before the sample
                         (default 8000: the start's delayed work is over)
  --work DIR             where the runs' $HOME folders go (default: the
                         system's temporary folder); its file system
                         decides what an fsync costs
  --programs LIST        comma-separated, of client, plugin, game
                         (default all three)
  --warm-home            each program, variant and switch keeps one $HOME
                         for all its starts, after one start that is not
                         measured: the usual start, which finds what the
                         earlier ones stored (default: a fresh $HOME for
                         every start, a program's first start)
  --no-service           no report service: the reporter's uploads fail at
                         once (default: the stand-in over TLS)
  --no-strace            skip the fsync count
  --help                 this text
)";

// One build to measure: the name labels its rows in the table, and the folder is what
// ExecutableInBuild builds its paths on.
struct Variant {
  std::string name;
  std::string build;
};

// The initial values are the defaults; main overwrites them from the command line. An empty work
// folder leaves TMPDIR as it is.
struct Options {
  std::vector<Variant> variants;
  int rounds = 5;
  int settle_ms = 8000;
  std::string work;
  std::vector<Program> programs{Program::kClient, Program::kPlugin, Program::kGame};
  bool strace = true;
  bool warm_home = false;
  bool service = true;
};

// One row of the table: a program from one build with the reporter on or off, and the results of
// its good runs.
struct Cell {
  Program program;
  // Points into options.variants, which must not grow or move once the cells are made.
  const Variant* variant;
  bool reporter_on;
  // Untraced and traced runs are kept apart because strace slows a start: the times and memory
  // come from `plain`, the sync count alone from `traced`.
  std::vector<host_weight::RunResult> plain;
  std::vector<host_weight::RunResult> traced;
  // Counts failed runs of both kinds, so one round can add two.
  int failures = 0;
  std::string home;  // with --warm-home
};

template <class T>
double Median(std::vector<T> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? static_cast<double>(values[mid])
                           : (static_cast<double>(values[mid - 1]) + static_cast<double>(values[mid])) / 2;
}

template <class Field>
std::vector<double> Column(const std::vector<host_weight::RunResult>& runs, Field field) {
  std::vector<double> out;
  for (const auto& run : runs) out.push_back(static_cast<double>(field(run)));
  return out;
}

// The averages over 1, 5 and 15 minutes, kept as text because they are only printed.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Returns the exit status, so that main can report and leave in one statement. It serves failed
// preparations as well as wrong options.
int Usage(const std::string& problem) {
  std::cerr << "krv_host_weight_bench: " << problem << "\n(see --help)\n";
  return 2;
}

// An empty name is unknown too, so a list such as "client,,game" is refused.
std::optional<Program> ProgramNamed(const std::string& name) {
  if (name == "client") return Program::kClient;
  if (name == "plugin") return Program::kPlugin;
  if (name == "game") return Program::kGame;
  return std::nullopt;
}

void PrintTable(const std::vector<Cell>& cells, bool strace) {
  // The column widths here and in the row format below must stay the same, or the headings drift
  // off their figures.
  std::printf("\n%-13s %-10s %-4s %9s %15s %8s %8s %9s %9s %9s %8s %7s %5s\n", "program", "variant", "rep", "start ms",
              "(min-max)", "CPU ms", "main ms", "RSS MiB", "anon MiB", "file MiB", "threads", "fsyncs", "fail");
  for (const Cell& cell : cells) {
    auto start = Column(cell.plain, [](const auto& r) { return r.start_ms; });
    // On an empty range min_element returns the end, which must not be read; hence the test first.
    double low = start.empty() ? 0 : *std::min_element(start.begin(), start.end());
    double high = start.empty() ? 0 : *std::max_element(start.begin(), start.end());
    char range[32];
    std::snprintf(range, sizeof range, "(%.1f-%.1f)", low, high);
    // Text rather than a number, so that a table made without strace shows a dash and not a count
    // of 0.
    char fsyncs[16] = "-";
    if (strace) std::snprintf(fsyncs, sizeof fsyncs, "%.0f", Median(Column(cell.traced, [](const auto& r) { return r.fsyncs; })));
    // The samples are in KiB: a median of 51200 prints as 50.00 MiB.
    std::printf("%-13s %-10s %-4s %9.1f %15s %8.1f %8.1f %9.2f %9.2f %9.2f %8.0f %7s %5d\n",
                host_weight::ProgramName(cell.program), cell.variant->name.c_str(), cell.reporter_on ? "on" : "off",
                Median(start), range, Median(Column(cell.plain, [](const auto& r) { return r.cpu_ms; })),
                Median(Column(cell.plain, [](const auto& r) { return r.main_cpu_ms; })),
                Median(Column(cell.plain, [](const auto& r) { return r.rss_kib; })) / 1024.0,
                Median(Column(cell.plain, [](const auto& r) { return r.anon_kib; })) / 1024.0,
                Median(Column(cell.plain, [](const auto& r) { return r.file_kib; })) / 1024.0,
                Median(Column(cell.plain, [](const auto& r) { return r.threads; })), fsyncs, cell.failures);
  }
}

}  // namespace

// Reads the options, prepares the environment, the service and the command link, then runs the
// cells and prints the table. The order matters, since each program started inherits the variables
// set up to then. Failed runs do not change the exit status; they show in the table's last column.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not read it as an
    // option. False when the option was the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--variant") {
      if (!value(&v) || v.find('=') == std::string::npos) return Usage("--variant needs NAME=BUILD");
      // Splits at the first equals sign, so the folder may contain others: "new=/b/x=1" gives
      // "new" and "/b/x=1".
      options.variants.push_back({v.substr(0, v.find('=')), v.substr(v.find('=') + 1)});
    } else if (arg == "--rounds") {
      // atoi gives 0 for text without a leading number, so that is refused together with zero and
      // negative counts.
      if (!value(&v) || (options.rounds = std::atoi(v.c_str())) <= 0) return Usage("--rounds needs a number");
    } else if (arg == "--settle-ms") {
      // Zero is allowed here: the sample is then taken right after the notice.
      if (!value(&v) || (options.settle_ms = std::atoi(v.c_str())) < 0) return Usage("--settle-ms needs a number");
    } else if (arg == "--work") {
      if (!value(&options.work)) return Usage("--work needs a folder");
    } else if (arg == "--programs") {
      if (!value(&v)) return Usage("--programs needs a list");
      // The list replaces the default three, while repeated --variant options add up.
      options.programs.clear();
      size_t at = 0;
      // For "client,game" the comma is at 6, so the next name starts at 7 and runs to the end.
      // With <= a trailing comma still leads to one more, empty name, which is refused.
      while (at <= v.size()) {
        size_t comma = v.find(',', at);
        std::optional<Program> p = ProgramNamed(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (!p) return Usage("unknown program in " + v);
        options.programs.push_back(*p);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (arg == "--warm-home") {
      options.warm_home = true;
    } else if (arg == "--no-service") {
      options.service = false;
    } else if (arg == "--no-strace") {
      options.strace = false;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  // Added only after parsing, so this build is measured just when no variant was named.
  if (options.variants.empty()) options.variants.push_back({"this", KRV_BENCH_BUILD_DIR});
  // Checked once up front, so that a missing strace shows before the first start and not as a
  // failure in each round.
  if (options.strace && ::access("/usr/bin/strace", X_OK) != 0) return Usage("strace is not installed (or use --no-strace)");
  // Comes before the work folder is made; the programs started later inherit it as well.
  if (!options.work.empty()) ::setenv("TMPDIR", options.work.c_str(), 1);

  // The bench's own folder: the runs' homes, and the command link's
  // registry (XDG_RUNTIME_DIR), away from every other program's.
  test_support::TempDir work("krv-weight");
  ::setenv("XDG_RUNTIME_DIR", work.path().c_str(), 1);
  // Over TLS, as the real service: the reporter sends to the strategy's
  // HTTPS address. Without it, to a port nothing listens on.
  std::unique_ptr<test_support::JsonLineProcess> service;
  std::string crash_url = "https://127.0.0.1:9";
  if (options.service) {
    service = std::make_unique<test_support::JsonLineProcess>(std::vector<std::string>{REPORT_STANDIN, "--tls"});
    // Its "listening" line carries the address and the CA file the programs need, so no run may
    // start before it.
    std::optional<Json::Value> listening = service->WaitForLine(test_support::MemberIs("event", "listening"));
    if (!listening) return Usage("the report service stand-in did not start");
    crash_url = (*listening)["url"].asString();
    ::setenv("ORBION_CA_FILE", (*listening)["ca_file"].asCString(), 1);
  }
  // One parent serves all runs, each taking its own hello by spawn time. It is made after
  // XDG_RUNTIME_DIR is set, because its registry goes there.
  host_weight::GameParent parent;
  std::string error;
  if (!parent.Start(&error)) return Usage("the command link cannot be served: " + error);

  std::vector<Cell> cells;
  for (Program program : options.programs) {
    for (const Variant& variant : options.variants) {
      // With the defaults this makes 3 programs x 1 variant x 2 = 6 cells; a second variant
      // doubles that.
      for (bool on : {true, false}) cells.push_back(Cell{program, &variant, on, {}, {}, 0, {}});
    }
  }
  // Reads the cell's home when called, so --warm-home must have filled it by then. An empty one
  // makes RunOnce create a fresh home.
  auto setup_of = [&](const Cell& cell, bool traced) {
    host_weight::RunSetup setup;
    setup.program = cell.program;
    setup.executable = host_weight::ExecutableInBuild(cell.variant->build, cell.program);
    setup.reporter_on = cell.reporter_on;
    setup.traced = traced;
    setup.work_folder = work.path();
    setup.home = cell.home;
    setup.crash_url = crash_url;
    setup.settle = std::chrono::milliseconds(options.settle_ms);
    return setup;
  };
  if (options.warm_home) {
    for (size_t i = 0; i < cells.size(); ++i) {
      // The index gives every cell a home of its own, so no program finds what another variant or
      // switch stored.
      cells[i].home = work.File("home-" + std::to_string(i));
      host_weight::RunSetup warm_up = setup_of(cells[i], false);
      // The figures of this run are dropped, so there is no point in waiting for an idle sample.
      warm_up.settle = std::chrono::milliseconds(0);
      host_weight::RunResult result = host_weight::RunOnce(warm_up, parent);
      // A failed warm-up is only reported: the cell is still measured, and its failure count stays
      // 0.
      if (!result.ok) std::cerr << "warm-up: " << result.problem << "\n";
    }
  }
  // Taken after the warm-ups, so any load they caused shows in it.
  const std::string load_before = LoadAverage();
  std::cerr << "machine: " << ::sysconf(_SC_NPROCESSORS_ONLN) << " processors, load average " << load_before << "\n";
  // By default 5 rounds of 6 cells, each untraced and traced, make 60 starts. The 30 untraced ones
  // idle 8 s each, so a full run takes more than 4 minutes.
  for (int round = 0; round < options.rounds; ++round) {
    // Every other round runs the cells backwards: a machine getting busier
    // or quieter during the run weighs on both ends alike.
    std::vector<Cell*> order;
    // Pointers, so that results land in the cells themselves; they hold because `cells` no longer
    // grows.
    for (Cell& cell : cells) order.push_back(&cell);
    if (round % 2) std::reverse(order.begin(), order.end());
    for (Cell* cell : order) {
      // The two runs of a cell follow each other, so both meet much the same load.
      for (bool traced : {false, true}) {
        if (traced && !options.strace) continue;
        host_weight::RunResult result = host_weight::RunOnce(setup_of(*cell, traced), parent);
        // Progress goes to stderr, which leaves stdout with just the summary and the table.
        std::cerr << "round " << round + 1 << " " << host_weight::ProgramName(cell->program) << " "
                  << cell->variant->name << " " << (cell->reporter_on ? "on" : "off") << (traced ? " strace" : "")
                  << ": " << (result.ok ? std::to_string(result.start_ms) + " ms" : result.problem) << "\n";
        // A failed run adds no figures: with one untraced failure in 5 rounds, the medians come
        // from the other 4.
        if (!result.ok) {
          ++cell->failures;
          continue;
        }
        (traced ? cell->traced : cell->plain).push_back(result);
      }
    }
  }
  // Puts the conditions next to the figures, as load, file system and kind of home all bear on
  // them.
  std::printf("machine: %ld processors; load average before %s, after %s; work folder %s; %d rounds, idle sample "
              "%d ms after the notice; %s $HOME; report service: %s\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), load_before.c_str(), LoadAverage().c_str(), work.path().c_str(),
              options.rounds, options.settle_ms, options.warm_home ? "warm (kept)" : "fresh",
              options.service ? "stand-in over TLS" : "none");
  PrintTable(cells, options.strace);
  return 0;
}
