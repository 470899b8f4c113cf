// What a peer's byte stream costs the receiving end of the command link:
// the link's engine (its frame reader and decoder) reads a socket pair and
// hands each message to a host thread, which runs it as a program's main
// loop would; the peer writes the stream, then one last message. Timed
// from the first byte written to the last message run by the host, with
// the bytes sent, the time per MiB received (on the clock; of the
// processors, the link's own thread and the whole process, the host
// thread's running and freeing of the messages and the peer's writes
// included), the heap's peak over the whole (every allocation counted:
// heap_peak.h) and the messages handed over with and without a payload as
// counters. A
// stream still unread after 30 s is reported as such (label
// "unfinished").
//
// Streams: packets of arrays 18 deep, each referring twice to the next,
// down to one text of 100 bytes (645 bytes, 56 MiB once decoded), 67 in one
// write and 2,000 written one by one; 2^19 values whose objects name, in
// turn, two class entries 16 objects apart (two shared objects: 1.5 MB; or
// each its own: 16 MiB); 16 MiB of packets that each decode to as much as
// their length allows; 20,000 status reports; 16 MiB of statuses each
// referring 32 times to one UTF-16 text of 1,040,000 characters (at their
// budget of text); and 16 MiB of 8-byte packets without an archive. Written for the engine
// before and after it read one packet at a time (the same file measures
// both); run the "before" build with a memory limit (ulimit -v): it holds
// gigabytes.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive_shapes.h"
#include "cirraipc.h"
#include "heap_peak.h"
#include "keyed_archive.h"
#include "link_engine.h"
#include "scoped_fd.h"

namespace {

using orbion_platform::ScopedFd;
using orbion_platform::cirraipc::internal::LinkEngine;
using orbion_platform::plist::Value;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLastCommand = 99;
constexpr auto kPatience = std::chrono::seconds(30);

double ProcessorSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string Packet(std::uint32_t cmd, const std::string& archive) {
  std::string packet;
  for (std::uint32_t v : {static_cast<std::uint32_t>(archive.size() + 4), cmd}) {
    for (int i = 0; i < 4; ++i) packet.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  return packet + archive;
}

// Runs handed calls in order on its own thread, and tells when the last
// message came.
class Host {
 public:
  Host() : thread_([this] { Run(); }) {}
  ~Host() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  void Seen(std::uint32_t cmd, bool with_payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    (with_payload ? read_ : unread_)++;
    if (cmd == kLastCommand) last_ = true;
    changed_.notify_all();
  }
  bool AwaitLast() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return last_; });
  }
  std::size_t read() {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_;
  }
  std::size_t unread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unread_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return ending_ || !calls_.empty(); });
      if (calls_.empty()) return;
      std::function<void()> call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
      call = nullptr;  // what it carried goes before the next
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
  std::size_t read_ = 0, unread_ = 0;
  bool last_ = false;
  bool ending_ = false;
  std::thread thread_;
};

// The host's share of the messages: each round's messages in one call,
// each message with its hold (the engine now), or with the hold of the
// round (the engine before), or each message in a call of its own (the
// engine before that), each with what travels with it.
template <typename Handlers>
void SetMessageHandler(Handlers& handlers, Host* to) {
  if constexpr (requires { handlers.messages(std::string(), {}); }) {
    handlers.messages = [to](const std::string&, auto messages) {
      auto shared = std::make_shared<decltype(messages)>(std::move(messages));
      to->Post([to, shared] {
        for (const auto& message : *shared) to->Seen(message.cmd, message.payload.has_value());
      });
    };
  } else if constexpr (requires { handlers.messages; }) {
    handlers.messages = [to](const std::string&, auto messages, auto hold) {
      to->Post([to, messages = std::move(messages), hold] {
        for (const auto& message : messages) to->Seen(message.cmd, message.payload.has_value());
      });
    };
  } else {
    handlers.message = [to](const std::string&, std::uint32_t cmd, std::optional<Value> payload, auto... hold) {
      to->Post([to, cmd, payload = std::move(payload), hold...] { to->Seen(cmd, payload.has_value()); });
    };
  }
}

// The peer's writes: each piece is written whole, one after the other.
using Writes = std::vector<std::string>;
using StreamMaker = Writes (*)();

void BM_LinkStream(benchmark::State& state, StreamMaker make) {
  Writes writes = make();
  writes.push_back(Packet(kLastCommand, *orbion_platform::plist::EncodeKeyedArchive(Value(true))));
  std::size_t sent_bytes = 0;
  for (const std::string& piece : writes) sent_bytes += piece.size();
  bool finished = false;
  std::size_t read = 0, unread = 0, peak = 0;
  double wall = 0, processor = 0, link_processor = 0;
  for (auto _ : state) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    ScopedFd peer(ends[1]);
    auto host = std::make_unique<Host>();
    Host* to = host.get();
    LinkEngine::Handlers handlers;
    // Whatever travels with a message (the engine's hold, where it has one)
    // goes with the call that carries it.
    SetMessageHandler(handlers, to);
    handlers.log = [](const char*, const std::string&) {};
    auto engine = std::make_unique<LinkEngine>(handlers);
    std::string error;
    if (!engine->Start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    LinkEngine* adopting = engine.get();
    const int engine_end = ends[0];
    // The link's thread's processor clock, told by the thread itself.
    std::promise<clockid_t> told;
    engine->Post([adopting, engine_end, &told] {
      clockid_t clock{};
      pthread_getcpuclockid(pthread_self(), &clock);
      told.set_value(clock);
      adopting->Adopt(ScopedFd(engine_end), "bench", LinkEngine::Greeting{});
    });
    const clockid_t link_clock = told.get_future().get();

    heap_peak::Reset();
    const auto started = Clock::now();
    const double processor_started = ProcessorSeconds();
    const double link_started = ProcessorSeconds(link_clock);
    std::thread writer([&] {
      for (const std::string& piece : writes) {
        for (std::size_t at = 0; at < piece.size();) {
          ssize_t n = send(peer.get(), piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
          if (n <= 0) return;
          at += static_cast<std::size_t>(n);
        }
      }
    });
    finished = host->AwaitLast();
    wall = std::chrono::duration<double>(Clock::now() - started).count();
    processor = ProcessorSeconds() - processor_started;
    link_processor = ProcessorSeconds(link_clock) - link_started;
    state.SetIterationTime(wall);
    // Unfinished: the writer may wait for room that never comes.
    shutdown(peer.get(), SHUT_RDWR);
    writer.join();
    read = host->read();
    unread = host->unread();
    engine.reset();
    host.reset();
    peak = heap_peak::PeakSinceReset();
  }
  state.counters["sent_MiB"] = static_cast<double>(sent_bytes) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["read"] = static_cast<double>(read);
  state.counters["unread"] = static_cast<double>(unread);
  const double mib = static_cast<double>(sent_bytes) / (1 << 20);
  state.counters["ms_per_MiB"] = wall * 1000 / mib;
  state.counters["cpu_ms_per_MiB"] = processor * 1000 / mib;
  state.counters["link_cpu_ms_per_MiB"] = link_processor * 1000 / mib;
  state.SetLabel(finished ? "" : "unfinished");
}

namespace shapes = plist_shapes;

const std::string& ExpandingPacket() {
  static const std::string packet = Packet(5, shapes::DoublingArchive(18, 100));
  return packet;
}

Writes Burst67() {
  std::string burst;
  for (int i = 0; i < 67; ++i) burst += ExpandingPacket();
  return {burst};
}

Writes Stream2000() { return Writes(2000, ExpandingPacket()); }

Writes ClassesMissShared() { return {Packet(5, shapes::AlternatingClassesArchive((1u << 19) - 1, false))}; }

Writes ClassesMissDistinct() { return {Packet(5, shapes::AlternatingClassesArchive((1u << 19) - 1, true))}; }

// Packets of 64 KiB of references (4 bytes each) to two shared arrays: a
// value for each 4 bytes, as much as a packet's length lets it decode to.
Writes AtTheBudget16MiB() {
  const std::string packet = Packet(5, shapes::AlternatingClassesArchive(16000, false, 4));
  std::string stream;
  while (stream.size() < (16u << 20)) stream += packet;
  return {stream};
}

// Statuses whose archive refers 32 times to one text of 1,040,000 UTF-16
// characters U+0001 (2 bytes each on the wire, a byte each once decoded):
// 33 MB of text from each 2 MB packet, within its budget.
Writes SharedUtf16Text16MiB() {
  const std::string packet = Packet(5, shapes::SharedUtf16TextArchive(1040000, 32));
  std::string stream;
  while (stream.size() < (16u << 20)) stream += packet;
  return {stream};
}

// 16 MiB of 8-byte packets: a command and no archive, each handed over
// without a payload.
Writes NoArchive16MiB() {
  const std::string packet = Packet(5, "");
  std::string stream;
  stream.reserve(16u << 20);
  while (stream.size() < (16u << 20)) stream += packet;
  return {stream};
}

Writes Statuses20000() {
  Value::Dictionary context{{"fps", 59.94}, {"rtt", 17}, {"codec", "h264"}, {"hdr", false},
                            {"server", "region-east-04.example.invalid"}};
  const std::string packet =
      Packet(5, *orbion_platform::plist::EncodeKeyedArchive(Value::Dictionary{{"status_id", 32}, {"context", context}}));
  return Writes(20000, packet);
}

#define STREAM(name) \
  BENCHMARK_CAPTURE(BM_LinkStream, name, &name)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
STREAM(Burst67);
STREAM(Stream2000);
STREAM(ClassesMissShared);
STREAM(ClassesMissDistinct);
STREAM(AtTheBudget16MiB);
STREAM(Statuses20000);
STREAM(SharedUtf16Text16MiB);
STREAM(NoArchive16MiB);

}  // namespace

BENCHMARK_MAIN();
