// Every component class of the program has its factory registered: the
// registrars live in object files that nothing else references, which a
// linker drops unless the component libraries are linked as object files.
#include <gtest/gtest.h>

#include "component_mgr.h"

namespace {

TEST(ComponentFactoriesTest, EveryComponentOfTheProgramCanBeCreatedByName) {
  const char* classes[] = {
      "orbion_mac::modules::DownloadMgr",
      "orbion_mac::modules::IpcElectronUi",
      "orbion_mac::modules::IpcCloudPlugin",
      "orbion_mac::modules::GameMgr",
      "orbion_mac::modules::ElectronMgr",
      "orbion_mac::modules::AssistMgr",
  };
  for (const char* name : classes) {
    EXPECT_TRUE(common::ComponentMgr::Instance().GetFactory(name)) << name;
  }
}

}  // namespace
