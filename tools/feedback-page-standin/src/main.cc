// feedback-page-standin: reads the feedback page address a client opened,
// decrypts its "data" with the page's private key and prints what the page
// received as one JSON line per address.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "feedback_page.h"

namespace {

const char kUsage[] =
    "usage: feedback-page-standin [--key KEYFILE] ADDRESS...\n"
    "       feedback-page-standin [--key KEYFILE] -\n"
    "\n"
    "Stands in for the cloud-gaming service's feedback page. For each address\n"
    "the client opened (or each line of standard input with '-') it prints one\n"
    "JSON line of what the page received:\n"
    "  {\"page\": the address without its query,\n"
    "   \"query_items\": the names of the query items in order,\n"
    "   \"data\": the decrypted pairs as an object (null when \"data\" has no value),\n"
    "   \"pairs\": the same pairs as [key, value] in the order sent,\n"
    "   \"data_blocks\": how many RSA blocks \"data\" held,\n"
    "   \"custom\": the \"custom\" item parsed as JSON}\n"
    "The query is read as a browser page reads it: '+' is a blank, %XX a byte.\n"
    "\n"
    "  --key KEYFILE  the page's RSA private key (PEM). Default: the project's\n"
    "                 feedback test key, " FEEDBACK_TEST_PRIVATE_KEY "\n"
    "                 (the private half of the client's built-in feedback key;\n"
    "                 a test key only, never a service's key)\n"
    "  --help         prints this text\n"
    "\n"
    "Exit status: 0 when every address was read; 1 when one was not (its line\n"
    "is {\"error\": why}) or the key does not load; 2 on a usage error.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "feedback-page-standin: %s\n\n%s", why.c_str(), kUsage);
  return 2;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string key_path = FEEDBACK_TEST_PRIVATE_KEY;
  std::vector<std::string> addresses;
  bool from_stdin = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--key") {
      if (i + 1 >= argc) return Usage("--key needs a file");
      key_path = argv[++i];
    } else if (arg == "-") {
      from_stdin = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      addresses.push_back(arg);
    }
  }
  if (addresses.empty() && !from_stdin) return Usage("an address is required");

  std::ifstream key_file(key_path, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
  std::unique_ptr<EVP_PKEY, PkeyFree> key(feedback_page::LoadPrivateKey(pem));
  if (!key) {
    std::fprintf(stderr, "feedback-page-standin: no private key in %s\n", key_path.c_str());
    return 1;
  }

  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  int status = 0;
  auto read_one = [&](const std::string& address) {
    Json::Value line;
    if (!feedback_page::ReadAddress(address, key.get(), &line)) status = 1;
    std::cout << Json::writeString(writer, line) << std::endl;
  };
  for (const auto& address : addresses) read_one(address);
  if (from_stdin) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty()) read_one(line);
    }
  }
  return status;
}
