/*
 * Carries one report from its model to the server and acts on the answer. main() either stores the
 * model first and goes on in the store's callback, or serializes and sends it directly.
 * sendRequest() leads to handleResult(), which checks the answer's envelope, and then to
 * handleResponseData(), which saves what the server sent. An accepted report has its stored file
 * deleted; a failed one keeps it. Callbacks hold the job weakly, and the fields they share with
 * other threads are set under lock().
 */
#include "kravik/krv_common_upload_logic.h"

#include <pthread.h>
#include <unistd.h>

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_host.h"
#include "kravik/krv_log_masking.h"
#include "kravik/krv_quor_serializer.h"
#include "kravik/krv_worker_pool.h"

namespace kravik {

namespace {

// A report package whose list of reports is empty has nothing to send.
bool HasEmptyList(const KRVQuorObject& model) {
  // A null list counts as empty too. Models of other types are never held to be empty.
  if (const auto* user = dynamic_cast<const KRVUserInfoPackage*>(&model)) return !user->list || user->list->empty();
  if (const auto* crash = dynamic_cast<const KRVExceptionUploadPackage*>(&model)) return crash->list.empty();
  return false;
}

// The answer's status, announced length and header fields (a value of a
// secret's name only by its length and hash). Its body, which may carry a
// strategy and its keys, is shown by its length and hash too.
std::string ResponseText(const std::optional<KRVHttpResponse>& response) {
  if (!response) return "(null)";
  return "status " + std::to_string(response->statusCode) + ", length " +
         std::to_string(response->expectedContentLength) + "\n" + KRVLoggableHeaders(response->headerFields);
}

// The calling thread as the job's debug lines name it, and whether it is
// the host's main thread ("1" or "0").
std::string CurrentThreadText() {
  // Linux thread names fit in 16 bytes, so 64 is ample. The zeroed buffer reads as an empty name
  // if the call fails.
  char name[64] = {0};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return "<thread " + std::to_string(::gettid()) + ", name \"" + name + "\">";
}

std::string IsMainThreadText() {
  std::shared_ptr<KRVMainThreadExecutor> executor = KRVHost::mainThreadExecutor();
  // Without an executor from the host, the Linux rule is used: the main thread's id equals the
  // process id.
  const bool main = executor ? executor->isMainThread() : ::gettid() == ::getpid();
  return main ? "1" : "0";
}

void Persist(const std::string& key, KRVValue value) {
  KRVDataManager::sharedManager().persistValue(std::move(value), key);
}

}  // namespace

std::string KRVCommonUploadLogic::requestUrlString() const { return KRVConstants::defaultTLSRequestUrl(); }

std::optional<KRVData> KRVCommonUploadLogic::requestData() const {
  // The cast is needed because lock() is not const. A copy is returned, so the caller can use it
  // after the lock is released.
  std::lock_guard<std::recursive_mutex> guard(const_cast<KRVCommonUploadLogic*>(this)->lock());
  return request_data_;
}

std::map<std::string, std::string> KRVCommonUploadLogic::httpHeaderField() const {
  KRVDataManager& store = KRVDataManager::sharedManager();
  KRVBundle& bundle = KRVBundle::currentBundle();
  KRVDevice& device = KRVDevice::currentDevice();
  // This is the time applyStrategy() saved from the last strategy. When none is stored, or it is
  // not an integer, "0" is sent.
  std::optional<KRVValue> time = store.fetchValueForKey("com.brinmoor.kravik.strategyTime");
  return {{"platformId", "4"},
          {"prodId", store.fetchStringForKey("com.brinmoor.kravik.appid")},
          {"cmd", quorCMDString()},
          {"appVer", bundle.fullBundleVersion()},
          {"bundleId", bundle.bundleIdentifier()},
          {"sdkVer", kKravikSDKVersion},
          {"model", device.hardwareModel()},
          {"os", device.fullSystemVersion()},
          {"strategylastUpdateTime", std::to_string(time && time->AsInteger() ? *time->AsInteger() : 0)}};
}

// The error is set before finish(), so the job does not end without its reason in place.
void KRVCommonUploadLogic::failWith(const std::string& text) {
  setError(errorWithDescription(text));
  finish();
}

void KRVCommonUploadLogic::cancel() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    if (!isExecuting() && !isCancelled()) {
      KRVAbstractLogic::cancel();
      setError(errorWithDescription(std::string("Canceled before execution")));
    }
  }
  KRVDebugPrint("[Kravik][Debug] CANCEL: " + description());
}

void KRVCommonUploadLogic::main() {
  const bool debug = KRVConstants::isDebugLogEnabled();
  // The thread details cost system calls, so they are gathered only when debug lines are printed.
  const std::string where = debug ? " " + CurrentThreadText() + " isMainThread: " + IsMainThreadText() : "";
  KRVDebugPrint("[Kravik][Debug] BEGIN: " + description() + where);
  if (isCancelled()) {
    KRVDebugPrint("[Kravik][Debug] BEGIN failed: " + description() + where);
    return;
  }
  markExecuting();
  scheduleCancelCheck();
  std::shared_ptr<const KRVQuorObject> model = quorModel();
  if (debug) KRVDebugPrint("[Kravik][Debug] executeModel " + (model ? model->description() : std::string("(null)")));
  if (!model) {
    failWith("no model to excute");
    return;
  }
  // An empty package ends as a success with nothing stored or sent.
  if (HasEmptyList(*model)) {
    setError(std::nullopt);
    finish();
    return;
  }
  KRVDebugPrint("[Kravik][Debug] start excute " + description() + " with Model:" + model->description());
  if (shouldPersist()) {
    // The store's callback may run after the job's owner has let it go; a weak pointer keeps the
    // callback from prolonging the job's life.
    std::weak_ptr<KRVCommonUploadLogic> weak = weak_from_this();
    persistModel(model, [weak](const std::string& fileName, std::optional<KRVData> written,
                               std::shared_ptr<const KRVQuorObject> stored) {
      std::shared_ptr<KRVCommonUploadLogic> self = weak.lock();
      if (!self) return;
      // persistModel() reports a failed write as an empty name without bytes, and a model that
      // could not be archived as missing bytes. Either ends the job before anything is sent.
      if (fileName.empty() || !written || !stored) {
        self->failWith("persist file error");
        self->persistentSuccessed(false);
        return;
      }
      {
        std::lock_guard<std::recursive_mutex> guard(self->lock());
        // Name and bytes are kept together for deleteStoredReport(), which compares the file with
        // these bytes after the upload.
        self->stored_file_ = fileName;
        self->stored_bytes_ = std::move(written);
      }
      // Saving the name under the key lets a later job that stored nothing itself find this file.
      if (!self->persistFileKey().empty()) {
        KRVDataManager::sharedManager().persistValue(KRVValue(fileName), self->persistFileKey());
      }
      // The file is written: said even to a job cancelled meanwhile, or its
      // owner would keep (and later store again) what is already stored.
      self->persistentSuccessed(true);
      if (self->isCancelled()) return;
      // A job that only stores ends here without an error, and its file stays on disk.
      if (!self->shouldUpload()) {
        if (KRVConstants::isDebugLogEnabled()) {
          KRVDebugPrint("[Kravik][Debug] success excute persist " + self->description() +
                        " with Model:" + stored->description());
        }
        self->setError(std::nullopt);
        self->finish();
        return;
      }
      // What is sent is what was stored, so the stored file is deleted only
      // when it still holds exactly that.
      std::optional<KRVData> body = KRVQuorSerializer::dataWithQUORObject(*stored);
      if (!body) {
        self->failWith("QuorSerializer error nil data");
        return;
      }
      self->sendRequest(std::move(*body));
    });
    // The callback above carries the job on and ends it, so main() returns without calling
    // finish().
    return;
  }
  if (shouldUpload() && !isCancelled()) {
    // Only this direct path passes requestReservedInfo() to the serializer; a stored model is
    // serialized without it.
    std::optional<KRVData> body = KRVQuorSerializer::dataWithQUORObject(*model, requestReservedInfo());
    if (!body) {
      failWith("QuorSerializer error nil data");
      return;
    }
    KRVDebugPrint("[Kravik][Debug] start request");
    sendRequest(std::move(*body));
    return;
  }
  // Neither stores nor uploads: still ends.
  setError(std::nullopt);
  finish();
}

void KRVCommonUploadLogic::scheduleCancelCheck() {
  // The delay is waited out on the worker pool, but the check runs on the main thread. The weak
  // pointer lets a job that ended early be freed before the delay is over.
  std::weak_ptr<KRVCommonUploadLogic> weak = weak_from_this();
  KRVWorkerPool::shared().after(cancel_check_delay_, [weak] {
    KRVHost::runOnMainThread([weak] {
      std::shared_ptr<KRVCommonUploadLogic> self = weak.lock();
      if (!self || self->isFinished() || self->isCancelled()) return;
      KRVDebugPrint("[Kravik][Debug] cancel timeout logic " + self->description());
      self->cancel();
    });
  });
}

void KRVCommonUploadLogic::persistModel(const std::shared_ptr<const KRVQuorObject>& model, Persisted done) {
  // Archived before the write so that the callback can hand on the bytes to compare with later.
  // The callback also holds the model, which keeps it alive until the store has answered.
  std::optional<KRVData> archived = model->archive();
  KRVDataManager::sharedManager().persistObj(
      *model, persistType(), persistFileName(), false,
      [done = std::move(done), model, archived](const std::string& fileName, bool ok) {
        done(ok ? fileName : std::string(), ok ? archived : std::nullopt, model);
      });
}

void KRVCommonUploadLogic::sendRequest(KRVData body) {
  // Each request gets a fresh aid, also when the same report is sent again. The log line below
  // prints only the masked form of the URL.
  std::string url = requestUrlString() + "?aid=" + KRVHelper::generateUUID();
  KRVDebugPrint("[Kravik][Debug] start request to: " + KRVLoggableUrl(url));
  std::weak_ptr<KRVCommonUploadLogic> weak = weak_from_this();
  // The body is passed without std::move because request_data_ takes it over further down.
  std::shared_ptr<KRVHttpRequest> request = KRVHttpRequest::make(
      url, body, httpHeaderField(),
      [weak](const KRVHttpResult& result) {
        if (KRVConstants::isDebugLogEnabled()) {
          KRVDebugPrint(std::string("[Kravik][Debug] response from server: \n--------- Response ---------\n") +
                        ResponseText(result.response) + "\n------ Response Data ------\n" +
                        (result.body ? KRVDataSummary(std::string(result.body->begin(), result.body->end()))
                                     : std::string("(null)")) +
                        "\n--------- Response ---------\n");
        }
        // The answer is logged even if the job is gone, but acted on only while the job still
        // exists.
        if (std::shared_ptr<KRVCommonUploadLogic> self = weak.lock()) self->handleResult(result);
      },
      timeout_seconds_);
  {
    // Both fields are set before start(), because the answer may arrive on another thread at once.
    // The lock is released first, so start() does not run under it.
    std::lock_guard<std::recursive_mutex> guard(lock());
    request_data_ = std::move(body);
    http_request_ = request;
  }
  request->start();
}

void KRVCommonUploadLogic::deleteStoredReport() {
  std::string file;
  std::optional<KRVData> bytes;
  {
    // Name and bytes are copied under one lock so that they belong together, and the store is then
    // called without holding it.
    std::lock_guard<std::recursive_mutex> guard(lock());
    file = stored_file_;
    bytes = stored_bytes_;
  }
  KRVDataManager& store = KRVDataManager::sharedManager();
  // Only while the file still holds what was sent: another program of the
  // user may have written a newer report there meanwhile.
  if (!file.empty() && bytes) {
    store.deleteSentFile(file, persistType(), *bytes);
  } else if (!persistFileKey().empty()) {
    // Reached when this job has no stored name and bytes of its own: the file is then found by the
    // name saved under the key. Here no contents are compared.
    store.deleteFileWithKey(persistFileKey(), persistType(), {});
  }
}

// The checks run from the outside in: transport error, server identifier, the short answer without
// a body, then status and length. The first that fails ends the job, and the stored report stays.
void KRVCommonUploadLogic::handleResult(const KRVHttpResult& result) {
  if (result.error) {
    setError(result.error);
    finish();
    return;
  }
  // Stands in for a missing response so that the header lookups below need no null check; without
  // the identifier header the job then fails.
  const KRVHttpResponse empty;
  const KRVHttpResponse& response = result.response ? *result.response : empty;
  std::optional<std::string> identifier = response.header("Kravik-Version");
  if (!identifier) {
    failWith("Response Data invalid : empty server identifier");
    return;
  }
  // Only the part before the slash is compared, so "kravik/2" passes. Without a slash, find()
  // gives npos and the whole value is compared.
  if (identifier->substr(0, identifier->find('/')) != "kravik") {
    failWith("Response Data invalid : invalid server identifier name");
    return;
  }
  // Must come before the length check, which refuses a body of 3 bytes or less: an nstat of "7"
  // with no body counts as accepted, and the stored report is deleted.
  if (response.header("nstat") == std::optional<std::string>("7") && (!result.body || result.body->empty())) {
    reportSuccessed(true);
    deleteStoredReport();
    setError(std::nullopt);
    finish();
    return;
  }
  const KRVData body = result.body.value_or(KRVData());
  // The announced length must match the bytes received, so an answer cut off on the way is
  // refused.
  if (response.statusCode != 200 || response.expectedContentLength != static_cast<int64_t>(body.size()) ||
      body.size() <= 3) {
    failWith("Response Data invalid");
    return;
  }
  handleResponseData(body, response.verifiedTls);
}

void KRVCommonUploadLogic::applyStrategy(const KRVQsvStrategy& strategy) {
  // If archiving fails only the whole strategy goes unsaved; the single values below are still
  // stored.
  if (std::optional<KRVData> archived = strategy.archive()) {
    KRVDataManager::sharedManager().saveValue(KRVValue(*archived), kKRVStrategyStoreKey, true,
                                              [](const std::optional<KRVError>& error) {
                                                if (!error) KRVDebugPrint("[Kravik][Info] Processed remote strategy");
                                              });
  }
  // Sent back as strategylastUpdateTime in the headers of later requests.
  Persist("com.brinmoor.kravik.strategyTime", KRVValue(static_cast<long long>(strategy.strategylastUpdateTime)));
  // rfind with position 0 tests only the start of the text. An empty address or one with another
  // scheme is skipped and leaves the stored one as it was; "https:" does not match "http:", since
  // its fifth letter is an s.
  if (strategy.url.rfind("http:", 0) == 0) Persist("com.brinmoor.kravik.httpurl", KRVValue(strategy.url));
  if (strategy.httpsUrl.rfind("https:", 0) == 0) Persist("com.brinmoor.kravik.tlsurl", KRVValue(strategy.httpsUrl));
  if (strategy.expUrl.rfind("http:", 0) == 0) Persist("com.brinmoor.kravik.crashhttpurl", KRVValue(strategy.expUrl));
  KRVDebugPrint("[Kravik][Debug] \n------ strategy.quor_httpsExpUrl ------\n " + strategy.httpsExpUrl);
  if (strategy.httpsExpUrl.rfind("https:", 0) == 0) {
    Persist("com.brinmoor.kravik.crashtlsurl", KRVValue(strategy.httpsExpUrl));
  }
  Persist("com.brinmoor.kravik.eventRecordCount", KRVValue(static_cast<long long>(strategy.eventRecordCount)));
  Persist("com.brinmoor.kravik.eventTimeInterval", KRVValue(static_cast<long long>(strategy.eventTimeInterval)));
}

// What the answer carries is saved before its result is looked at, so even a refused report can
// bring a new gateway, clock offset, strategy or device id.
void KRVCommonUploadLogic::handleResponseData(const KRVData& body, bool verifiedConnection) {
  if (isCancelled()) return;
  std::optional<KRVResponsePkg> pkg = KRVQuorSerializer::responsePkgWithData(body);
  if (!pkg) {
    failWith("Error While Parsing ResponseData");
    reportSuccessed(false);
    return;
  }
  KRVDebugPrint("[Kravik][Debug] \n------ ResponsePkg ------\n" + pkg->description() + "\n------ ResponsePkg ------\n");
  if (!pkg->gatewayIp.empty()) Persist("com.brinmoor.kravik.gateway", KRVValue(pkg->gatewayIp));
  // The service's clock only when it sent one: no time is no offset.
  if (pkg->serverTime > 0) {
    // Server time minus local time: 1000500 against 1000000 stores 500, to be added to a local
    // time to get the service's.
    Persist("com.brinmoor.kravik.timedelta",
            KRVValue(static_cast<long long>(pkg->serverTime - KRVHelper::currentTimeStamp())));
  }
  if (!pkg->status.empty()) Persist("com.brinmoor.kravik.responseMsg", KRVValue(pkg->status));
  if (pkg->cmd == KRVStrategyResponseCMD && pkg->sBuffer) {
    // A strategy names the addresses that reports are sent to, so it is taken only from a verified
    // connection. The rest of the answer is still handled.
    if (!verifiedConnection) {
      KRVPrint("[Kravik][Warning] strategy ignored: the connection was not verified");
    } else if (std::optional<KRVQsvStrategy> strategy = KRVQuorSerializer::strategyWithData(*pkg->sBuffer, true)) {
      KRVDebugPrint("[Kravik][Debug] \n------ sBufferObj ------\n " + KRVLoggableStrategy(*strategy));
      applyStrategy(*strategy);
    } else {
      // strategyWithData() gives no reason when it fails, so the buffer is decoded once more just
      // to get the error text.
      KRVError error;
      KRVQuorSerializer::decode(*pkg->sBuffer, &error);
      KRVPrint("[Kravik][Error] strategy not applied: " + error.description);
    }
  }
  if (!pkg->vdid.empty()) KRVDevice::currentDevice().setVDID(pkg->vdid);
  // A non-zero result leaves the stored file in place, since deleteStoredReport() is reached only
  // below.
  if (pkg->result != 0) {
    reportSuccessed(false);
    failWith("server response result not valid " + std::to_string(pkg->result));
    return;
  }
  KRVDebugPrint("[Kravik][Debug] success excute persist & upload " + description());
  reportSuccessed(true);
  deleteStoredReport();
  setError(std::nullopt);
  finish();
}

}  // namespace kravik
