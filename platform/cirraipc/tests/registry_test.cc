// The registry folder and its entries, and finding the owner of a loopback
// peer in the kernel's socket listing.

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cirraipc.h"
#include "peer_owner.h"
#include "registry.h"
#include "test_support/temp_dir.h"

namespace orbion_platform::cirraipc::internal {
namespace {

TEST(RegistryRules, FolderLinesAndIdentifiers) {
  EXPECT_EQ(RegistryFolderFor("/run/user/1000", 1000), "/run/user/1000/cirraipc");
  EXPECT_EQ(RegistryFolderFor("", 1000), "/tmp/cirraipc-1000");
  EXPECT_EQ(RegistryFolderFor(nullptr, 0), "/tmp/cirraipc-0");

  struct Line {
    const char* text;
    std::optional<int> port;
  };
  for (const Line& c : std::vector<Line>{
           {"127.0.0.1:4242\n", 4242},
           {"127.0.0.1:4242", 4242},
           {"127.0.0.1:65535\n", 65535},
           {"127.0.0.1:0\n", std::nullopt},
           {"127.0.0.1:65536\n", std::nullopt},
           {"127.0.0.1:\n", std::nullopt},
           {"127.0.0.1:42x\n", std::nullopt},
           {"127.0.0.1:-1\n", std::nullopt},
           {"10.0.0.1:4242\n", std::nullopt},
           {"localhost:4242\n", std::nullopt},
           {"127.0.0.1:4242\n\n", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(ParseRegistryLine(c.text), c.port) << c.text;
  EXPECT_EQ(ParseRegistryLine(RegistryLine(5001)), 5001);

  for (const char* good : {"cirraipc1", "cirraipc4194304", "cirraipc0"}) EXPECT_TRUE(ValidProtocolId(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "../x", ".tmp-cirraipc1"}) EXPECT_FALSE(ValidProtocolId(bad)) << bad;
  EXPECT_FALSE(ValidProtocolId(std::string(201, 'a')));
}

TEST(RegistryFolder, CreatedPrivateAndRefusedWhenUnsafe) {
  test_support::TempDir dir;
  std::string folder = dir.File("reg");
  std::string error;
  ASSERT_TRUE(EnsureRegistryFolder(folder, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(EnsureRegistryFolder(folder, &error)) << "an existing private folder is kept";

  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"group-readable", [](const std::string& p) { mkdir(p.c_str(), 0750); chmod(p.c_str(), 0750); },
            "open to other users"},
           {"world-writable", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0703); },
            "open to other users"},
           {"a file", [](const std::string& p) { test_support::WriteFile(p, "x"); }, "not a folder"},
           {"a link to a private folder",
            [&](const std::string& p) { [[maybe_unused]] int r = symlink(folder.c_str(), p.c_str()); },
            "not a folder"},
       }) {
    std::string path = dir.File(std::string("case-") + c.name);
    c.make(path);
    error.clear();
    EXPECT_FALSE(EnsureRegistryFolder(path, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
  if (geteuid() == 0) {
    std::string theirs = dir.File("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(EnsureRegistryFolder(theirs, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
  }
}

TEST(RegistryEntry, WrittenWholeReadBackAndRemovedOnlyWhenStillOurs) {
  test_support::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteRegistryEntry(dir.path(), "cirraipc4194304", 40001, &error)) << error;
  std::string path = dir.File("cirraipc4194304");
  EXPECT_EQ(test_support::ReadFile(path), "127.0.0.1:40001\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadRegistryEntry(dir.path(), "cirraipc4194304", &error), 40001);

  // A newer server replaced the entry: the old one's removal leaves it.
  ASSERT_TRUE(WriteRegistryEntry(dir.path(), "cirraipc4194304", 40002, &error));
  RemoveRegistryEntry(dir.path(), "cirraipc4194304", 40001);
  EXPECT_EQ(ReadRegistryEntry(dir.path(), "cirraipc4194304", &error), 40002);
  RemoveRegistryEntry(dir.path(), "cirraipc4194304", 40002);
  EXPECT_FALSE(ReadRegistryEntry(dir.path(), "cirraipc4194304", &error));

  ASSERT_TRUE(test_support::WriteFile(dir.File("elsewhere"), "192.0.2.1:40001\n"));
  EXPECT_FALSE(ReadRegistryEntry(dir.path(), "elsewhere", &error));
  EXPECT_NE(error.find("no loopback address"), std::string::npos);
  ASSERT_EQ(symlink(dir.File("x").c_str(), dir.File("linked").c_str()), 0);
  EXPECT_FALSE(ReadRegistryEntry(dir.path(), "linked", &error));
}

sockaddr_in Address(const char* host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host, &a.sin_addr);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

TEST(PeerOwnerListing, MatchesBothEndsOfTheConnection) {
  const char* listing =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:9C41 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
      "   1: 0100007F:9C41 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 112 1 0\n"
      "   2: 0100007F:D431 0100007F:9C41 01 00000000:00000000 00:00000000 00000000  1001        0 113 1 0\n"
      "   3: 0200007F:D431 0100007F:9C41 01 00000000:00000000 00:00000000 00000000     0        0 114 1 0\n"
      "garbage line\n";
  // 0x9C41 = 40001, 0xD431 = 54321
  struct Case {
    const char* local;
    int local_port;
    const char* remote;
    int remote_port;
    std::optional<uid_t> uid;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1", 40001, "127.0.0.1", 54321, 1000},
           {"127.0.0.1", 54321, "127.0.0.1", 40001, 1001},
           {"127.0.0.2", 54321, "127.0.0.1", 40001, 0},
           {"127.0.0.1", 54321, "127.0.0.1", 40002, std::nullopt},
           {"127.0.0.1", 40001, "0.0.0.0", 0, 1000},
       })
    EXPECT_EQ(FindTcpOwner(listing, Address(c.local, c.local_port), Address(c.remote, c.remote_port)), c.uid)
        << c.local << ":" << c.local_port << " " << c.remote << ":" << c.remote_port;
}

}  // namespace
}  // namespace orbion_platform::cirraipc::internal
