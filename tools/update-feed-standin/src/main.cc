// update-feed-standin: makes signed update archives of a bundle and serves
// a folder of them over HTTPS on 127.0.0.1.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "test_support/http_test_server.h"
#include "update_feed.h"

namespace {

// Runs one of two commands: pack makes an archive of a bundle and signs it, serve hands out the
// files of one folder over HTTPS until a signal stops it. The mode and the exact argument count
// choose the command; everything else ends in the usage text, with status 0 when asked for and 2
// when not. The two share no state but the folder on disk, so what pack writes there can be
// fetched by file name from serve.
int Usage(std::ostream& out, int status) {
  out << "usage:\n"
         "  update-feed-standin pack <bundle.app> <out-folder> [<private-key.pem>]\n"
         "      writes <out-folder>/<bundle>.tar.gz and its signature <...>.tar.gz.sig,\n"
         "      signed with the private key (default: the project's update test key)\n"
         "  update-feed-standin serve <folder>\n"
         "      serves the folder's files over HTTPS on 127.0.0.1 (GET /<file name>);\n"
         "      prints {\"listening\": <base address>, \"ca_file\": <certificate>} and\n"
         "      serves until SIGTERM or SIGINT\n";
  return status;
}

int Pack(const std::string& bundle, const std::string& out, const std::string& key) {
  const std::string archive = out + "/" + std::filesystem::path(bundle).stem().string() + ".tar.gz";
  std::string why;
  // The || runs SignFile only after the archive is complete, since the signature covers the file
  // as it stands on disk. If signing fails, the archive stays in the folder.
  if (!update_feed::MakeUpdateArchive(bundle, archive, &why) ||
      !update_feed::SignFile(key, archive, archive + ".sig", &why)) {
    std::cerr << why << "\n";
    return 1;
  }
  std::cout << archive << "\n" << archive << ".sig\n";
  return 0;
}

int Serve(const std::string& folder) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // The server's threads inherit the mask: only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  test_support::HttpTestServer::Options options;
  options.tls = true;
  test_support::HttpTestServer server(options);
  server.SetDefaultHandler([folder](const test_support::HttpRequestRecord& request) {
    const std::string name = request.path.substr(1);
    // One plain file name is accepted: "/" leaves an empty name, "/a/b" holds a slash and
    // "/.hidden" starts with a dot, so all three get 404.
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
      return test_support::HttpReply::Status(404);
    }
    // The file is opened anew for each request, so one added while the server runs can be fetched
    // too.
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) return test_support::HttpReply::Status(404);
    return test_support::HttpReply::Ok(std::string(std::istreambuf_iterator<char>(in), {}),
                                       "application/octet-stream");
  });
  // The flush of endl matters: a parent reading through a pipe would otherwise not see the line
  // while this process sits in sigwait.
  std::cout << "{\"listening\": \"" << server.BaseUrl() << "\", \"ca_file\": \"" << server.CaFile() << "\"}"
            << std::endl;
  int signal = 0;
  // A signal that came after the mask was set is still pending and is taken here at once, so Stop
  // runs either way.
  sigwait(&stop, &signal);
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") return Usage(std::cout, 0);
  if (mode == "pack" && (argc == 4 || argc == 5)) return Pack(argv[2], argv[3], argc == 5 ? argv[4] : UPDATE_TEST_PRIVATE_KEY);
  if (mode == "serve" && argc == 3) return Serve(argv[2]);
  return Usage(std::cerr, 2);
}
