/*
 * Makes the two files of an update: a tar archive, by running the tar program as a child process,
 * and a detached signature, by feeding a file through OpenSSL's SHA-256 signing. Both functions
 * return false with the reason in *why, and neither removes a partly written output.
 */
#include "update_feed.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

extern char** environ;

namespace update_feed {

bool MakeUpdateArchive(const std::string& bundle_path, const std::string& archive_path, std::string* why) {
  const std::filesystem::path bundle(bundle_path);
  // Splitting the path lets tar change to the parent first: "/tmp/build/X.app" is packed as
  // "X.app/...", without the folders above it.
  const std::string parent = bundle.parent_path().string();
  const std::string name = bundle.filename().string();
  // gzip's fastest level: a bundle of a sanitizer build is hundreds of
  // megabytes, and the tests pack one for every case.
  std::vector<std::string> args = {"tar", "-c", "--use-compress-program=gzip -1", "-f", archive_path, "-C", parent, name};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must stay alive and unchanged until the
  // spawn. No shell is involved, so spaces in a path need no quoting.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) != 0) {
    *why = "cannot start tar";
    return false;
  }
  int status = 0;
  // Without the retry, a signal during the wait would leave status at 0, which reads as a
  // successful exit.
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
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !in.is_open() || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    *why = "cannot sign " + file;
    return false;
  }
  // The file goes to the digest in blocks: an archive can be hundreds of
  // megabytes.
  std::vector<char> block(1 << 16);
  // The last short block makes read fail yet still counts through gcount: 150000 bytes go in as
  // 65536, 65536 and 18928.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    if (EVP_DigestSignUpdate(ctx.get(), block.data(), static_cast<size_t>(in.gcount())) != 1) {
      *why = "cannot sign " + file;
      return false;
    }
  }
  size_t length = 0;
  // A null buffer only asks for the greatest signature size. The second call sets length to the
  // true size, which can be smaller for some keys, so length and not the vector's size decides
  // what is written.
  if (in.bad() || EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) {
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
  // Tested after close, because buffered bytes may reach the disk only then and a full disk would
  // show up no earlier.
  if (!out) {
    *why = "cannot write " + signature_path;
    return false;
  }
  return true;
}

}  // namespace update_feed
