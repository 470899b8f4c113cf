// client-peers-bench: what the client's peers cost it, measured from outside
// the real OrbionMac. Each run starts a client of its own (own home, socket
// folder, web API and QoS servers on 127.0.0.1), plays its UI and plug-in
// side, sends one stream (all at once, or a frame at a time at a pace) or
// starts one web call, and prints a table row: the client's processor time
// (with the goal for what the peer sent and how long it took) and peak
// memory from /proc, the bytes it wrote to its log and to stderr, and the
// time until it was through. Rows of ordinary peers (a UI asking and
// waiting for each answer, two requests close together, the user's own ask
// after a failed read) print how long the peer waited for its answers, the
// round trips beside a raw ping-pong of the same frames in the same run.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "peer_streams.h"
#include "test_support/http_test_server.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"

namespace {

using orbionmac_bench::RunFigures;
using orbionmac_bench::Side;
using test_support::HttpReply;
using test_support::HttpTestServer;

constexpr char kHelp[] = R"(usage: client-peers-bench [options]

Runs the real client against streams from its UI and plug-in peers (all
at once, or a frame at a time at a pace), against a log writer that stalls
and against misbehaving web answers, one client per run, and prints a
Markdown table: the client's processor time (user and system, its
waited-for children's included, /proc/<pid>/stat) and the goal for the
run (1 s per 16 MiB the peers sent or 2% of a core over the run's time,
whichever is more), its peak resident memory (VmHWM) and its growth over
the resident memory before the run, the bytes it wrote to its log and to
stderr, and the time from the first byte until it was through (or the
deadline). Then the ordinary peers: how long each waited for its answers.

options:
  --client PATH     the OrbionMac program (default: this build's)
  --before PATH     another OrbionMac program run before --client in each
                    row, each row then printed for both ("before", "after")
  --round-trips N   how many answers the request-answer UI waits for
                    (default 2000)
  --mib N           size of each refused stream in MiB (default 16)
  --valid-mib N     size of each stream of valid requests (default 1)
  --paced-s N       how long each paced stream sends (default 10)
  --stall-s N       how long the log writer takes nothing (default 15)
  --deadline-s N    the longest one run may take (default 300)
  --only TEXT       only the runs whose name holds TEXT
  --ordinary        only the ordinary peers
  --keep DIR        keep each run's client log as DIR/<run number>.log
                    (<run number>-before.log and -after.log with --before) and
                    the reader's private key (made for this run of the
                    benchmark) as DIR/key: tools/logdecode reads them
  --services KIND   what the web API and the QoS collector of the streams
                    are: "placeholders" (the deployment's hosts, names that
                    do not resolve; the default), "refusing" (a port on
                    127.0.0.1 that refuses connections) or "silent" (a web
                    API that never answers; QoS refused); a run whose
                    name says "web API refusing" keeps that
  --help            this text
)";

// An ordinary peer: what it waited for, as a table's cells.
struct OrdinaryRun {
  std::string name;
  std::function<std::string(orbionmac_bench::PeeredClient&)> body;
  std::string services;  // as Run's
};

struct Run {
  std::string name;
  // Runs it against a started client.
  std::function<RunFigures(orbionmac_bench::PeeredClient&)> body;
  // The answer of the web API and the QoS collector. Without one, the
  // services are those of --services (or `services`).
  std::function<HttpReply(const test_support::HttpRequestRecord&)> web;
  // Instead of --services, when not empty.
  std::string services;
};

std::string Mib(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Bytes(uint64_t value) {
  char text[32];
  if (value >= 10u * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(value) / 1e6);
  } else if (value >= 10u * 1024) {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(value) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(value));
  }
  return text;
}

// What the goal allows for the run: 1 s per 16 MiB sent or 2% of a core
// over its time, whichever is more.
double CpuGoal(const RunFigures& f) {
  return std::max(static_cast<double>(f.sent_bytes) / static_cast<double>(16u << 20), 0.02 * f.seconds);
}

std::string Us(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 10000 ? "%.0f ms" : "%.1f us", value >= 10000 ? value / 1000 : value);
  return text;
}

std::string Waits(const orbionmac_bench::AnswerTimes& t) {
  if (t.answered == 0) return "no answer";
  std::string text = "median " + Us(t.median_us) + ", mean " + Us(t.mean_us) + ", slowest " + Us(t.slowest_us) +
                     " (" + std::to_string(t.answered) + ")";
  return text + (t.finished ? "" : ", not all answered");
}

void PrintRow(const std::string& name, const RunFigures& f) {
  char cpu[48];
  char seconds[32];
  std::snprintf(cpu, sizeof cpu, "%.2f (%.2f)", f.cpu_seconds, CpuGoal(f));
  std::snprintf(seconds, sizeof seconds, "%s%.1f", f.finished ? "" : "> ", f.seconds);
  std::cout << "| " << name << " | " << cpu << " | " << Mib(f.peak_mib) << " (+" << Mib(f.growth_mib) << ") | "
            << Bytes(f.log_bytes) << " | " << Bytes(f.stderr_bytes) << " | " << seconds << " |"
            << (f.note.empty() ? "" : " " + f.note) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string client = ORBIONMAC_PATH;
  std::string before;
  std::size_t round_trips = 2000;
  bool ordinary_only = false;
  std::size_t mib = 16;
  std::size_t valid_mib = 1;
  int deadline_s = 300;
  int paced_s = 10;
  int stall_s = 15;
  std::string only;
  std::string services = "placeholders";
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "client-peers-bench: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--client") {
      client = value();
    } else if (arg == "--ordinary") {
      ordinary_only = true;
    } else if (arg == "--before") {
      before = value();
    } else if (arg == "--round-trips") {
      round_trips = std::stoul(value());
    } else if (arg == "--mib") {
      mib = std::stoul(value());
    } else if (arg == "--valid-mib") {
      valid_mib = std::stoul(value());
    } else if (arg == "--paced-s") {
      paced_s = std::stoi(value());
    } else if (arg == "--stall-s") {
      stall_s = std::stoi(value());
    } else if (arg == "--deadline-s") {
      deadline_s = std::stoi(value());
    } else if (arg == "--only") {
      only = value();
    } else if (arg == "--keep") {
      keep = value();
    } else if (arg == "--services") {
      services = value();
      if (services != "placeholders" && services != "refusing" && services != "silent") {
        std::cerr << "client-peers-bench: --services placeholders|refusing|silent\n";
        return 2;
      }
    } else {
      std::cerr << "client-peers-bench: bad option " << arg << "\n(see --help)\n";
      return 2;
    }
  }
  const std::size_t bytes = mib << 20;
  const std::size_t valid_bytes = valid_mib << 20;
  const std::chrono::milliseconds deadline = std::chrono::seconds(deadline_s);

  auto stream = [&](orbionmac_bench::Stream s, std::string services = {}) {
    const char* side = s.side == Side::kUi ? "UI" : "plug-in";
    std::string name = std::string(side) + ": " + s.name + " (" + Bytes(s.bytes.size()) + ")";
    if (!services.empty()) name += ", web API " + services;
    return Run{name, [s = std::move(s), deadline](orbionmac_bench::PeeredClient& c) { return c.RunStream(s, deadline); },
               nullptr, services};
  };
  const std::chrono::milliseconds paced_for = std::chrono::seconds(paced_s);
  auto paced = [&](orbionmac_bench::Stream s, std::chrono::microseconds pace, std::string services = {}) {
    return stream(orbionmac_bench::Paced(std::move(s), pace, paced_for), std::move(services));
  };
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  auto answer = [&](std::string name, std::function<HttpReply(const test_support::HttpRequestRecord&)> reply) {
    return Run{"web: " + name,
               [deadline](orbionmac_bench::PeeredClient& c) { return c.RunSettingsRead(deadline); }, std::move(reply), {}};
  };
  std::vector<Run> runs = {
      stream(orbionmac_bench::UnknownCommands(Side::kUi, bytes)),
      stream(orbionmac_bench::FramesThatDoNotParse(Side::kUi, bytes)),
      stream(orbionmac_bench::InvalidUtf8Strings(Side::kUi, bytes)),
      stream(orbionmac_bench::UnknownCommands(Side::kPlugin, bytes)),
      stream(orbionmac_bench::FramesThatDoNotParse(Side::kPlugin, bytes)),
      stream(orbionmac_bench::InvalidUtf8Strings(Side::kPlugin, bytes)),
      stream(orbionmac_bench::GameInfoRequests(valid_bytes)),
      stream(orbionmac_bench::TicketInits(valid_bytes)),
      stream(orbionmac_bench::AddMoreTimeRequests(valid_bytes)),
      stream(orbionmac_bench::UploadLogRequests(valid_bytes)),
      // Each a store of its own on the web profile service.
      stream(orbionmac_bench::SettingsStores(bytes)),
      // Ids of any length: each waiting upload held its own.
      stream(orbionmac_bench::UploadLogRequestsWithLongIds(12, 7u << 20)),
      // Each notice that found no read in flight started three.
      stream(orbionmac_bench::TicketInits(valid_bytes), "refusing"),
      // Frames one at a time: a read and a hand-over each.
      // As fast as one write at a time goes: as many frames as the
      // valid streams' size holds.
      paced(orbionmac_bench::UnknownCommands(Side::kUi, valid_bytes), microseconds(1)),
      paced(orbionmac_bench::UnknownCommands(Side::kUi, valid_bytes), microseconds(10)),
      // The same with room for many writes: reads of whole chunks, each
      // write still a buffer of its own.
      stream(orbionmac_bench::WithSendBuffer(
          orbionmac_bench::Paced(orbionmac_bench::UnknownCommands(Side::kUi, valid_bytes), microseconds(1), paced_for),
          32 << 20)),
      paced(orbionmac_bench::UnknownCommands(Side::kUi, bytes), microseconds(100)),
      paced(orbionmac_bench::UnknownCommands(Side::kUi, bytes), milliseconds(1)),
      paced(orbionmac_bench::UnknownCommands(Side::kUi, bytes), milliseconds(10)),
      paced(orbionmac_bench::FramesThatDoNotParse(Side::kPlugin, bytes), milliseconds(1)),
      paced(orbionmac_bench::InvalidUtf8Strings(Side::kPlugin, bytes), milliseconds(1)),
      paced(orbionmac_bench::GameInfoRequests(valid_bytes), milliseconds(10)),
      // Dear requests repeated, each just after the one before: web calls,
      // log packages.
      paced(orbionmac_bench::TicketInits(valid_bytes), milliseconds(100)),
      paced(orbionmac_bench::TicketInits(valid_bytes), milliseconds(100), "refusing"),
      paced(orbionmac_bench::AddMoreTimeRequests(valid_bytes), milliseconds(100), "refusing"),
      paced(orbionmac_bench::SettingsStores(valid_bytes), milliseconds(100), "refusing"),
      paced(orbionmac_bench::UploadLogRequests(valid_bytes), milliseconds(1000)),
      // Connections that close at once, each one's lines (and what its end
      // tells the UI) written by the client.
      Run{"plug-in side: 2,000 connections that close at once",
          [deadline](orbionmac_bench::PeeredClient& c) { return c.RunConnections(2000, microseconds(0), deadline); },
          nullptr, {}},
      Run{"plug-in side: a connection that closes at once, one a second for " + std::to_string(paced_s) + " s",
          [paced_s, deadline](orbionmac_bench::PeeredClient& c) {
            return c.RunConnections(static_cast<std::size_t>(paced_s), std::chrono::seconds(1), deadline);
          },
          nullptr, {}},
      Run{"log writer stalled " + std::to_string(stall_s) + " s, UI sending requests, plug-in side notices",
          [stall_s, deadline](orbionmac_bench::PeeredClient& c) {
            return c.RunStalledLog(std::chrono::seconds(stall_s), deadline);
          },
          nullptr, {}},
      // Every web call of a settings read (and every QoS post) answered so.
      answer("a 16 MiB JSON body", [](const auto&) { return HttpReply::HugeJson(16u << 20); }),
      answer("a body without end", [](const auto&) { return HttpReply::Endless(200); }),
      answer("a trickle, 2 bytes a second", [](const auto&) {
        return HttpReply::Endless(200).Paced(1, std::chrono::milliseconds(500));
      }),
      answer("an error with a body without end", [](const auto&) { return HttpReply::Endless(500); }),
      answer("a redirect to itself", [](const test_support::HttpRequestRecord& request) {
        return HttpReply::Redirect(307, request.target);
      }),
  };

  const std::vector<OrdinaryRun> ordinary = {
      {"UI: asks for the game information and waits for each answer, " + std::to_string(round_trips) + " times",
       [round_trips, deadline](orbionmac_bench::PeeredClient& c) {
         const auto [client, raw] = c.RoundTripsBesideARawPingPong(round_trips, deadline);
         char ratio[48];
         std::snprintf(ratio, sizeof ratio, "%.2fx / %.2fx", client.median_us / raw.median_us,
                       client.seconds / raw.seconds);
         return Waits(client) + " | " + Waits(raw) + " | " + ratio;
       },
       {}},
      {"UI: two game-info requests 1 ms apart: the second's answer (20 pairs)",
       [deadline](orbionmac_bench::PeeredClient& c) {
         return Waits(c.SecondOfTwoRequests(std::chrono::milliseconds(1), 20, deadline)) + " | | ";
       },
       {}},
      {"UI: the user asks for a game's settings 0.2 s after a read of them failed (5 times)",
       [deadline](orbionmac_bench::PeeredClient& c) {
         return Waits(c.SettingsAskAfterAFailedRead(std::chrono::milliseconds(200), 5, deadline)) + " | | ";
       },
       "refusing"},
  };

  if (!keep.empty()) {
    // The clients encipher their logs for a key of this run's own.
    const test_support::LogKeyPair key = test_support::MakeLogKeyPair();
    setenv("ORBION_LOG_PUBLIC_KEY", key.public_hex.c_str(), 1);
    mkdir(keep.c_str(), 0700);
    test_support::WriteFile(keep + "/key", key.private_hex + "\n");
  }
  // Each row against each program: the one before, then this one.
  std::vector<std::pair<std::string, std::string>> programs;
  if (!before.empty()) programs.emplace_back("before", before);
  programs.emplace_back(before.empty() ? "" : "after", client);
  auto label = [](const std::string& name, const std::string& which) {
    return which.empty() ? name : name + " [" + which + "]";
  };
  // Runs `body` against a client of its own, with the services `kind` says
  // (or answered by `reply`).
  auto with_client = [&](const std::string& program, const std::string& services_kind,
                         const std::function<HttpReply(const test_support::HttpRequestRecord&)>& reply,
                         const std::function<void(orbionmac_bench::PeeredClient&)>& body) {
    test_support::TempDir home("peers-home");
    test_support::TempDir sockets("peers-sock");
    test_support::TempDir out("peers-out");
    orbionmac_bench::RefusingPort refusing;
    const std::string& kind = services_kind.empty() ? services : services_kind;
    std::unique_ptr<HttpTestServer> web;
    if (reply) {
      web = std::make_unique<HttpTestServer>();
      web->SetDefaultHandler(reply);
    } else if (kind == "silent") {
      web = std::make_unique<HttpTestServer>();
      web->SetDefaultHandler([](const auto&) { return HttpReply::HoldOpen(); });
    }
    orbionmac_bench::ClientSettings settings;
    settings.program = program;
    settings.home = home.path();
    settings.socket_dir = sockets.path();
    if (reply) {
      settings.webapi_root = web->BaseUrl();
      settings.qos_endpoint = web->HostPort();
    } else if (kind == "silent") {
      settings.webapi_root = web->BaseUrl();
      settings.qos_endpoint = refusing.HostPort();
    } else if (kind == "refusing") {
      settings.webapi_root = "http://" + refusing.HostPort();
      settings.qos_endpoint = refusing.HostPort();
    }
    settings.out_dir = out.path();
    orbionmac_bench::PeeredClient peers(settings);
    body(peers);
  };

  int number = 0;
  if (!ordinary_only) std::cout << "| run | CPU s (goal) | VmHWM MiB (growth) | log | stderr | time s |\n|---|---|---|---|---|---|"
            << std::endl;
  for (const Run& run : runs) {
    ++number;
    if (ordinary_only || (!only.empty() && run.name.find(only) == std::string::npos)) continue;
    for (const auto& [which, program] : programs) {
      const std::string name = label(run.name, which);
      try {
        with_client(program, run.services, run.web, [&](orbionmac_bench::PeeredClient& peers) {
          const RunFigures figures = run.body(peers);
          PrintRow(name, figures);
          if (!keep.empty()) {
            test_support::WriteFile(keep + "/" + std::to_string(number) + (which.empty() ? "" : "-" + which) + ".log",
                                    test_support::ReadFile(peers.LogFile()));
          }
        });
      } catch (const std::exception& e) {
        std::cout << "| " << name << " | failed: " << e.what() << " |||||" << std::endl;
      }
    }
  }

  std::cout << "\n| ordinary peer | its waits for the answers | raw ping-pong | ratio (median / all) |\n"
               "|---|---|---|---|"
            << std::endl;
  for (const OrdinaryRun& run : ordinary) {
    if (!only.empty() && run.name.find(only) == std::string::npos) continue;
    for (const auto& [which, program] : programs) {
      const std::string name = label(run.name, which);
      try {
        with_client(program, run.services, nullptr, [&](orbionmac_bench::PeeredClient& peers) {
          std::cout << "| " << name << " | " << run.body(peers) << " |" << std::endl;
        });
      } catch (const std::exception& e) {
        std::cout << "| " << name << " | failed: " << e.what() << " |||" << std::endl;
      }
    }
  }
  return 0;
}
