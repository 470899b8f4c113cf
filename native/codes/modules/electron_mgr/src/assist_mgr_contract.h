#pragma once

// The assistant settings component "com_assist_mgr" as the UI bridge uses
// it. Its own header is used when the component is part of the program;
// until then this file declares the same interface, so that the bridge
// already answers the UI's assistant commands (without the component, as
// "no settings").

#if __has_include("assist_mgr_interface.h")
#include "assist_mgr_interface.h"
#else

#include <cstdint>
#include <memory>

#include "component.h"
#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules {

class IAssistMgrListener {
 public:
  virtual void OnHbdAssistRecv(const orbion_data::ob_ui::HBDAssistInfo& info, bool ok) = 0;
  virtual void OnMrtAssistRecv(const orbion_data::ob_ui::MRTAssistInfo& info, bool ok) = 0;
  virtual void OnQvrAssistRecv(const orbion_data::ob_ui::QVRAssistInfo& info, bool ok) = 0;

 protected:
  ~IAssistMgrListener() = default;
};

class IAssistMgr : public common::IComponent {
 public:
  virtual bool AddListener(std::weak_ptr<IAssistMgrListener> listener) = 0;
  virtual bool AsyncQueryGameAssist(uint64_t game_id, bool query_directly) = 0;
  virtual bool AsyncReportGameAssist(const orbion_data::ob_ui::OrbionMessage& message, uint64_t game_id) = 0;
};

}  // namespace orbion_mac::modules

#endif
