#include "CRPluginBundle.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "CRCorePlatform.h"
#include "plist_io.h"
#include "scoped_fd.h"

namespace crbase {
namespace {

using orbion_platform::ScopedFd;

// A path part of the bundle that cannot name something outside its folder.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string OwnershipRefusal(const struct stat& st, uid_t me) {
  if (st.st_uid != me && st.st_uid != 0) return "owned by user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return "";
}

PluginBundleResult LoadPluginBundle(const std::string& path) {
  PluginBundleResult result;
  const uid_t me = geteuid();
  struct stat st;
  auto refuse = [&](const std::string& part, const std::string& why) {
    result.outcome = PluginBundleResult::kRefused;
    result.reason = part + " " + why;
    return std::move(result);
  };
  auto invalid = [&](const std::string& why) {
    result.outcome = PluginBundleResult::kInvalidClass;
    result.reason = why;
    return std::move(result);
  };

  // Only a bundle folder that does not open is skipped without a word. One
  // that opens is a bundle; without a readable list in it there is no
  // principal class to take, which is an invalid plug-in class.
  ScopedFd bundle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bundle.valid() || ::fstat(bundle.get(), &st) != 0) return result;
  if (auto why = OwnershipRefusal(st, me); !why.empty()) return refuse("the bundle", why);
  ScopedFd contents(::openat(bundle.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!contents.valid() || ::fstat(contents.get(), &st) != 0) return invalid("no Contents folder");
  if (auto why = OwnershipRefusal(st, me); !why.empty()) return refuse("Contents", why);

  // Never waited on: a FIFO in its place is refused by the read.
  ScopedFd info(::openat(contents.get(), "Info.plist", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!info.valid() || ::fstat(info.get(), &st) != 0) return invalid("no Info.plist");
  if (auto why = OwnershipRefusal(st, me); !why.empty()) return refuse("Info.plist", why);
  auto plist = orbion_platform::plist::ReadFd(info.get());
  if (!plist || !plist->AsDictionary()) return invalid("unreadable Info.plist");
  const auto* executable = plist->Find("CFBundleExecutable");
  const auto* principal = plist->Find("NSPrincipalClass");
  if (executable == nullptr || !executable->AsString() || !IsPlainName(*executable->AsString())) {
    return invalid("no executable");
  }
  if (principal == nullptr || !principal->AsString() || principal->AsString()->empty()) {
    return invalid("no principal class");
  }

  ScopedFd macos(::openat(contents.get(), "MacOS", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!macos.valid() || ::fstat(macos.get(), &st) != 0) return invalid("no MacOS folder");
  if (auto why = OwnershipRefusal(st, me); !why.empty()) return refuse("MacOS", why);
  ScopedFd object(::openat(macos.get(), executable->AsString()->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!object.valid() || ::fstat(object.get(), &st) != 0) return invalid("no executable file");
  if (!S_ISREG(st.st_mode)) return invalid("executable is not a file");
  if (auto why = OwnershipRefusal(st, me); !why.empty()) return refuse(*executable->AsString(), why);

  // Loaded through the descriptor that was checked. The loader knows a
  // library by the name it was opened under, so the descriptor stays open
  // as long as the library stays loaded (the life of the process): a later
  // bundle can never get the same "/proc/self/fd/<n>" name and with it the
  // earlier library.
  int kept = ::fcntl(object.get(), F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return invalid("cannot load: out of descriptors");
  std::string through = "/proc/self/fd/" + std::to_string(kept);
  void* handle = ::dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ::close(kept);
    const char* error = ::dlerror();
    return invalid(std::string("cannot load: ") + (error ? error : "?"));
  }
  const CRPluginClass plugin_class{*principal->AsString(),
                                   reinterpret_cast<CRPluginFactory>(::dlsym(handle, CR_PLUGIN_FACTORY_SYMBOL))};
  if (!CRCorePlatform::validatePluginClass(plugin_class)) return invalid("no factory");
  // A shared object without a class of that name makes no instance: that
  // principal class is as unusable as one without a factory.
  CRPluginProtocol* instance = plugin_class.factory(plugin_class.name.c_str());
  if (instance == nullptr) return invalid("no class " + plugin_class.name);
  result.outcome = PluginBundleResult::kLoaded;
  result.instance.reset(instance);
  return result;
}

}  // namespace crbase
