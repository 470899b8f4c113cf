#pragma once

// The log feedback upload: packs the client's and the streaming library's
// log folders into one zip package in the user's Caches folder, asks the
// trace service where and how to upload it, uploads it to object storage,
// confirms it to the trace service and deletes the package. Each upload is
// a chain of four steps on the worker pool; nothing is reported back, the
// requests and the log are its only traces.

#include <chrono>
#include <memory>
#include <string>

namespace orbion_mac::base {

class HttpRequestUtils;

class FeedbackUtils {
 public:
  class Pimpl;

  struct Options {
    // Pause after packing, before the package is measured.
    std::chrono::milliseconds pack_wait{std::chrono::seconds(15)};
    // The web client to use; empty: the process's one.
    std::shared_ptr<HttpRequestUtils> web;
  };

  // The client's instance, reached through common::Singleton.
  FeedbackUtils();
  explicit FeedbackUtils(Options options);

  // Starts one upload and returns at once; while another runs, it waits
  // for its turn (see feedback_utils.cc). Ids longer than the trace
  // system's (feedback::kMaxUploadIdBytes) are refused with a line; the
  // ids are taken by reference, so that such ids (a UI frame may hold 16
  // MiB) are never copied.
  void UploadLogFiles(const std::string& app_id, const std::string& feedback_id);
  void Init();
  void Finalize();

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::base
