// logdecode: prints the lines of a client log file, reading enciphered files
// with the log reader's private key.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "log_decoder.h"

namespace {

const char kUsage[] =
    "usage: logdecode --key KEYFILE LOGFILE\n"
    "\n"
    "Prints the lines of a client log file on standard output.\n"
    "\n"
    "  --key KEYFILE  the log reader's secp256k1 private key: a file holding\n"
    "                 64 hex digits, or a PEM private key as openssl writes it;\n"
    "                 '-' reads it from standard input. The key is taken from a\n"
    "                 file so that it never shows in a process listing.\n"
    "  --help         prints this text\n"
    "\n"
    "Enciphered files (with segment breaks, with or without a closing record)\n"
    "and plain text logs are read. A file without closing record (a process\n"
    "that did not shut down in order) gives its whole lines.\n"
    "\n"
    "Exit status: 0 when the whole file was read; 1 when the key does not fit\n"
    "or the file is damaged (the lines before the damage are printed); 2 on a\n"
    "usage error.\n";

bool ReadAll(const std::string& path, std::string* out) {
  if (path == "-") {
    out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Usage(const char* why) {
  std::fprintf(stderr, "logdecode: %s\n\n%s", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key_path;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--key") == 0) {
      if (i + 1 >= argc) return Usage("--key needs a file");
      key_path = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Usage((std::string("unknown option ") + argv[i]).c_str());
    } else if (log_path.empty()) {
      log_path = argv[i];
    } else {
      return Usage("only one log file can be read at a time");
    }
  }
  if (key_path.empty()) return Usage("--key KEYFILE is required");
  if (log_path.empty()) return Usage("a log file is required");

  std::string key_text;
  if (!ReadAll(key_path, &key_text)) {
    std::fprintf(stderr, "logdecode: cannot read the key file %s\n", key_path.c_str());
    return 1;
  }
  logdecode::PrivateKey key{};
  std::string why;
  bool key_ok = logdecode::ParsePrivateKey(key_text, &key, &why);
  std::fill(key_text.begin(), key_text.end(), '\0');
  if (!key_ok) {
    std::fprintf(stderr, "logdecode: %s: %s\n", key_path.c_str(), why.c_str());
    return 1;
  }

  std::string file;
  if (!ReadAll(log_path, &file)) {
    std::fprintf(stderr, "logdecode: cannot read %s\n", log_path.c_str());
    return 1;
  }
  logdecode::DecodeResult result = logdecode::DecodeLog(file, key);
  key.fill(0);
  std::fwrite(result.text.data(), 1, result.text.size(), stdout);
  std::fflush(stdout);
  if (!result.ok) {
    std::fprintf(stderr, "logdecode: %s: %s\n", log_path.c_str(), result.error.c_str());
    return 1;
  }
  return 0;
}
