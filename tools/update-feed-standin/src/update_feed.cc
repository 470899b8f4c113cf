#include "update_feed.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern char** environ;

namespace update_feed {

bool MakeUpdateArchive(const std::string& bundle_path, const std::string& archive_path, std::string* why) {
  const std::filesystem::path bundle(bundle_path);
  const std::string parent = bundle.parent_path().string();
  const std::string name = bundle.filename().string();
  std::vector<std::string> args = {"tar", "-c", "-z", "-f", archive_path, "-C", parent, name};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) != 0) {
    *why = "cannot start tar";
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "tar failed";
    return false;
  }
  return true;
}

bool SignFile(const std::string& private_key_path, const std::string& file, const std::string& signature_path,
              std::string* why) {
  std::unique_ptr<FILE, decltype(&fclose)> key_file(fopen(private_key_path.c_str(), "r"), fclose);
  if (!key_file) {
    *why = "cannot read " + private_key_path;
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(key_file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t length = 0;
  if (!key || !in.is_open() || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) {
    *why = "cannot sign " + file;
    return false;
  }
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1) {
    *why = "cannot sign " + file;
    return false;
  }
  std::ofstream out(signature_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(length));
  out.close();
  if (!out) {
    *why = "cannot write " + signature_path;
    return false;
  }
  return true;
}

}  // namespace update_feed
