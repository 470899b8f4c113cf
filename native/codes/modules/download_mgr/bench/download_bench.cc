// Range download throughput against curl(1): one file served from a
// loopback server in a process of its own, fetched once by the download
// task (this program started again with --fetch) and once by "curl -o", in
// turns, each a fresh process whose wall time and peak resident memory are
// measured. Both results are checked against the file's SHA-256.
//
//   download_bench [--sizes 32,256] [--runs 3]
//
// Sizes are in MiB. The download task runs as in the client: size probe,
// ranged transfer into the temporary file, rename, and its log written
// through the log facility.

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "http_task.h"
#include "log_utils.h"
#include "test_support/http_test_server.h"
#include "test_support/range_file_handler.h"

// POSIX leaves this declaration to the program; RunProcess passes it on so that children inherit
// the environment.
extern char** environ;

namespace {

using orbion_mac::modules::HttpTask;
using orbion_mac::modules::IHttpTaskListener;

// Lowercase, high half first: 0xA3 gives "a3". Both digest functions end here, so their results
// compare as plain strings.
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string Sha256Of(const char* data, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr);
  return Hex(md, len);
}

std::string Sha256OfFile(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  // This text can't equal a 64-digit digest, so an absent file shows up as a mismatch.
  if (!in) return "(missing)";
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, so gcount rather than the buffer
    // size says how much to hash.
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return Hex(md, len);
}

// --fetch URL PATH: one run of the download task; prints its result code.
int Fetch(const std::string& url, const std::string& path) {
  // The log goes beside the target, inside the directory that Compare removes at the end.
  const std::string log_dir = std::filesystem::path(path).parent_path() / "log";
  LogUtils::GetInstance().SetLogFilePath(log_dir, "bench");
  LogUtils::GetInstance().InitLogFile();
  struct Listener : IHttpTaskListener {
    // Stays nonzero if no result arrives, so that counts as a failure.
    uint32_t result = 0xFFFFFFFF;
    void OnProgress(uint32_t, uint64_t, uint64_t) override {}
    void OnResult(uint32_t, uint32_t error, uint64_t, uint64_t, uint64_t) override { result = error; }
  } listener;
  HttpTask task(&listener);
  // The result is read right after this call, so the benchmark relies on OnResult having come by
  // the time it returns.
  task.StartTask(url, path, "", 0, 1);
  std::printf("%u\n", listener.result);
  return listener.result == 0 ? 0 : 1;
}

// The server process: makes the file, serves it, reports "port sha" on
// `report_fd` and serves until `quit_fd` closes.
[[noreturn]] void Serve(size_t bytes, int report_fd, int quit_fd) {
  auto content = std::make_shared<const std::string>(test_support::PatternBytes(bytes, 42));
  const std::string sha = Sha256Of(content->data(), content->size());
  {
    test_support::HttpTestServer server;
    server.SetHandler("/file.bin", test_support::ServeFile(content));
    // Reported after the handler is set, so the parent can't ask for the file too early.
    std::string line = std::to_string(server.port()) + " " + sha + "\n";
    if (write(report_fd, line.data(), line.size()) < 0) _exit(2);
    close(report_fd);
    char byte;
    // Blocks until end of file, which comes once every write end of the pipe is closed.
    while (read(quit_fd, &byte, 1) > 0) {
    }
  }
  // Skips the exit handlers and stdio flush of the forked copy, which could print the parent's
  // buffered table header a second time.
  _exit(0);
}

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  // On Linux WIFEXITED is false for -1, so a process that could not be spawned fails the check in
  // Compare.
  int status = -1;
};

// Runs argv to its end; wall time and the child's peak resident memory.
Measure RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The spawn call needs a null-terminated array. Its pointers refer to the strings in args, which
  // outlive the call.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the result code printed by --fetch out of the table.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Measure m;
  // Started before the spawn, so process start-up counts for both programs.
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return m;
  }
  posix_spawn_file_actions_destroy(&actions);
  rusage usage{};
  int status = 0;
  // wait4 reports the usage of this one child, where getrusage would give the largest over all
  // children waited for. Linux counts ru_maxrss in KiB.
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  m.peak_kib = usage.ru_maxrss;
  m.status = status;
  return m;
}

// "32,256" gives {32, 256}; a part that does not begin with a number makes stoul throw.
std::vector<size_t> ParseSizes(const std::string& text) {
  std::vector<size_t> sizes;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) sizes.push_back(std::stoul(part));
  return sizes;
}

int Compare(const std::vector<size_t>& sizes_mib, int runs) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  char dir_template[] = "/tmp/orbion-download-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;

  std::printf("%8s %10s %10s %8s %14s %14s %s\n", "size MiB", "task s", "curl s", "ratio", "task peak KiB",
              "curl peak KiB", "sha-256");
  int failures = 0;
  for (size_t mib : sizes_mib) {
    int report[2];
    int quit[2];
    if (pipe(report) != 0 || pipe(quit) != 0) return 1;
    pid_t server = fork();
    if (server == 0) {
      close(report[0]);
      // The server must drop its own copy of this write end, or its read on the quit pipe would
      // never see end of file.
      close(quit[1]);
      Serve(mib << 20, report[1], quit[0]);
    }
    // With this end closed, a server that dies before reporting makes the read below return 0
    // instead of blocking.
    close(report[1]);
    close(quit[0]);
    char line[256] = {};
    ssize_t n = read(report[0], line, sizeof(line) - 1);
    close(report[0]);
    if (n <= 0) return 1;
    unsigned port = 0;
    // Room for 64 digits and the terminator; the width in the scan format keeps within it.
    char sha[80] = {};
    std::sscanf(line, "%u %79s", &port, sha);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file.bin";

    // The huge time makes the first run replace it.
    Measure best_task{1e9, 0, 0};
    Measure best_curl{1e9, 0, 0};
    bool sha_ok = true;
    for (int run = 0; run < runs; ++run) {
      const std::string ours = dir + "/task.bin";
      const std::string theirs = dir + "/curl.bin";
      std::filesystem::remove(ours);
      // A leftover temporary file could let the task resume, and the run would no longer measure a
      // full fetch.
      std::filesystem::remove(ours + ".dt");
      std::filesystem::remove(theirs);
      Measure t = RunProcess({self, "--fetch", url, ours});
      Measure c = RunProcess({"curl", "-s", "-o", theirs, url});
      // One bad run marks the whole size as a mismatch, however the others went.
      sha_ok &= Sha256OfFile(ours) == sha && Sha256OfFile(theirs) == sha;
      sha_ok &= WIFEXITED(t.status) && WEXITSTATUS(t.status) == 0 && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
      // Time and peak are kept apart: runs of 1.2 s with 9000 KiB and 1.0 s with 9500 KiB are
      // shown as 1.0 s and 9500 KiB.
      if (t.seconds < best_task.seconds) best_task = Measure{t.seconds, best_task.peak_kib, 0};
      if (c.seconds < best_curl.seconds) best_curl = Measure{c.seconds, best_curl.peak_kib, 0};
      best_task.peak_kib = std::max(best_task.peak_kib, t.peak_kib);
      best_curl.peak_kib = std::max(best_curl.peak_kib, c.peak_kib);
    }
    // Ends the server's wait; the waitpid below would block forever without it.
    close(quit[1]);
    waitpid(server, nullptr, 0);
    // A ratio above 1 means the download task was slower: 0.6 s against 0.5 s prints 1.20.
    std::printf("%8zu %10.3f %10.3f %8.2f %14ld %14ld %s\n", mib, best_task.seconds, best_curl.seconds,
                best_task.seconds / best_curl.seconds, best_task.peak_kib, best_curl.peak_kib,
                sha_ok ? "match" : "MISMATCH");
    std::fflush(stdout);
    failures += sha_ok ? 0 : 1;
  }
  std::filesystem::remove_all(dir);
  std::printf("times: best of %d runs, each a fresh process; peak: the largest of the runs\n", runs);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) return Fetch(argv[2], argv[3]);
  std::vector<size_t> sizes = {32, 256};
  int runs = 3;
  // Options are read in pairs, so a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = ParseSizes(argv[i + 1]);
    // Text that is not a number reads as 0 and is raised to one run.
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  return Compare(sizes, runs);
}
