#include "feedback_utils.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common_info.h"
#include "deploy_settings.h"
#include "home_folder.h"
#include "feedback_rules.h"
#include "http_request_utils.h"
#include "log_throttle.h"
#include "log_utils.h"
#include "promise/promise.h"
#include "singleton.h"
#include "utils.h"

namespace orbion_mac::base {
namespace {

using feedback::StashInfo;

// What the UI asked to upload.
struct UploadIds {
  std::string app_id;
  std::string feedback_id;
  bool operator==(const UploadIds&) const = default;
};

// Uploads asked for while one runs, waiting for their turn. Each upload
// packs both log folders and holds a worker for the pause after packing,
// and the UI may ask at will: run side by side, a stream of asks held every
// worker of the pool (the launch chain's steps among them) and queued
// without end.
constexpr std::size_t kMaxWaitingUploads = 8;

// The values of one upload, fixed when it begins.
struct Upload {
  UploadIds ids;
  std::string user_id;
  std::string uin;
  std::string version;
  std::string package_name;
  std::string package_file;
  std::string package_path;
  // The package as step 2 opened and checked it: step 3 sends that file,
  // whatever stands at its name by then.
  std::shared_ptr<const orbion_platform::KeptFile> package;
};

}  // namespace

class FeedbackUtils::Pimpl : public std::enable_shared_from_this<FeedbackUtils::Pimpl> {
 public:
  explicit Pimpl(Options options) : options_(std::move(options)) {}
  // The uploader ends: the drops no count line has told yet.
  ~Pimpl() {
    dropped_.TellRest(LogDropped);
    refused_.TellRest(LogRefused);
  }

  void Init() { LOG_TRACE("[FeedbackUtils::Pimpl]Init"); }
  void Finalize() { LOG_TRACE("[FeedbackUtils::Pimpl]Finalize"); }

  // One upload at a time: an ask while one runs waits for it (the same
  // ids once; at most kMaxWaitingUploads), past that it is dropped.
  void UploadLogFiles(const std::string& app_id, const std::string& feedback_id) {
    LOG_TRACE("[FeedbackUtils::Pimpl]UploadLogFiles");
    if (!feedback::IsUploadIdAllowed(app_id) || !feedback::IsUploadIdAllowed(feedback_id)) {
      Refuse(app_id.size(), feedback_id.size());
      return;
    }
    UploadIds ids{app_id, feedback_id};
    // Decided under the lock, logged after it: the log may keep a caller
    // waiting, and the lock is also taken by the upload that ends on a
    // worker.
    bool dropped = false;
    {
      std::lock_guard<std::mutex> hold(uploads_lock_);
      if (running_) {
        if (*running_ == ids || std::find(waiting_.begin(), waiting_.end(), ids) != waiting_.end()) return;
        if (waiting_.size() < kMaxWaitingUploads) {
          waiting_.push_back(std::move(ids));
          return;
        }
        dropped = true;
      } else {
        running_ = ids;
      }
    }
    if (!dropped) {
      Begin(ids);
      return;
    }
    dropped_.Log(
        0,
        [] {
          LOG_ERROR("[FeedbackUtils::Pimpl]UploadLogFiles, {} uploads wait already: dropped", kMaxWaitingUploads);
        },
        LogDropped);
  }

 private:
  // The upload of `ids` ran to its end (or never began): the next waiting
  // one begins.
  void Finished() {
    UploadIds next;
    {
      std::lock_guard<std::mutex> hold(uploads_lock_);
      if (waiting_.empty()) {
        running_.reset();
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
      running_ = next;
    }
    Begin(next);
  }

  void Begin(const UploadIds& ids) {
    const std::string home = common::HomeFolder();
    if (home.empty()) {
      LOG_ERROR("[FeedbackUtils::Pimpl]UploadLogFiles, get pw_dir failed");
      Finished();
      return;
    }
    CommonInfo& store = common::Singleton<CommonInfo>::GetInstance();
    auto upload = std::make_shared<Upload>();
    upload->ids = ids;
    upload->user_id = std::to_string(store.GetLongValue(kCommonInfoLongZnlId));
    upload->uin = store.GetStringValue(kCommonInfoStringUin);
    upload->version = common::Singleton<common::Utils>::GetInstance().GetFullVersionString();
    upload->package_name =
        feedback::PackageName(upload->user_id, upload->version, std::to_string(std::time(nullptr)));
    upload->package_file = upload->package_name + ".pkg";
    upload->package_path = home + "/Library/Caches/" + upload->package_file;

    auto chain = std::make_shared<common::Promise>();
    auto stash = std::make_shared<StashInfo>();
    auto self = shared_from_this();
    // Each step holds the chain; the chain lets go of a step once it ran or
    // was dropped, so nothing outlives the upload.
    chain->Then([self, chain, upload] { self->Pack(chain, *upload); });
    chain->Then([self, chain, upload, stash] { self->QueryStashInfo(chain, *upload, stash); });
    chain->Then([self, chain, upload, stash] { self->Upload2Stash(chain, *upload, *stash); });
    chain->Then([self, chain, upload] { self->Confirm(chain, *upload); });
    // After the confirmation's reply: the next upload's turn.
    chain->Then([self, chain] {
      chain->Resolve();
      self->Finished();
    });
    chain->Catch([self, upload] {
      LOG_ERROR("[FeedbackUtils::Pimpl]UploadLogFiles, catch...");
      common::Singleton<common::Utils>::GetInstance().RemoveFile(upload->package_path);
      self->Finished();
    });
  }

  // Ids longer than any the trace system gives: the ask goes no further.
  // The UI may send such asks at will: the first few are logged in full,
  // the rest counted.
  void Refuse(std::size_t app_id_bytes, std::size_t feedback_id_bytes) {
    refused_.Log(
        0,
        [&] {
          LOG_ERROR("[FeedbackUtils::Pimpl]UploadLogFiles, ids of {} and {} bytes refused: at most {} bytes each",
                    app_id_bytes, feedback_id_bytes, feedback::kMaxUploadIdBytes);
        },
        LogRefused);
  }

  static void LogRefused(const common::LogThrottle::Tally& tally) {
    LOG_ERROR("[FeedbackUtils::Pimpl]UploadLogFiles, {} more uploads with ids too long refused, {} in all",
              tally.Held(), tally.total);
  }

  static void LogDropped(const common::LogThrottle::Tally& tally) {
    LOG_ERROR("[FeedbackUtils::Pimpl]UploadLogFiles, {} more uploads dropped, {} in all", tally.Held(),
              tally.total);
  }

  HttpRequestUtils& Web() {
    return options_.web ? *options_.web : common::Singleton<HttpRequestUtils>::GetInstance();
  }

  std::string GetCurrentTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {0};
    std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    LOG_TRACE("[FeedbackUtils::Pimpl]GetCurrentTime, {}", text);
    return text;
  }

  // Step 1. A failed zip is not looked at here: step 2 finds no package.
  void Pack(const std::shared_ptr<common::Promise>& chain, const Upload& upload) {
    common::Singleton<common::Utils>::GetInstance().BuildLogZipFile(upload.package_file);
    if (options_.pack_wait.count() > 0) std::this_thread::sleep_for(options_.pack_wait);
    chain->Resolve();
  }

  // Step 2.
  void QueryStashInfo(const std::shared_ptr<common::Promise>& chain, Upload& upload,
                      const std::shared_ptr<StashInfo>& stash) {
    // Opened as every kept file is (no FIFO waited on, no link followed):
    // its size is the one checked, and the bytes sent are read from it.
    auto package = std::make_shared<const orbion_platform::KeptFile>(
        orbion_platform::OpenKeptFileForReading(upload.package_path, std::numeric_limits<uint64_t>::max()));
    const int64_t size = package->ok() ? static_cast<int64_t>(package->size) : 0;
    if (!feedback::IsPackageSizeAllowed(size)) {
      LOG_ERROR("[FeedbackUtils::Pimpl]UploadLogFiles, package size: {}", size);
      chain->Reject();
      return;
    }
    auto param = std::make_shared<QueryFeedbackStashInfoParam>();
    param->uin = upload.uin;
    param->user_id = upload.user_id;
    param->time = GetCurrentTime();
    param->desc = "uploaded by orbionmac";
    param->version = upload.version;
    param->filename = upload.package_name;
    param->size = size;
    param->feedback_id = upload.ids.feedback_id;
    upload.package = std::move(package);
    if (!AsyncUploadLogMeta4StashInfo(chain, param, stash)) chain->Reject();
  }

  bool AsyncUploadLogMeta4StashInfo(const std::shared_ptr<common::Promise>& chain,
                                    const std::shared_ptr<QueryFeedbackStashInfoParam>& param,
                                    const std::shared_ptr<StashInfo>& stash) {
    return Web().AsyncQueryFeedbackStashInfo(
        param,
        [chain, stash](QueryProtoResult* reply) {
          if (feedback::ReadStashInfo(reply, stash.get())) {
            chain->Resolve();
          } else {
            chain->Reject();
          }
        },
        feedback::kWebTimeout);
  }

  // Step 3.
  void Upload2Stash(const std::shared_ptr<common::Promise>& chain, const Upload& upload, const StashInfo& stash) {
    auto param = std::make_shared<UploadFile2StashParam>();
    param->file_path = upload.package_path;
    param->file = upload.package;
    param->url = stash.url;
    param->secret_id = common::DeploySettings::Get().stash_secret_id;
    // No secret key is built in: the signature does not use one.
    param->sign_key = stash.signkey;
    param->sign_time = stash.signtime;
    if (!AsyncUploadLogFile2Stash(chain, param)) chain->Reject();
  }

  bool AsyncUploadLogFile2Stash(const std::shared_ptr<common::Promise>& chain,
                                const std::shared_ptr<UploadFile2StashParam>& param) {
    const int64_t size = param->file && param->file->ok() ? static_cast<int64_t>(param->file->size) : 0;
    return Web().AsyncUploadFile2Stash(
        param,
        [chain](QueryProtoResult* reply) {
          if (feedback::IsReplyOk(reply)) {
            chain->Resolve();
          } else {
            chain->Reject();
          }
        },
        feedback::StashUploadTimeout(size));
  }

  // Step 4. The package, stored, goes before the confirmation is asked
  // for: its answer may begin the next upload at once, which packs under
  // the same name within the same second (removed after the ask, that
  // package went instead, and its upload failed).
  void Confirm(const std::shared_ptr<common::Promise>& chain, const Upload& upload) {
    common::Singleton<common::Utils>::GetInstance().RemoveFile(upload.package_path);
    std::string query =
        feedback::ConfirmQuery(upload.uin, upload.ids.feedback_id, upload.package_name, upload.ids.app_id);
    if (!AsyncBuildLogFileLink2TraceSys(chain, std::move(query))) chain->Reject();
  }

  bool AsyncBuildLogFileLink2TraceSys(const std::shared_ptr<common::Promise>& chain, std::string query) {
    return Web().AsyncReportLogFile2TraceSys(
        std::move(query),
        [chain](QueryProtoResult* reply) {
          if (feedback::IsReplyOk(reply)) {
            chain->Resolve();
          } else {
            chain->Reject();
          }
        },
        feedback::kWebTimeout);
  }

  const Options options_;

  std::mutex uploads_lock_;
  std::optional<UploadIds> running_;
  std::deque<UploadIds> waiting_;
  common::LogThrottle dropped_;
  common::LogThrottle refused_;
};

FeedbackUtils::FeedbackUtils() : FeedbackUtils(Options{}) {}

FeedbackUtils::FeedbackUtils(Options options) : pimpl_(std::make_shared<Pimpl>(std::move(options))) {}

void FeedbackUtils::UploadLogFiles(const std::string& app_id, const std::string& feedback_id) {
  pimpl_->UploadLogFiles(app_id, feedback_id);
}

void FeedbackUtils::Init() { pimpl_->Init(); }

void FeedbackUtils::Finalize() { pimpl_->Finalize(); }

}  // namespace orbion_mac::base
