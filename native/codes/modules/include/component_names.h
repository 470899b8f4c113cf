#pragma once

// The names the client gives its components (IComponent::SetName) and by
// which they find each other (common::QueryComInterface). The start-up
// creates them in the order listed here.

#include <string>

namespace orbion_mac {

inline const std::string kComDownloadMgr = "com_download_mgr";
inline const std::string kComIpcElectron = "com_ipc_electron_ui";
inline const std::string kComIpcCloudPlugin = "com_ipc_cloud_plugin";
inline const std::string kComGameMgr = "com_game_mgr";
inline const std::string kComElectronMgr = "com_electron_mgr";
inline const std::string kComAssistMgr = "com_assist_mgr";

}  // namespace orbion_mac
