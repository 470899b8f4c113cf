// The components that connect the sockets refuse to start without the
// components they need.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "component.h"
#include "component_mgr.h"
#include "component_names.h"
#include "deploy_settings.h"

namespace {

// A null from GenComponent is passed back unnamed, so each caller asserts on the result before
// using it.
std::shared_ptr<common::IComponent> Create(const char* class_name, const std::string& name) {
  std::shared_ptr<common::IComponent> component = common::ComponentMgr::Instance().GenComponent(class_name);
  if (component) component->SetName(name);
  return component;
}

TEST(ComponentInitTest, GameManagerWithoutThePluginEndpointOpensNoSocket) {
  const std::string socket = common::DeploySettings::Get().SocketFile("ob_gs.socket");
  // Clears a socket file left by an earlier run, which would fail the lstat check below; a file
  // that is already absent is fine, so the result is ignored.
  unlink(socket.c_str());
  auto game_mgr = Create("orbion_mac::modules::GameMgr", orbion_mac::kComGameMgr);
  ASSERT_TRUE(game_mgr);
  EXPECT_FALSE(game_mgr->Init());
  struct stat st {};
  // Nonzero means no entry has that path; lstat would also find a dangling symbolic link, which
  // stat would miss.
  EXPECT_NE(lstat(socket.c_str(), &st), 0);
}

TEST(ComponentInitTest, UiBridgeNeedsTheUiEndpointAndTheGameManager) {
  auto bridge = Create("orbion_mac::modules::ElectronMgr", orbion_mac::kComElectronMgr);
  ASSERT_TRUE(bridge);
  EXPECT_FALSE(bridge->Init()) << "neither";
  ASSERT_TRUE(Create("orbion_mac::modules::IpcElectronUi", orbion_mac::kComIpcElectron));
  // Init runs a second time on the same bridge, after its first refusal.
  EXPECT_FALSE(bridge->Init()) << "no game manager";
}

}  // namespace
