#pragma once

// The interface of a cloud-gaming plug-in, and how a plug-in bundle offers
// it.
//
// A plug-in bundle is a folder "<Name>.crpl" in the plug-in program's
// Contents/PlugIns: Contents/Info.plist names the shared object
// ("CFBundleExecutable", in Contents/MacOS) and the principal class
// ("NSPrincipalClass"). The shared object exports the C factory below,
// which makes an instance of the principal class, or returns null when it
// has no class of that name. Instances are deleted by the program through
// the virtual destructor while the shared object is still loaded.

#include <string>

class CRPluginProtocol {
 public:
  virtual ~CRPluginProtocol() = default;
  // Used in log lines.
  virtual std::string name() = 0;
  // False: failure.
  virtual bool initialize() = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void uninitialize() = 0;
};

// Name of the factory symbol, and its type.
#define CR_PLUGIN_FACTORY_SYMBOL "CRPluginCreateInstance"
extern "C" {
typedef CRPluginProtocol* (*CRPluginFactory)(const char* principal_class);
}

// A bundle's principal class as its loaded shared object offers it: the
// class's name and the factory that makes its instances (null when the
// shared object exports none).
struct CRPluginClass {
  std::string name;
  CRPluginFactory factory = nullptr;
};
