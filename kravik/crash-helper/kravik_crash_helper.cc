// kravik-crash-helper <raw crash record>
//
// Started by a crashing program's crash handler: turns the raw record into
// the crash report and stores it with the reporter's waiting reports (the
// crash module sends them). Exit status 0 when stored (or dropped by the
// program's exclusion filter), 1 otherwise; the record then stays for the
// program's next start.

#include <cstdio>
#include <cstring>
#include <string>

#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: kravik-crash-helper <raw crash record>\n");
    return argc == 2 ? 0 : 1;
  }
  kravik::KRVRawOutcome outcome =
      kravik::KRVProcessRawCrashRecord(argv[1], kravik::KRVDataManager::sharedManager());
  kravik::KRVDataManager::sharedManager().waitUntilFileQueueIdle();
  switch (outcome) {
    case kravik::KRVRawOutcome::kStored:
    case kravik::KRVRawOutcome::kFiltered:
    case kravik::KRVRawOutcome::kBusy:
      return 0;
    default:
      std::fprintf(stderr, "kravik-crash-helper: the record %s was not stored\n", argv[1]);
      return 1;
  }
}
