// The client program's entry: greet, build the application (which runs the
// start-up), run its loop, and report a standard exception that escapes
// them with exit status 1.
#include <exception>
#include <iostream>

#include "orbion_app.h"
#include "singleton.h"

int main(int argc, char** argv) {
  std::cout << "Hello, Orbion Mac Run!" << std::endl;
  try {
    orbion_mac::OrbionMacAPP& app = common::Singleton<orbion_mac::OrbionMacAPP>::GetInstance();
    app.Init(argc, argv, true, 100, L"");
    app.Run();
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}
