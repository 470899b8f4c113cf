#pragma once

// From a raw crash record to the stored crash report, in ordinary code (the
// helper program, or the next start): the scene (symbolicated from the
// images' own ELF symbol tables), the report record with its attachments
// (crash.log among them), and the stored package of waiting reports.

#include <functional>
#include <optional>
#include <string>

#include "kravik/krv_crash_raw_record.h"
#include "kravik/krv_crash_scene.h"
#include "kravik/krv_crash_symbols.h"
#include "kravik/quor_structs.h"

namespace kravik {

class KRVDataManager;

inline constexpr const char* kKRVPersistentExceptionUploadFileName = "com.brinmoor.kravik.exceptions";
// Reports kept waiting: the 20 latest and the newest one.
inline constexpr size_t kKRVMaxStoredCrashReports = 21;

// Linux's names of the handled signals and of their codes ("" for none).
std::string KRVSignalName(int signo);
std::string KRVSignalCodeName(int signo, int code);
std::string KRVRegisterName(int index);  // the 21 registers of a record

// Frames of a record's addresses: module, base, offset and symbol from the
// record's images and their files. A return address is looked up one byte
// back (its call may be a function's last instruction); a walk from a
// signal's context begins with the exact instruction instead.
std::vector<KRVStackFrame> KRVSymbolicateRecordFrames(const std::vector<uint64_t>& addresses,
                                                      const std::vector<KRVRawImage>& images, ElfSymbolCache& symbols,
                                                      bool firstIsExact);

KRVCrashReport KRVCrashSceneFromRecord(const KRVRawCrashRecord& record, ElfSymbolCache& symbols);
// The report record; nothing when the exclusion filter of the record
// matches the crashed thread's stack.
std::optional<KRVExceptionUpload> KRVCrashUploadFromScene(const KRVCrashReport& scene, const KRVRawCrashRecord& record);
std::string KRVCrashLogText(const KRVCrashReport& scene, const KRVExceptionUpload& upload,
                            const KRVRawCrashRecord& record);

// The line the capture logs of a crash: " Trapped fatal signal ..." or
// " Trapped uncaught exception ...", with the crashed thread's stack lines.
std::string KRVTrappedText(const KRVCrashReport& scene, int signo);
// `text` as an entry of the crashed program's log ring, stamped with its
// process id and the crash's time.
std::string KRVCrashTimeLogEntry(const std::string& text, const KRVRawCrashRecord& record);

// An attachment of a report holding `text` (type 11).
KRVAttachment KRVTextAttachment(const std::string& name, const std::string& text);

// `list` sorted by crash time, oldest first (equal times keep their order),
// cut to its `keep` latest reports.
std::vector<KRVExceptionUpload> KRVLatestExceptions(std::vector<KRVExceptionUpload> list, size_t keep);

// Adds the report to the stored package under the store's lock (the latest
// kKRVMaxStoredCrashReports kept) and records its file under
// "com.brinmoor.kravik.exceptions".
bool KRVStoreCrashReport(KRVDataManager& store, const KRVExceptionUpload& report);
// Reads the stored package of a persistence type (crashes by default;
// freeze reports keep theirs under type 4); an empty one when nothing is stored.
KRVExceptionUploadPackage KRVStoredCrashPackage(KRVDataManager& store, int64_t type = 2);
// Replaces the stored package by `change` of what is stored now, read and
// written under the store's lock, so that programs writing at once lose
// none of each other's reports. The bytes written (the package is
// `*written`), or nothing when the store could not be written. Must not be
// called from the store's own file queue.
std::optional<KRVData> KRVRewriteStoredCrashPackage(
    KRVDataManager& store, const std::function<KRVExceptionUploadPackage(KRVExceptionUploadPackage)>& change,
    KRVExceptionUploadPackage* written, int64_t type = 2);
// Tells the crashed program's next start of the crash of `record`, under
// its own key, whichever program takes the record: its crashed-last-session
// flag (stored for every crash, also one whose report the exclusion filter
// drops), and the last exception of a report that is kept (the next start
// tells its host and posts the crashed notification with it).
void KRVMarkProgramCrashed(KRVDataManager& store, const KRVRawCrashRecord& record);
void KRVStoreLastCrash(KRVDataManager& store, const KRVExceptionUpload& report, const KRVRawCrashRecord& record);

enum class KRVRawOutcome { kStored, kFiltered, kUnreadable, kBusy, kStoreFailed };
// Turns one record into a stored report and removes it; the crashed
// program's flag is stored first, also for a record the exclusion filter
// drops. A record another process is working on (locked) is left alone.
// `keep` stores the report (default: KRVStoreCrashReport); the record is
// removed once it answers true.
using KRVCrashReportKeeper = std::function<bool(const KRVExceptionUpload&, const KRVRawCrashRecord&)>;
KRVRawOutcome KRVProcessRawCrashRecord(const std::string& path, KRVDataManager& store,
                                       const KRVCrashReportKeeper& keep = {});
// Every record left in the folder (the next start calls this); the number
// stored. Records of this process's own pid are left alone: a crash of this
// process, captured while its pending work runs, is its helper's. The
// marker of a record never written ("crash-<pid>-<ms>-<program>.krvlost",
// left by a crash on a full disk) is logged as a lost crash and removed,
// unless a helper holds it locked.
int KRVProcessPendingCrashRecords(KRVDataManager& store, const std::string& folder);

// A record's bytes, given to the helper over a socket by a process that
// could not write them, kept as the record file `path` (0600, whole or not
// at all); 0, or the error that kept them out.
int KRVWriteRawCrashRecord(const std::string& path, const std::string& bytes);

// What a lost crash's marker names.
struct KRVLostCrash {
  int64_t pid = 0;
  int64_t timeMs = 0;
  std::string program;
};
std::optional<KRVLostCrash> KRVLostCrashOfName(const std::string& name);

}  // namespace kravik
