// What a server makes of raw bytes on a connection: packets of every shape,
// in any pieces.

#include <poll.h>

#include <gtest/gtest.h>

#include "frame_codec.h"
#include "link_fixture.h"
#include "link_recorder.h"
#include "plist_io.h"

namespace cirraipc_test {
namespace {

using orbion_platform::cirraipc::kMaxBodyBytes;
using orbion_platform::cirraipc::Server;
using orbion_platform::cirraipc::internal::EncodePacket;
using orbion_platform::plist::Value;

std::string U32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

std::string Packet(const Value& payload, std::uint32_t cmd) {
  std::string error;
  auto packet = EncodePacket(payload, cmd, kMaxBodyBytes, &error);
  EXPECT_TRUE(packet) << error;
  return packet.value_or("");
}

struct Delivered {
  std::uint32_t cmd;
  std::optional<Value> payload;
};

using FramingTest = LinkTest;

// The reader gives back the room a large packet took once it is read,
// also when the next packet has begun in the same piece; while a large
// packet comes, it holds about its size, not twice that.
TEST(FrameReaderTest, ALargePacketsRoomGoesBackOnceItIsRead) {
  using orbion_platform::cirraipc::internal::FrameReader;
  constexpr std::size_t kPiece = 64 * 1024;
  const std::string large = Packet(Value(Value::Data(4 << 20, 'd')), 2);
  const std::string next = Packet(Value("small"), 3);
  struct Case {
    const char* name;
    std::string after;  // what follows the large packet in its last piece
  };
  const Case cases[] = {{"nothing after it", ""},
                        {"the next packet's start", next.substr(0, 6)},
                        {"a whole packet and the next one's start", next + next.substr(0, 6)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader(kMaxBodyBytes);
    const std::string stream = large + c.after;
    size_t bodies = 0;
    for (size_t at = 0; at < stream.size(); at += kPiece) {
      reader.Feed(std::string_view(stream).substr(at, kPiece));
      while (auto event = reader.Next()) {
        bodies += event->kind == orbion_platform::cirraipc::internal::FrameEvent::Kind::kMessage ? 1 : 0;
      }
      if (at + kPiece < large.size()) {
        EXPECT_LE(reader.CapacityBytes(), large.size() + kPiece);
      }
    }
    EXPECT_GE(bodies, 1u);
    EXPECT_LE(reader.CapacityBytes(), 256u * 1024) << "after the large packet";
  }
}

// What a header announces takes no room until its bytes come: a bare
// header of 16 MiB (a peer may send many, on many connections) holds what
// came, and a packet coming in pieces holds twice what came at most.
TEST(FrameReaderTest, RoomFollowsTheBytesThatCameNotTheHeader) {
  using orbion_platform::cirraipc::internal::FrameReader;
  const std::string header = U32(kMaxBodyBytes);
  const struct {
    const char* name;
    std::size_t body_bytes;  // of the announced packet, come so far
  } cases[] = {{"a bare header", 0}, {"a header and 1 KiB", 1024}, {"a header and 1 MiB", 1 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader(kMaxBodyBytes);
    reader.Feed(header);
    const std::string body(c.body_bytes, 'b');
    for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
      reader.Feed(std::string_view(body).substr(at, 64 * 1024));
    }
    EXPECT_FALSE(reader.HasPacket());
    EXPECT_LE(reader.CapacityBytes(), std::max<std::size_t>(2 * (4 + c.body_bytes), 128 * 1024));
  }
}

TEST_F(FramingTest, PacketsOfEveryShape) {
  const Value hello(Value::Dictionary{{"pid", 4242}});
  const std::string sentinel = Packet(Value(Value::Dictionary{{"end", true}}), 99);
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each written on its own
    std::vector<Delivered> expected;  // before the sentinel
    const char* logged;               // a part of a log line, or ""
  };
  std::string three = Packet(hello, 1) + Packet(Value(true), 4) + Packet(Value("x"), 5);
  // The link reads binary lists only.
  const std::string xml_list = *orbion_platform::plist::Write(hello, orbion_platform::plist::Format::kXml);
  std::vector<std::string> bytewise;
  for (char c : Packet(hello, 1)) bytewise.emplace_back(1, c);
  const std::vector<Case> cases = {
      {"keep-alives", {U32(0), U32(0) + U32(0)}, {}, ""},
      {"command without archive", {U32(4) + U32(7)}, {{7, std::nullopt}}, "payload of command 7 not read"},
      {"body too short for a command", {U32(2) + "ab"}, {}, "has no command"},
      {"archive that does not decode", {U32(14) + U32(7) + "not a list"}, {{7, std::nullopt}},
       "payload of command 7 not read"},
      {"an XML list", {U32(4 + xml_list.size()) + U32(7) + xml_list}, {{7, std::nullopt}},
       "not a binary property list"},
      {"several packets in one write", {three}, {{1, hello}, {4, Value(true)}, {5, Value("x")}}, ""},
      {"one packet byte by byte", bytewise, {{1, hello}}, ""},
      {"length split from body", {U32(0) + Packet(hello, 1).substr(0, 2), Packet(hello, 1).substr(2)},
       {{1, hello}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedServer served("cirraipc77");
    auto& [host, recorder, log, server] = served;
    ASSERT_TRUE(server.start());
    auto fd = GreetedConnect("cirraipc77");
    ASSERT_TRUE(fd.valid());
    for (const auto& bytes : c.writes) ASSERT_TRUE(WriteAll(fd.get(), bytes));
    ASSERT_TRUE(WriteAll(fd.get(), sentinel));
    ASSERT_TRUE(recorder.WaitFor("data", c.expected.size() + 1));
    std::vector<Event> data;
    for (const auto& e : recorder.Events())
      if (e.kind == "data") data.push_back(e);
    ASSERT_EQ(data.size(), c.expected.size() + 1);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(data[i].cmd, c.expected[i].cmd) << i;
      EXPECT_EQ(data[i].payload, c.expected[i].payload) << i;
    }
    EXPECT_EQ(data.back().cmd, 99u);
    EXPECT_EQ(recorder.Count("disconnected"), 0u) << "the connection stays";
    if (*c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
  }
}

// The cap counts the body (command and archive): a body of exactly the cap
// passes; one byte more closes the connection before anything is read.
TEST_F(FramingTest, BodyCapIsExactAndOverCapCloses) {
  RecordedServer served("cirraipc78");
  auto& [host, recorder, log, server] = served;
  ASSERT_TRUE(server.start());

  // Grow a data payload until its body is exactly the cap.
  std::size_t size = kMaxBodyBytes - 200;
  std::string packet;
  for (int round = 0; round < 4; ++round) {
    packet = Packet(Value::DataOf(std::string(size, 'z')), 12);
    std::size_t body = packet.size() - 4;
    if (body == kMaxBodyBytes) break;
    size += kMaxBodyBytes - body;
  }
  ASSERT_EQ(packet.size() - 4, kMaxBodyBytes);
  std::string error;
  EXPECT_FALSE(EncodePacket(Value::DataOf(std::string(size + 1, 'z')), 12, kMaxBodyBytes, &error));

  auto fd = GreetedConnect("cirraipc78");
  ASSERT_TRUE(WriteAll(fd.get(), packet));
  auto got = recorder.WaitFor("data");
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->payload && got->payload->AsData());
  EXPECT_EQ(got->payload->AsData()->size(), size);

  ASSERT_TRUE(WriteAll(fd.get(), U32(kMaxBodyBytes + 1) + U32(12)));
  auto gone = recorder.WaitFor("disconnected");
  ASSERT_TRUE(gone);
  EXPECT_NE(gone->error.find("exceeds"), std::string::npos) << gone->error;
  EXPECT_TRUE(log.Contains("closing"));
  // The server's end is closed: after any keep-alives the raw socket reads
  // end of stream.
  char byte = 0;
  ssize_t n;
  do {
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    n = recv(fd.get(), &byte, 1, 0);
  } while (n == 1 && byte == 0);
  EXPECT_LE(n, 0);
  EXPECT_EQ(recorder.Count("data"), 1u);
}

// A silent peer still gets a keep-alive packet (length 0) every 2 s.
TEST_F(FramingTest, ServerSendsKeepAlives) {
  HostThread host;
  Server server("cirraipc79", host.deliver());
  ASSERT_TRUE(server.start());
  auto fd = GreetedConnect("cirraipc79");
  std::string got;
  while (got.size() < 4) {
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    char buffer[16];
    ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, std::string(4, '\0'));
}

}  // namespace
}  // namespace cirraipc_test
