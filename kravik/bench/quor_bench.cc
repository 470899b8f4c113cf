// Encoding and decoding of a crash upload package of about 1 MiB in the
// reporter's tagged encoding, beside protobuf-lite on the same shape.
// Built, not run by the tests: build/kravik/bench/quor_bench
#include <benchmark/benchmark.h>

#include <string>

#include "kravik/quor_structs.h"
#include "report_package.pb.h"

namespace {

using namespace kravik;

// One report: a crash with 40 threads' stacks, 120 loaded images and a
// 64 KiB log attachment; eight of them make about 1 MiB.
std::string Frame(int thread, int frame) {
  // Threads whose numbers are equal modulo 7 get identical stacks. The address tail stays six
  // digits wide for the 20 frames used: frame 2 gives 100074, frame 19 gives 100703.
  return std::to_string(frame) + "  libSample" + std::to_string(thread % 7) + ".so  0x00007f3a2b" +
         std::to_string(100000 + frame * 37) + " sample_function_" + std::to_string(frame) + " + 42\n";
}

// Builds the fixed input that all four benchmarks start from. Both formats thus carry the same
// values, and a change here shifts their sizes together.
KRVExceptionUploadPackage QuorPackage() {
  KRVExceptionUploadPackage p;
  for (int r = 0; r < 8; ++r) {
    KRVExceptionUpload u;
    u.type = "crash";
    // Only the time differs between the eight reports; everything else is the same text repeated.
    u.crashTime = 1765600000000 + r;
    u.expName = "SIGSEGV";
    u.expMessage = "EXC_BAD_ACCESS at 0x0000000000000010";
    u.crashThread = "0";
    // The optional map has to exist before the loop below dereferences it. It ends up with 40
    // entries, keyed "0" to "39", of 20 lines each.
    u.allStacks = KRVStringMap();
    for (int t = 0; t < 40; ++t) {
      std::string stack;
      for (int f = 0; f < 20; ++f) stack += Frame(t, f);
      (*u.allStacks)[std::to_string(t)] = stack;
    }
    // Key "0" matches crashThread, so the crashing thread's stack is encoded twice: here and
    // within allStacks.
    u.callStack = (*u.allStacks)["0"];
    u.session = KRVAppSession();
    u.session->sessionId = "0F6A3C1E-8B2D-4C55-9E4B-3F1D2A7C9B10";
    u.session->events = std::vector<std::string>(30, "page:GameView");
    u.libInfos = std::vector<KRVAppInfo>();
    for (int i = 0; i < 120; ++i) {
      KRVAppInfo a;
      a.name = "libSample" + std::to_string(i) + ".so";
      a.arch = "x86_64";
      a.UUID = "3F1D2A7C9B100F6A3C1E8B2D4C559E4B";
      a.baseAddr = "0x00007f3a2b000000";
      u.libInfos->push_back(a);
    }
    u.attaches = std::vector<KRVAttachment>(1);
    (*u.attaches)[0].type = 1;
    (*u.attaches)[0].fileName = "kraviklog.txt";
    (*u.attaches)[0].data = KRVData(64 * 1024, 'L');
    u.userMap = KRVStringMap{{"user", "12345"}};
    p.list.push_back(std::move(u));
  }
  return p;
}

// Copies the package field by field into the protobuf message. The optional members and the first
// attachment are dereferenced unchecked, so q must be filled the way QuorPackage fills it.
kravik_bench::ExceptionUploadPackage ProtoPackage(const KRVExceptionUploadPackage& q) {
  kravik_bench::ExceptionUploadPackage p;
  for (const KRVExceptionUpload& u : q.list) {
    auto* e = p.add_list();
    e->set_type(u.type);
    e->set_crash_time(u.crashTime);
    e->set_exp_name(u.expName);
    e->set_exp_message(u.expMessage);
    e->set_crash_thread(u.crashThread);
    e->set_call_stack(u.callStack);
    for (const auto& [k, v] : *u.allStacks) (*e->mutable_all_stacks())[k] = v;
    e->mutable_session()->set_session_id(u.session->sessionId);
    for (const auto& ev : *u.session->events) e->mutable_session()->add_events(ev);
    for (const KRVAppInfo& a : *u.libInfos) {
      auto* l = e->add_lib_infos();
      l->set_name(a.name);
      l->set_arch(a.arch);
      l->set_uuid(a.UUID);
      l->set_base_addr(a.baseAddr);
    }
    auto* at = e->add_attaches();
    at->set_type((*u.attaches)[0].type);
    at->set_file_name((*u.attaches)[0].fileName);
    // The attachment is a byte container while the protobuf setter gets a string, hence the copy
    // by iterators. It happens during setup, outside any timed loop.
    at->set_data(std::string((*u.attaches)[0].data->begin(), (*u.attaches)[0].data->end()));
    for (const auto& [k, v] : *u.userMap) (*e->mutable_user_map())[k] = v;
    e->set_cold_start(u.coldStart);
  }
  return p;
}

// The package is built before the loop, so only toData and the release of its result are timed.
void BM_QuorEncode(benchmark::State& state) {
  KRVExceptionUploadPackage p = QuorPackage();
  size_t size = 0;
  for (auto _ : state) {
    std::optional<KRVData> bytes = p.toData();
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  // Throughput is the size of one encoded package times the number of passes. The size is taken
  // from the last pass, which encodes the same unchanged package as the others.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_QuorDecode(benchmark::State& state) {
  // Encoded once and shared read-only by all passes, so the cost of encoding stays out of the
  // decode figure.
  auto bytes = std::make_shared<const KRVData>(*QuorPackage().toData());
  for (auto _ : state) {
    // A new package for each pass keeps fields from an earlier decode out of the next; its
    // construction and destruction count towards the time, as in the protobuf decode.
    KRVExceptionUploadPackage p;
    bool ok = p.fromData(bytes);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
  state.counters["bytes"] = static_cast<double>(bytes->size());
}

// The conversion to protobuf is done before timing starts. Each pass then serializes into a new
// string, matching the new buffer that toData returns.
void BM_ProtobufLiteEncode(benchmark::State& state) {
  kravik_bench::ExceptionUploadPackage p = ProtoPackage(QuorPackage());
  size_t size = 0;
  for (auto _ : state) {
    std::string bytes = p.SerializeAsString();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["bytes"] = static_cast<double>(size);
}

// Parses the same bytes into a new message each pass, so no memory is reused from the pass before.
void BM_ProtobufLiteDecode(benchmark::State& state) {
  std::string bytes = ProtoPackage(QuorPackage()).SerializeAsString();
  for (auto _ : state) {
    kravik_bench::ExceptionUploadPackage p;
    bool ok = p.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

BENCHMARK(BM_QuorEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuorDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtobufLiteEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtobufLiteDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
