// kravik-crash-helper <raw crash record>
// kravik-crash-helper --stdin <record path> <lost marker>
//
// Started by a crashing program's crash handler (the program waits for it a
// bounded time, then dies by its signal): turns the raw record into the
// crash report and runs the live crash job, which stores the report with
// the waiting ones and sends them all to the report service (command 631,
// ORBION_CRASH_URL, TLS verified with ORBION_CA_FILE). The raw record is
// removed once the report is stored. Exit status 0 when stored (or dropped
// by the program's exclusion filter), 1 otherwise; the record then stays
// for the program's next start, and a package that was stored but not sent
// is sent by the next start's pending job. The crashed program's next start
// also tells its host of the crash (the crashed process could not). With
// the crashed program's debug switch on (it rides in the record), the
// helper says its debug lines too.
//
// With --stdin the crashed program could not write its record (a full
// disk, most often) and hands it over on standard input. The helper holds
// the program's marker of the loss locked, writes the record file as soon
// as there is room (then goes on as above), and meanwhile sends the report
// once without keeping it. It removes the marker when the report is kept
// or sent; after kRoomWait without either it gives up, and the marker tells
// the program's next start that the crash went unreported.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "kept_file.h"
#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_config.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_http_request.h"
#include "kravik/krv_logic_manager.h"

namespace {

using namespace kravik;
using Clock = std::chrono::steady_clock;

// The crashing process is already gone or going; this process may give a
// slow transfer more time than the live job's wait, but not for ever.
constexpr auto kHelperJobLimit = std::chrono::seconds(10);
// How long a record nobody could write waits in memory for room.
constexpr auto kRoomWait = std::chrono::seconds(60);

void InstallTransport() {
  if (const char* root = std::getenv("ORBION_CRASH_URL")) KRVConstants::setServiceRoot(root);
  const char* ca = std::getenv("ORBION_CA_FILE");
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(ca ? ca : ""));
}

// What the crashed program knew and this process learns from its record:
// the requests name the program's application key, and the program's next
// start reads of its crash under its own key.
// (The crashed flag is stored before the report is built.)
void TakeOverProgramFacts(const KRVExceptionUpload& report, const KRVRawCrashRecord& raw) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  store.saveValue(KRVValue(std::string(raw.header.context.appKey)), "com.brinmoor.kravik.appid");
  KRVStoreLastCrash(store, report, raw);
}

bool RunCrashJob(const KRVExceptionUpload& report, const KRVRawCrashRecord& raw) {
  TakeOverProgramFacts(report, raw);
  auto stored = std::make_shared<std::promise<bool>>();
  std::future<bool> outcome = stored->get_future();
  auto once = std::make_shared<std::once_flag>();
  std::shared_ptr<KRVCrashLogic> job = KRVCrashManager::sharedManager().willSendCrashReport(
      report, [stored, once](bool ok) { std::call_once(*once, [&] { stored->set_value(ok); }); });
  const auto limit = Clock::now() + kHelperJobLimit;
  bool ok = outcome.wait_until(limit) == std::future_status::ready && outcome.get();
  while (ok && !job->isFinished() && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok;
}

// The crashed program's debug switch: what this process does on its
// behalf is said as the program would have said it.
void FollowDebugSwitch(const std::optional<KRVRawCrashRecord>& record) {
  if (record && record->header.debugLog != 0) KRVConstants::enableDebugLog(true);
}

int StatusOf(KRVRawOutcome outcome, const std::string& record) {
  switch (outcome) {
    case KRVRawOutcome::kStored:
    case KRVRawOutcome::kFiltered:
    case KRVRawOutcome::kBusy:
      return 0;
    default:
      std::fprintf(stderr, "kravik-crash-helper: the record %s was not stored\n", record.c_str());
      return 1;
  }
}

enum class Unkept { kSent, kFiltered, kNotSent };

// The report of a record the store has no room for, sent alone.
Unkept SendUnkept(const KRVRawCrashRecord& record) {
  // Before the exclusion filter, as for a record that is kept.
  KRVMarkProgramCrashed(KRVDataManager::sharedManager(), record);
  ElfSymbolCache symbols;
  KRVCrashReport scene = KRVCrashSceneFromRecord(record, symbols);
  std::optional<KRVExceptionUpload> report = KRVCrashUploadFromScene(scene, record);
  if (!report) return Unkept::kFiltered;
  KRVConstants::levelLog(1, KRVTrappedText(scene, record.header.signo));
  TakeOverProgramFacts(*report, record);
  std::shared_ptr<KRVCrashLogic> job = KRVCrashLogic::initWithExceptionModel(*report);
  job->setIsCrashed(true);
  job->setSendsOnly(true);
  if (!KRVLogicManager::sharedManager().addLogic(job)) return Unkept::kNotSent;
  const auto limit = Clock::now() + kHelperJobLimit;
  while (!job->isFinished() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return job->isFinished() && !job->error() ? Unkept::kSent : Unkept::kNotSent;
}

int RunFromStandardInput(const std::string& recordPath, const std::string& lostMarker) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kKRVMaxRawRecordBytes) break;
  }
  std::optional<KRVRawCrashRecord> record = ParseRawCrashRecord(bytes);
  if (!record) {
    std::fprintf(stderr, "kravik-crash-helper: the crash record handed over is not whole\n");
    return 1;
  }
  FollowDebugSwitch(record);
  // Held while this process may still keep or send the report.
  const orbion_platform::KeptFile marker = orbion_platform::OpenKeptFileForReading(lostMarker, 0);
  if (marker.ok()) ::flock(marker.fd.get(), LOCK_EX | LOCK_NB);
  const auto deadline = Clock::now() + kRoomWait;
  bool sent_once = false;
  for (;;) {
    const int error = KRVWriteRawCrashRecord(recordPath, bytes);
    if (error == 0) {
      ::unlink(lostMarker.c_str());
      return StatusOf(KRVProcessRawCrashRecord(recordPath, KRVDataManager::sharedManager(), RunCrashJob), recordPath);
    }
    if (!sent_once) {
      sent_once = true;
      std::fprintf(stderr, "kravik-crash-helper: the crash record cannot be kept (%s): its report is sent unkept\n",
                   std::strerror(error));
      Unkept sent = SendUnkept(*record);
      if (sent != Unkept::kNotSent) {
        ::unlink(lostMarker.c_str());
        return 0;
      }
    }
    if (Clock::now() >= deadline) {
      std::fprintf(stderr, "kravik-crash-helper: the crash report of %s is lost: %s\n",
                   record->header.context.processName, std::strerror(error));
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool from_input = argc == 4 && std::strcmp(argv[1], "--stdin") == 0;
  if (!from_input && (argc != 2 || std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(stderr,
                 "usage: kravik-crash-helper <raw crash record>\n"
                 "       kravik-crash-helper --stdin <record path> <lost marker>\n");
    return argc == 2 ? 0 : 1;
  }
  InstallTransport();
  if (!from_input) FollowDebugSwitch(ReadRawCrashRecord(argv[1]));
  // The job queue's watchdog guards a crashing process; this is not one.
  KRVLogicManager::sharedManager().setAbortAfterCrashTimeout(0);
  int status = from_input ? RunFromStandardInput(argv[2], argv[3])
                          : StatusOf(KRVProcessRawCrashRecord(argv[1], KRVDataManager::sharedManager(), RunCrashJob),
                                     argv[1]);
  KRVDataManager::sharedManager().waitUntilFileQueueIdle();
  std::fflush(nullptr);
  // Threads of the job queue and the transport may still be parked: end
  // without running destructors under them.
  std::_Exit(status);
}
