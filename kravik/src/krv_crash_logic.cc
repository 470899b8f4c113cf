/*
 * Builds what is uploaded and stored for one crash: its record completed with facts of this
 * process and the device, joined to the crash reports already stored, plus a readable crash log.
 * quorModel() builds the package on first use, and persistModel() builds it again while rewriting
 * the store, then replaces the held model with what was written. Both go through modelFrom(),
 * which has the record completed once and reuses it. The completed record and the held model are
 * guarded by model_mutex_, the persist callback by completion_mutex_. Without a crash record, the
 * package is just the stored reports.
 */
#include "kravik/krv_crash_logic.h"

#include <unistd.h>

#include <cstdlib>

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_logger.h"
#include "kravik/krv_sdk_manager.h"
#include "krv_standard_defaults.h"

namespace kravik {

namespace {

std::string StoredText(const std::string& key) { return KRVDataManager::sharedManager().fetchStringForKey(key); }

// "%@" of a stored value: texts as they are, numbers in decimal.
std::optional<std::string> StoredDescription(const std::string& key) {
  std::optional<KRVValue> value = KRVDataManager::sharedManager().fetchValueForKey(key);
  if (!value) return std::nullopt;
  if (const std::string* text = value->AsString()) return *text;
  if (const int64_t* integer = value->AsInteger()) return std::to_string(*integer);
  // A real loses its fraction, cut toward zero: 12.9 becomes "12".
  if (const double* real = value->AsReal()) return std::to_string(static_cast<int64_t>(*real));
  return orbion_platform::plist::Describe(*value);
}

// An absent value and one that is not a dictionary look the same to the caller: nullopt.
std::optional<KRVValue::Dictionary> StoredDictionary(const std::string& key) {
  std::optional<KRVValue> value = KRVDataManager::sharedManager().fetchValueForKey(key);
  if (!value || !value->AsDictionary()) return std::nullopt;
  return *value->AsDictionary();
}

// Entries of a stored dictionary whose values are texts or numbers.
void MergeStoredPairs(KRVStringMap& map, const std::string& key) {
  std::optional<KRVValue::Dictionary> stored = StoredDictionary(key);
  if (!stored) return;
  // A name already in the map is overwritten, so the order of calls decides which source wins.
  // Reals and nested values are skipped.
  for (const auto& [name, value] : *stored) {
    if (const std::string* text = value.AsString()) map[name] = *text;
    else if (const int64_t* integer = value.AsInteger()) map[name] = std::to_string(*integer);
  }
}

// An empty line in the middle is kept, but a final newline adds no empty entry: "a\n\nb\n" gives
// "a", "", "b". Empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    // With no newline left, end is the text's size, so this steps past it and the loop ends.
    at = end + 1;
  }
  return out;
}

// The program's folder, as the crash-time context names it.
std::string ProgramFolder() {
  char exe[4096];
  // readlink() writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::string();
  std::string path(exe, static_cast<size_t>(n));
  // Cuts at the last slash, leaving none at the end: "/opt/app/run" gives "/opt/app".
  return path.substr(0, path.rfind('/'));
}

// Only these two types have the delegate asked for an attachment and get a crash.log.
bool IsCrashType(const std::string& type) { return type == "100" || type == "200"; }

}  // namespace

std::string KRVCrashLogic::persistFileKey() const {
  // A job that keeps nothing names no stored file (so none is deleted).
  return sends_only_ ? std::string() : kKRVPersistentExceptionUploadFileName;
}
// The same type selects the reports read, the package rewritten and the file name handed on, so
// the three stay in step.
int64_t KRVCrashLogic::persistType() const { return KRVPersistenceCrash; }

void KRVCrashLogic::persistentSuccessed(bool success) {
  if (success) {
    KRVDebugPrint("[Kravik][Info] Persistent exception info successed");
  } else {
    KRVPrint("[Kravik][Error] Persistent exception info failed");
  }
  tellPersistCompletion(success);
}

// Calls the callback at most once per setting: it is moved out under the lock, and a second call
// finds nothing.
void KRVCrashLogic::tellPersistCompletion(bool success) {
  std::function<void(bool)> completion;
  {
    std::lock_guard<std::mutex> lock(completion_mutex_);
    completion = std::move(persist_completion_);
    persist_completion_ = nullptr;
  }
  // Called with the lock released, so the callback may itself set a new completion without
  // deadlocking.
  if (completion) completion(success);
}

// The completion is not told here: it answers for persisting, not for sending.
void KRVCrashLogic::reportSuccessed(bool success) {
  if (success) {
    KRVDebugPrint("[Kravik][Info] Report exception info successed");
  } else {
    KRVPrint("[Kravik][Error] Report exception info failed");
  }
}

// Replaces a completion still waiting, which is then not called.
void KRVCrashLogic::setPersistCompletion(std::function<void(bool)> completion) {
  std::lock_guard<std::mutex> lock(completion_mutex_);
  persist_completion_ = std::move(completion);
}

KRVExceptionUploadPackage KRVCrashLogic::exceptionUploadPackage() const {
  KRVDebugPrint("[Kravik][Info] exception upload package");
  KRVExceptionUploadPackage package = KRVStoredCrashPackage(KRVDataManager::sharedManager(), persistType());
  const size_t count = package.list.size();
  // The subtractions below are unsigned; this test keeps them from wrapping. With two reports more
  // than the maximum, the ignored range reads {0, 2}.
  if (count > kKRVMaxWaitingCrashReports) {
    KRVDebugPrint("[Kravik][Debug] ExceptionUploadPackage crash count : " + std::to_string(count) + " is " +
                  std::to_string(count - kKRVMaxWaitingCrashReports) + " more than max : " +
                  std::to_string(kKRVMaxWaitingCrashReports) + "\nstart delete");
    KRVDebugPrint("[Kravik][Debug] Ignore Range : {0, " + std::to_string(count - kKRVMaxWaitingCrashReports) +
                  "} \n Reportering Range : {" + std::to_string(count - kKRVMaxWaitingCrashReports) + ", " +
                  std::to_string(kKRVMaxWaitingCrashReports) + "}\n");
  }
  package.list = KRVLatestExceptions(std::move(package.list), kKRVMaxWaitingCrashReports);
  return package;
}

// The record with what this process knows added. A record made from a
// crash's raw record already carries the crash-time facts (user, session,
// versions, attachments): those win over what is read later.
KRVExceptionUpload KRVCrashLogic::completedRecord() const {
  // Works on a copy, so crash_model_ keeps the record as it was given. The caller has checked that
  // there is one, and holds model_mutex_: nothing called from here may take that lock again, which
  // is why the log text comes from crashLogText() and not generateCrashLog().
  KRVExceptionUpload r = *crash_model_;
  KRVDevice& device = KRVDevice::currentDevice();
  KRVBundle& bundle = KRVBundle::currentBundle();
  if (r.userid.empty()) {
    r.userid = StoredText("com.brinmoor.kravik.userid");
    if (r.userid.empty()) r.userid = "Unknown";
  }
  if (r.deviceId.empty()) r.deviceId = device.deviceIdentifier();
  if (r.gatewayIp.empty()) r.gatewayIp = StoredText("com.brinmoor.kravik.gateway");

  KRVStringMap map = r.valueMap.value_or(KRVStringMap());
  // Gathered apart from the record's own map, so that later sources can overwrite earlier ones
  // here without touching what the record brought.
  KRVStringMap added;
  added["A5"] = device.cpuArch();
  added["A9"] = KRVDevice::freeMemeory();
  added["A1"] = KRVDevice::totalMemeory();
  added["A11"] = KRVDevice::freeDiskSpace();
  added["A2"] = KRVDevice::totalDiskSpace();
  added["A13"] = "false";
  added["F01"] = KRVHelper::isTheAppStoreEnvironment() ? "1" : "0";
  added["A23"] = bundle.fullBundleVersion();
  const int64_t last_event = KRVEnvironmentInfo::sharedInfo()->lastEvent();
  added["A36"] = last_event == 1 || last_event == 5 ? "1" : "0";
  // Stored pairs replace same-named entries set above, while the entries set after this line
  // replace the stored ones.
  MergeStoredPairs(added, "com.brinmoor.kravik.lastSessionUseInfo");
  if (std::optional<std::string> started = StoredDescription("com.brinmoor.kravik.sdkstarttime")) added["A18"] = *started;
  added["A17"] = KRVDevice::countryCode();
  added["A37"] = KRVEnvironmentInfo::sharedInfo()->networkAPN();
  added["C04_SDK_INFO"] = KRVStoredComponentInfos();
  added["productIdentify"] = bundle.ciUUID();
  if (is_crashed_) {
    if (std::optional<std::string> tag = StoredDescription("com.brinmoor.kravik.tag")) added["C01"] = *tag;
    KravikDelegate* delegate = KRVSDKManager::sharedManager()->config().delegate;
    if (IsCrashType(r.type) && delegate != nullptr) {
      KRVException exception;
      exception.name = r.expName;
      exception.reason = r.expMessage;
      // With an empty call stack the symbols are left as the exception was constructed.
      if (!r.callStack.empty()) exception.callStackSymbols = Lines(r.callStack);
      std::optional<std::string> attachment = delegate->attachmentForException(&exception);
      if (attachment && !attachment->empty()) {
        KRVDebugPrint("[Kravik][Info] Attachment : " + *attachment);
        added["attachDatas"] = *attachment;
      }
    }
    // Merged last, so these pairs win over the other added entries, though not over the record's
    // own.
    MergeStoredPairs(added, "com.brinmoor.kravik.userKV");
  }
  for (auto& [key, value] : added) map.emplace(key, std::move(value));  // the record's own entries stay
  r.valueMap = std::move(map);

  if (!r.session) {
    KRVAppSession session;
    session.sessionId = StoredText("com.brinmoor.kravik.sessionid");
    session.events = std::vector<std::string>();
    r.session = session;
  }
  if (!r.appInfo) {
    KRVAppInfo app;
    app.arch = bundle.executableArch();
    app.baseAddr = bundle.executableBaseAddress();
    app.name = bundle.processName();
    app.UUID = bundle.executableUUID();
    r.appInfo = app;
  }
  // Attachments already on the record, even an empty list, are left as they are.
  if (is_crashed_ && !r.attaches) {
    std::vector<KRVAttachment> attaches;
    if (IsCrashType(r.type)) {
      // Must follow the filling of userid and deviceId above: the log leaves out the line of
      // either one that is empty.
      std::string log = crashLogText(r);
      KRVDebugPrint("[Kravik][Debug] crashLog : " + log);
      if (!log.empty()) attaches.push_back(KRVTextAttachment("crash.log", log));
    }
    if (std::optional<std::string> logs = KRVLogger::logs(); logs && !logs->empty()) {
      attaches.push_back(KRVTextAttachment("kraviklog.txt", *logs));
    }
    if (std::optional<std::string> memory = device.getProcessMemoryInfo(); memory && !memory->empty()) {
      attaches.push_back(KRVTextAttachment("meminfo.txt", *memory));
    }
    r.attaches = std::move(attaches);
  }
  return r;
}

KRVExceptionUploadPackage KRVCrashLogic::modelFrom(KRVExceptionUploadPackage stored) const {
  // Trimmed before the new record is added, so that record cannot be the one dropped. The result
  // may hold one more than the maximum.
  stored.list = KRVLatestExceptions(std::move(stored.list), kKRVMaxWaitingCrashReports);
  if (!crash_model_) return stored;
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    // Completed once per job: building again for the store reuses the same values and does not ask
    // the delegate a second time.
    if (!completed_) completed_ = completedRecord();
    // A record stored already (an earlier attempt of this job) is not added twice.
    for (const KRVExceptionUpload& kept : stored.list) {
      // A record with an empty expuid matches nothing and is added each time. On a match the
      // stored copy stands.
      if (!completed_->expuid.empty() && kept.expuid == completed_->expuid) return stored;
    }
    stored.list.push_back(*completed_);
  }
  return stored;
}

// The lock is let go while building, because modelFrom() takes the same non-recursive mutex. Two
// threads may therefore both build.
std::shared_ptr<const KRVQuorObject> KRVCrashLogic::quorModel() const {
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    if (model_) return model_;
  }
  auto built = std::make_shared<const KRVExceptionUploadPackage>(
      modelFrom(sends_only_ ? KRVExceptionUploadPackage() : exceptionUploadPackage()));
  std::lock_guard<std::mutex> lock(model_mutex_);
  // The first model set is kept, and a thread that finished later returns that one.
  if (!model_) model_ = built;
  return model_;
}

void KRVCrashLogic::persistModel(const std::shared_ptr<const KRVQuorObject>&, Persisted done) {
  // Built again from what is stored now, under the store's lock: another
  // program may have stored a report since the model was first built.
  KRVExceptionUploadPackage written;
  std::optional<KRVData> bytes = KRVRewriteStoredCrashPackage(
      KRVDataManager::sharedManager(), [this](KRVExceptionUploadPackage stored) { return modelFrom(std::move(stored)); },
      &written, persistType());
  // Failure is told by an empty name, no bytes and no model; the model held before stays.
  if (!bytes) {
    done(std::string(), std::nullopt, nullptr);
    return;
  }
  auto stored = std::make_shared<const KRVExceptionUploadPackage>(std::move(written));
  {
    // Taken only after the rewrite, since modelFrom() locks this mutex during it. From here
    // quorModel() returns the package as written.
    std::lock_guard<std::mutex> lock(model_mutex_);
    model_ = stored;
  }
  done(KRVDataManager::sharedManager().fileNameForPersitenceType(persistType()), std::move(bytes), stored);
}

std::string KRVCrashLogic::generateCrashLog() const {
  if (!crash_model_) return std::string();
  std::optional<KRVExceptionUpload> record;
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    // Copied under the lock and formatted outside it. Until the record is completed, the log is
    // made from the record as given.
    record = completed_ ? completed_ : crash_model_;
  }
  return crashLogText(*record);
}

// Takes no lock on the model, so completedRecord() can call it with the mutex held. The user,
// device id, stack and exception come from the record; the process ids, versions and date are read
// at the time of the call.
std::string KRVCrashLogic::crashLogText(const KRVExceptionUpload& r) const {
  KRVDevice& device = KRVDevice::currentDevice();
  KRVBundle& bundle = KRVBundle::currentBundle();
  std::string out;
  out += "Hardware Model: " + device.hardwareModel() + "\n";
  out += "Process: " + bundle.processName() + " [" + std::to_string(::getpid()) + "]\n";
  out += "Path: " + ProgramFolder() + "\n";
  out += "Identifier: " + bundle.bundleIdentifier() + "\n";
  out += "Version: " + bundle.fullBundleVersion() + "\n";
  out += "Code Type: X86_64\n";
  out += "Parent Process: " + KRVHelper::getParentProcessName() + " [" +
         std::to_string(KRVHelper::getParentProcessId()) + "]\n\n";
  out += "Date/Time: " + KRVHelper::getFullTimeMsStr() + "\n";
  out += "OS Version: " + device.fullSystemVersion() + "\n";
  out += "Report Version: 11\n\n";
  std::optional<KRVValue> started = KRVDataManager::sharedManager().fetchValueForKey("com.brinmoor.kravik.sdkstarttime");
  int64_t started_ms = 0;
  // The start time may be stored as text or as an integer. Text that is not a number gives 0, and
  // the line is then left out.
  if (started && started->AsString()) started_ms = std::atoll(started->AsString()->c_str());
  if (started && started->AsInteger()) started_ms = *started->AsInteger();
  if (started_ms > 0) {
    // Integer division drops the milliseconds: 1700000000500 becomes 1700000000 seconds.
    std::string text = KRVHelper::getFullTimeStrBy(static_cast<double>(started_ms / 1000));
    if (!text.empty()) out += "SDK start time: " + text + "\n";
  }
  out += "KILN SDK Version: " + KRVSDKManager::userFriendlyVersion() + "\n";
  if (!r.userid.empty()) out += "KILN user id : " + r.userid + "\n";
  if (!r.deviceId.empty()) out += "KILN DeviceId: " + r.deviceId + "\n";
  out += "KILN APP KEY: " + StoredText("com.brinmoor.kravik.appid") + "\n\n";
  out += "Last Exception :\n" + r.callStack + "\n------\n\n";
  out += "Exception Type: " + r.expName + " " + r.expMessage + "\n";
  out += "Exception Codes: fault addr: " + (r.expAddr.empty() ? std::string("(null)") : r.expAddr) + "\n";
  out += "\n\nBinary Images:\n\n";
  KRVDebugPrint("[Kravik][Info] crashLogString: " + out);
  return out;
}

}  // namespace kravik
