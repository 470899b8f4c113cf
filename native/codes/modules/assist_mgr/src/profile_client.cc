/*
 * Turns a read or a store of a game's settings into a parameter object and passes it, with the
 * caller's callback and one shared time-out, to a web client chosen at construction.
 */
#include "profile_client.h"

#include "singleton.h"

namespace orbion_mac::modules::assist {
namespace {

constexpr uint16_t kTimeoutSeconds = 5;

class WebProfileClient : public ProfileClient {
 public:
  explicit WebProfileClient(std::shared_ptr<base::HttpRequestUtils> web) : owned_(std::move(web)) {
    // Tests owned_ rather than `web`, which is null once moved from. owned_ keeps a given client
    // alive as long as this object, so the raw pointer stays valid and both calls can use it
    // without asking which client it is.
    web_ = owned_ ? owned_.get() : &common::Singleton<base::HttpRequestUtils>::GetInstance();
  }

  bool Read(uint64_t game_id, base::HttpRequestCallback callback) override {
    auto param = std::make_shared<base::QueryAssistConfigParam>();
    param->game_id = game_id;
    return web_->AsyncQueryGameAssistConfig(param, std::move(callback), kTimeoutSeconds);
  }

  bool Write(uint64_t game_id, std::string client_config, base::HttpRequestCallback callback) override {
    auto param = std::make_shared<base::ReportAssistConfigParam>();
    param->game_id = game_id;
    param->client_config = std::move(client_config);
    return web_->AsyncReportGameAssistConfig(param, std::move(callback), kTimeoutSeconds);
  }

 private:
  std::shared_ptr<base::HttpRequestUtils> owned_;
  base::HttpRequestUtils* web_;  // owned_, or the process's one
};

}  // namespace

std::shared_ptr<ProfileClient> MakeWebProfileClient(std::shared_ptr<base::HttpRequestUtils> web) {
  return std::make_shared<WebProfileClient>(std::move(web));
}

}  // namespace orbion_mac::modules::assist
