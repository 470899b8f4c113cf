// A second process for the reporter's tests: it writes and reads what the
// test process reads and writes (archives, the shared store).
//
//   kravik_test_peer archive-write <file>   archive the sample upload into <file>
//   kravik_test_peer archive-check <file>   exit 0 when <file> holds the sample upload
//   kravik_test_peer fuzz-seeds <dir>        write the reader fuzzer's first inputs
//   kravik_test_peer store-write <prefix> <n> persist n keys into the shared store
//   kravik_test_peer report-loop             rewrite the analytics report file until killed
//   kravik_test_peer device-id [mid-start]   print this machine's reporter device id (mid-start: taken
//                                            while a start keeps the store's writes together, and
//                                            ending before they are written, as a crash there would)
//   kravik_test_peer bundle-facts <key>      print its bundle's name, executable and Info.plist value of <key>
//   kravik_test_peer sdk-start hold|loop     start the reporter as a program does (host_program.h)
//   kravik_test_peer sdk-start-crash         ... with a module that crashes the program as it is enabled
//   kravik_test_peer start-report            ... with a module that reports the start to the service
//   kravik_test_peer analytics-start <version>  ... with its own modules; ends once the start's summary is handled
//   kravik_test_peer session-start           ... with its own modules; says when it hears of its last run's crash
//   kravik_test_peer report-terminate stored|never
//                                            report an exception that ends the program
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "peer/host_program.h"
#include "peer/sample_structs.h"

namespace {

using namespace kravik;

int ArchiveWrite(const std::string& file) {
  std::optional<KRVData> bytes = test_peer::SampleUpload().archive();
  if (!bytes) return 2;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return out ? 0 : 3;
}

int ArchiveCheck(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  KRVData bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  KRVExceptionUpload read;
  if (!read.unarchive(bytes)) return 2;
  return read.toData() == test_peer::SampleUpload().toData() ? 0 : 3;
}

// The first inputs of the reader's fuzzer: each struct type's selector
// byte and a filled instance of it.
int FuzzSeeds(const std::string& dir) {
  auto write = [&](const std::string& name, uint8_t selector, const KRVQuorObject& object) {
    std::optional<KRVData> bytes = object.toData();
    if (!bytes) return false;
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return static_cast<bool>(out);
  };
  KRVExceptionUploadPackage package;
  package.list = {test_peer::SampleUpload(), KRVExceptionUpload()};
  KRVUserInfoPackage info;
  info.proceName = "OrbionMac";
  info.list = std::vector<KRVSummaryInfo>(2);
  (*info.list)[0].valueMap = KRVStringMap{{"a", "b"}};
  KRVResponsePkg response;
  response.sBuffer = KRVData{9, 8, 7};
  response.valueMap = KRVStringMap{{"k", "v"}};
  KRVQsvStrategy strategy;
  strategy.security = KRVQsvSecurity();
  strategy.valueMap = KRVStringMap{{"B1", "1"}};
  KRVRequestPkg request;
  request.reserved = KRVStringMap{{"r", "s"}};
  request.idfv = "idfv";
  KRVUniAttribute attribute;
  attribute.uniAttributes["a"]["b"] = KRVData{1};
  KRVRequestPacket packet;
  packet.context["c"] = "d";
  bool ok = write("seed-package", 0, package) && write("seed-userinfo", 1, info) &&
            write("seed-response", 2, response) && write("seed-strategy", 3, strategy) &&
            write("seed-request", 4, request) && write("seed-attribute", 5, attribute) &&
            write("seed-packet", 6, packet) && write("seed-upload", 7, test_peer::SampleUpload());
  return ok ? 0 : 2;
}

// Writes `count` keys "<prefix>-<n>" into the shared store, each persisted
// at once; exit 0 when every write reported success.
int StoreWrite(const std::string& prefix, int count) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    store.saveValue(KRVValue(static_cast<long long>(i)), prefix + "-" + std::to_string(i), true,
                    [&](const std::optional<KRVError>& error) { failures += error ? 1 : 0; });
  }
  return failures == 0 ? 0 : 2;
}

// Keeps rewriting one report file until killed.
int ReportLoop() {
  KRVDataManager& store = KRVDataManager::sharedManager();
  for (long long round = 0;; ++round) {
    KRVData bytes(256 * 1024, static_cast<uint8_t>(round));
    store.persistData(bytes, KRVPersistenceAnalytics, false, {});
    store.waitUntilFileQueueIdle();
    std::printf("%lld\n", round);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "archive-write" && argc == 3) return ArchiveWrite(argv[2]);
  if (command == "archive-check" && argc == 3) return ArchiveCheck(argv[2]);
  if (command == "fuzz-seeds" && argc == 3) return FuzzSeeds(argv[2]);
  if (command == "store-write" && argc == 4) return StoreWrite(argv[2], std::atoi(argv[3]));
  if (command == "report-loop" && argc == 2) return ReportLoop();
  if (command == "device-id" && (argc == 2 || (argc == 3 && std::strcmp(argv[2], "mid-start") == 0))) {
    const bool mid_start = argc == 3;
    if (mid_start) KRVDataManager::sharedManager().beginStorageBatch();
    std::printf("%s\n", KRVDevice::currentDevice().deviceIdentifier().c_str());
    std::fflush(stdout);
    if (mid_start) std::_Exit(0);
    return 0;
  }
  if (command == "bundle-facts" && argc == 3) {
    KRVBundle& bundle = KRVBundle::currentBundle();
    std::optional<KRVValue> value = bundle.objectValueFromInfoPlist(argv[2]);
    std::printf("name %s\nexecutable %s\nvalue %s\n", bundle.bundleName().c_str(), bundle.bundleExecutable().c_str(),
                value ? orbion_platform::plist::Describe(*value).c_str() : "-");
    return 0;
  }
  if (command == "strategy-url" && argc == 2) {
    // What a later start of a program finds of the strategy the service sent.
    std::optional<KRVValue> stored = KRVDataManager::sharedManager().fetchValueForKey("com.brinmoor.kravik.strategy");
    KRVQsvStrategy strategy;
    if (!stored || !stored->AsData() || !strategy.unarchive(*stored->AsData())) return 1;
    std::printf("%s\n", strategy.url.c_str());
    return 0;
  }
  if (command == "sdk-start" && argc == 3) return host_peer::SdkStart(argv[2]);
  if (command == "sdk-start-crash" && argc == 2) return host_peer::SdkStartCrash();
  if (command == "start-report" && argc == 2) return host_peer::StartReport();
  if (command == "analytics-start" && argc == 3) return host_peer::AnalyticsStart(argv[2]);
  if (command == "exit-watch" && argc == 4) return host_peer::ExitWatch(argv[2], argv[3]);
  if (command == "session-start" && argc == 2) return host_peer::SessionStart();
  if (command == "report-terminate" && argc == 3) return host_peer::ReportTerminate(argv[2]);
  std::fprintf(stderr, "usage: kravik_test_peer archive-write|archive-check <file>\n");
  return 64;
}
