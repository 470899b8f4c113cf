// kravik-crash-helper <raw crash record>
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
// also tells its host of the crash (the crashed process could not).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_config.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_http_request.h"
#include "kravik/krv_logic_manager.h"

namespace {

using namespace kravik;

// The crashing process is already gone or going; this process may give a
// slow transfer more time than the live job's wait, but not for ever.
constexpr auto kHelperJobLimit = std::chrono::seconds(10);

void InstallTransport() {
  if (const char* root = std::getenv("ORBION_CRASH_URL")) KRVConstants::setServiceRoot(root);
  const char* ca = std::getenv("ORBION_CA_FILE");
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(ca ? ca : ""));
}

bool RunCrashJob(const KRVExceptionUpload& report, const KRVRawCrashRecord& raw) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  // The requests name the program's application key, which the crashed
  // process knew and this one learns from its record.
  store.saveValue(KRVValue(std::string(raw.header.context.appKey)), "com.brinmoor.kravik.appid");
  // The crashed program's next start reads these under its own key.
  KRVMarkCrashedProgram(store, report, raw);
  auto stored = std::make_shared<std::promise<bool>>();
  std::future<bool> outcome = stored->get_future();
  auto once = std::make_shared<std::once_flag>();
  std::shared_ptr<KRVCrashLogic> job = KRVCrashManager::sharedManager().willSendCrashReport(
      report, [stored, once](bool ok) { std::call_once(*once, [&] { stored->set_value(ok); }); });
  const auto limit = std::chrono::steady_clock::now() + kHelperJobLimit;
  bool ok = outcome.wait_until(limit) == std::future_status::ready && outcome.get();
  while (ok && !job->isFinished() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: kravik-crash-helper <raw crash record>\n");
    return argc == 2 ? 0 : 1;
  }
  InstallTransport();
  // The job queue's watchdog guards a crashing process; this is not one.
  KRVLogicManager::sharedManager().setAbortAfterCrashTimeout(0);
  KRVRawOutcome outcome = KRVProcessRawCrashRecord(argv[1], KRVDataManager::sharedManager(), RunCrashJob);
  KRVDataManager::sharedManager().waitUntilFileQueueIdle();
  int status = 0;
  switch (outcome) {
    case KRVRawOutcome::kStored:
    case KRVRawOutcome::kFiltered:
    case KRVRawOutcome::kBusy:
      break;
    default:
      std::fprintf(stderr, "kravik-crash-helper: the record %s was not stored\n", argv[1]);
      status = 1;
  }
  std::fflush(nullptr);
  // Threads of the job queue and the transport may still be parked: end
  // without running destructors under them.
  std::_Exit(status);
}
