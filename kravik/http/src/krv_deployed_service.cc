/*
 * Passes the deployment settings to the reporter: one function sets the service root and installs
 * the HTTP transport, the other only reads whether the reporter is switched on.
 */
#include "kravik/krv_deployed_service.h"

#include <memory>

#include "deploy_settings.h"
#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_config.h"
#include "kravik/krv_http_request.h"

namespace kravik {

void KRVUseDeployedService() {
  const common::DeploySettings& settings = common::DeploySettings::Get();
  KRVConstants::setServiceRoot(settings.crash_url);
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(settings.ca_file));
}

bool KRVDeployedReporterOn() { return common::DeploySettings::Get().CrashReporterOn(); }

}  // namespace kravik
