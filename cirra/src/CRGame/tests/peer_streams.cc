#include "peer_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>

#include "archive_shapes.h"
#include "keyed_archive.h"
#include "orbion_data_ob_gs.pb.h"
#include "test_support/local_socket.h"

namespace crgame_cost {
namespace {

using orbion_platform::plist::Value;
namespace shapes = plist_shapes;

constexpr std::uint32_t kStart = 2, kStatus = 5, kSchedule = 7, kAlert = 10, kPlay = 11, kChannelData = 12;
constexpr std::uint32_t kUnknown = 99;
// Every command the parent may send, and one the program does not know.
constexpr std::uint32_t kCommands[] = {kStart, kSchedule, kAlert, kPlay, kChannelData, kUnknown};

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A packet around any body.
std::string Packet(std::uint32_t cmd, const std::string& archive) {
  std::string packet;
  PutU32(packet, static_cast<std::uint32_t>(archive.size() + 4));
  PutU32(packet, cmd);
  return packet + archive;
}

std::string Archive(const Value& value) {
  std::string error;
  auto archive = orbion_platform::plist::EncodeKeyedArchive(value, &error);
  if (!archive) throw std::logic_error("a stream's payload cannot be archived: " + error);
  return *archive;
}

// Packets made by `next` (given their number) until `bytes` are reached.
std::string Repeat(std::size_t bytes, const std::function<std::string(std::size_t)>& next) {
  std::string stream;
  for (std::size_t i = 0; stream.size() < bytes; ++i) stream += next(i);
  return stream;
}

// The payload a command reads, with `value` where it reads it: the game
// information of a start, the texts of an alert, "play", the channel
// message; the value itself for the rest.
Value PayloadFor(std::uint32_t cmd, const Value& value) {
  switch (cmd) {
    case kStart: return Value::Dictionary{{"game_info", value}};
    case kAlert: return Value::Dictionary{{"title", value}, {"message", value}};
    case kPlay: return Value::Dictionary{{"play", value}};
    case kChannelData: return Value::Dictionary{{"msg_info", value}};
    default: return value;
  }
}

// Packets carrying `value` to every command in turn.
std::string EveryCommandWith(std::size_t bytes, const Value& value) {
  std::vector<std::string> packets;
  for (std::uint32_t cmd : kCommands) packets.push_back(Packet(cmd, Archive(PayloadFor(cmd, value))));
  return Repeat(bytes, [&](std::size_t i) { return packets[i % packets.size()]; });
}

// Packets around `body` (whatever it holds) to every command in turn.
std::string EveryCommandAround(std::size_t bytes, const std::string& body) {
  return Repeat(bytes, [&](std::size_t i) { return Packet(kCommands[i % std::size(kCommands)], body); });
}

std::string AsciiWithControls(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(i % 3 == 0 ? static_cast<char>(1 + i % 31) : 'a' + i % 26);
  return text;
}

// Text a binary list keeps as UTF-16 (it is not all ASCII), with control
// characters.
std::string Utf16WithControls(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) text += i % 2 == 0 ? std::string(1, static_cast<char>(1 + i % 31)) : "\u00e9";
  return text;
}

// A status whose archive refers 32 times to one text of `characters`
// UTF-16 units U+0001: 2 bytes a character on the wire, 32 copies of a
// byte each once decoded, within the archive's budget of 16 bytes of text
// for each byte.
std::string SharedUtf16Status(std::size_t characters) {
  return Packet(kStatus, shapes::SharedUtf16TextArchive(characters, 32));
}

const Value kGameInfo = Value::Dictionary{{"game_id", 1001}, {"game_cmd", "run"}, {"name", "Road Game"}};

std::string StartPacket() { return Packet(kStart, Archive(Value::Dictionary{{"game_info", kGameInfo}})); }

std::string AlertPacket(std::size_t i) {
  const std::string message = "Scheduled maintenance " + std::to_string(i) + ": the service pauses tonight.";
  return Packet(kAlert, Archive(Value::Dictionary{{"title", "Maintenance"}, {"message", message}}));
}

// An alert whose title and message are each `characters` long: words of
// plain text, as a label would lay out a real one.
std::string LargeAlertPacket(std::size_t characters) {
  static const std::string word = "maintenance ";
  std::string text;
  text.reserve(characters);
  while (text.size() < characters) text += word;
  text.resize(characters);
  return Packet(kAlert, Archive(Value::Dictionary{{"title", text}, {"message", text}}));
}

Value StatusPayload(std::int64_t status) {
  return Value::Dictionary{{"status_id", status},
                           {"context", Value::Dictionary{{"fps", 59.94},
                                                         {"rtt", 17},
                                                         {"codec", "h264"},
                                                         {"hdr", false},
                                                         {"server", "region-east-04.example.invalid"}}}};
}

Value ChannelMessage(std::size_t data_bytes) {
  return Value::Dictionary{{"msg_info", Value::Dictionary{{"data", Value::DataOf(std::string(data_bytes, 'c'))},
                                                          {"size", static_cast<std::int64_t>(data_bytes)}}}};
}

// Random bytes of random lengths, the same in every run.
std::string Garbage(std::size_t bytes) {
  std::mt19937 random(59);
  return Repeat(bytes, [&](std::size_t i) {
    std::string body(16 + random() % 4080, '\0');
    for (char& c : body) c = static_cast<char>(random());
    return Packet(kCommands[i % std::size(kCommands)], body);
  });
}

// A piece of each kind a paced stream sends, a packet or a frame each.
struct Row {
  // Sent at once to the window program.
  Row(const char* row_key, const char* title, bool signed_in, std::function<std::string(std::size_t bytes)> whole)
      : key(row_key), make([row_key, title, signed_in, whole](std::size_t bytes) {
          Stream stream;
          stream.key = row_key;
          stream.title = title;
          stream.signed_in = signed_in;
          stream.pieces.push_back(whole(bytes));
          return stream;
        }) {}
  Row(const char* row_key, std::function<Stream(std::size_t bytes)> made) : key(row_key), make(std::move(made)) {}
  const char* key;
  std::function<Stream(std::size_t bytes)> make;
};

std::string Thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// What a paced row sends.
struct PacedPieces {
  Reader reader = Reader::kCRGame;
  bool signed_in = false;
  std::chrono::microseconds pace{0};
  std::size_t count = 0;  // at 16 MiB
  // Sent first (at once), when not empty: a start, a launch.
  std::string first;
  std::function<std::string(std::size_t i)> piece;
};

// A row that sends one piece at a time: `what`, then the pace and the
// count in its title ("..., 0.5 ms apart (10,000)"). The count scales with
// the size asked for.
Row PacedRow(const char* row_key, const std::string& what, PacedPieces paced) {
  return Row(row_key, [row_key, what, paced](std::size_t bytes) {
    const std::size_t count = std::max<std::size_t>(1, paced.count * (bytes >> 10) / (16u << 10));
    char pace[32];
    std::snprintf(pace, sizeof pace, "%g", static_cast<double>(paced.pace.count()) / 1000);
    Stream stream;
    stream.key = row_key;
    stream.title = what + ", " + pace + " ms apart (" + Thousands(count) + ")";
    stream.reader = paced.reader;
    stream.signed_in = paced.signed_in;
    stream.pace = paced.pace;
    if (!paced.first.empty()) stream.pieces.push_back(paced.first);
    for (std::size_t i = 0; i < count; ++i) stream.pieces.push_back(paced.piece(i));
    return stream;
  });
}

// A row of the plug-in program sent at once.
Row PluginRow(const char* row_key, const char* title, Reader reader, std::function<std::string(std::size_t bytes)> whole) {
  return Row(row_key, [row_key, title, reader, whole](std::size_t bytes) {
    Stream stream;
    stream.key = row_key;
    stream.title = title;
    stream.reader = reader;
    stream.pieces.push_back(whole(bytes));
    return stream;
  });
}

// The client's envelopes, each in its frame (4-byte big-endian length).
std::string DispatchFrame(std::size_t bytes) {
  orbion_data::ob_gs::GSOrbionMessage dispatch;
  dispatch.set_cmd(orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY);
  dispatch.mutable_dispatch_info_notify()->set_msg(std::string(bytes, 'n'));
  return test_support::Frame(dispatch.SerializeAsString());
}

// A client row whose client stays until the program has taken its notices
// in (sent at once, of one size): in a game until each was relayed to the
// game program, before a launch until the program is idle.
Row StayingRow(Row row) {
  return Row(row.key, [make = row.make](std::size_t bytes) {
    Stream stream = make(bytes);
    if (stream.reader == Reader::kPluginFromClientInGame) {
      const std::size_t frame = DispatchFrame(16).size();
      std::size_t sent = 0;
      for (const std::string& piece : stream.pieces) sent += piece.size();
      stream.lingering.relayed = sent / frame;
    } else {
      stream.lingering.idle = true;
    }
    stream.title += ", the client staying until they are taken in";
    return stream;
  });
}

// The game program's report of a channel message of `data_bytes` that
// says it holds `size`.
std::string ChannelStatusPacket(std::size_t data_bytes, std::int64_t size) {
  return Packet(kStatus, Archive(Value::Dictionary{
                             {"status_id", 215},
                             {"context", Value::Dictionary{{"data", std::string(data_bytes, 'g')}, {"size", size}}}}));
}

const Value kPlayPayload = Value::Dictionary{{"play", true}};

// A game program's hello (command 1), as from process `pid`.
std::string HelloPacket(std::int64_t pid) {
  return Packet(1, Archive(Value::Dictionary{{"pid", pid}, {"version", "1.0.0"}, {"name", "CRGame"}}));
}

// The launcher's link, from others than its game program: `count`
// connections one after the other, each (greeted first, when `greeted`)
// writing `each` and closing. The plug-in program's log is its figure:
// the program stays until it took them in.
Stream OtherConnections(const char* key, std::size_t count, bool greeted, const std::string& each) {
  Stream stream;
  stream.key = key;
  stream.reader = Reader::kPluginFromChild;
  stream.connections = {count, greeted, each};
  stream.title = Thousands(count) + " connections to the launcher's link" +
                 (greeted ? ", each greeted with the key, a hello not the game program's and 6 refused packets"
                          : " that close without a greeting");
  return stream;
}

std::string KeepAlive() { return std::string(4, '\0'); }

std::string PaceText(std::chrono::microseconds pace) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(pace.count()) / 1e6);
  return text;
}

// 8 starts without a stored sign-in, 3 s apart, each timed (command 4).
Stream StartsApart(std::size_t count, std::chrono::microseconds pace) {
  Stream stream;
  stream.key = "start-3s";
  stream.title = "ordinary: " + std::to_string(count) + " start commands, one every " + PaceText(pace) +
                 " s (each answered with command 4)";
  stream.pace = pace;
  for (std::size_t i = 0; i < count; ++i) {
    stream.timed.push_back({stream.pieces.size(), 4, std::nullopt});
    stream.pieces.push_back(StartPacket());
  }
  stream.pieces.push_back(KeepAlive());
  return stream;
}

const std::vector<Row>& Rows() {
  using std::chrono::microseconds;
  static const std::vector<Row> rows = {
      {"no-archive", "8-byte packets whose body holds no archive", false,
       [](std::size_t bytes) { return Repeat(bytes, [](std::size_t) { return Packet(kUnknown, ""); }); }},
      {"no-archive-every", "the same to commands 2, 7, 10, 11, 12 and 99 in turn", false,
       [](std::size_t bytes) { return EveryCommandAround(bytes, ""); }},
      {"too-short", "packets too short for a command (bodies of 1 to 3 bytes)", false,
       [](std::size_t bytes) {
         return Repeat(bytes, [](std::size_t i) {
           std::string packet;
           PutU32(packet, static_cast<std::uint32_t>(1 + i % 3));
           return packet + std::string(1 + i % 3, '\x0a');
         });
       }},
      {"garbage", "bodies of random bytes (16 to 4,095 after the command)", false, Garbage},
      {"past-budget", "archives past their budget: arrays 18 deep, each referring twice to the next (645 bytes)", false,
       [](std::size_t bytes) { return EveryCommandAround(bytes, shapes::DoublingArchive(18, 100)); }},
      {"utf16-shared",
       "statuses whose archive refers 32 times to one text of 1,040,000 UTF-16 characters U+0001 (each within its "
       "budget)",
       false, [](std::size_t bytes) { return Repeat(bytes, [](std::size_t) { return SharedUtf16Status(1040000); }); }},
      {"ascii-text", "16 KiB ASCII texts with control characters, to every command", false,
       [](std::size_t bytes) { return EveryCommandWith(bytes, AsciiWithControls(16 << 10)); }},
      {"utf16-text", "8,192-character UTF-16 texts with control characters, to every command", false,
       [](std::size_t bytes) { return EveryCommandWith(bytes, Utf16WithControls(8192)); }},
      {"data", "16 KiB data, to every command", false,
       [](std::size_t bytes) { return EveryCommandWith(bytes, Value::DataOf(std::string(16 << 10, '\xd7'))); }},
      {"numbers", "arrays of 1,000 integers and 1,000 reals, to every command", false,
       [](std::size_t bytes) {
         Value::Array numbers;
         for (int i = 0; i < 1000; ++i) {
           numbers.emplace_back(static_cast<std::int64_t>(i) * 7919);
           numbers.emplace_back(i / 7.0);
         }
         return EveryCommandWith(bytes, Value(std::move(numbers)));
       }},
      {"deep", "arrays nested 120 deep, to every command", false,
       [](std::size_t bytes) {
         Value deep(Value::Array{Value(1)});
         for (int i = 1; i < 120; ++i) deep = Value(Value::Array{std::move(deep), Value(i)});
         return EveryCommandWith(bytes, deep);
       }},
      {"wide", "dictionaries of 2,000 keys, to every command", false,
       [](std::size_t bytes) {
         Value::Dictionary wide;
         for (int i = 0; i < 2000; ++i) wide.emplace("key" + std::to_string(i), static_cast<std::int64_t>(i));
         return EveryCommandWith(bytes, Value(std::move(wide)));
       }},
      {"at-budget", "64 KiB archives at their budget (a value for every 4 bytes), to every command", false,
       [](std::size_t bytes) { return EveryCommandAround(bytes, shapes::AlternatingClassesArchive(16000, false, 4)); }},
      {"start-refused", "start commands without a stored sign-in (each refused with command 4)", false,
       [](std::size_t bytes) { return Repeat(bytes, [](std::size_t) { return StartPacket(); }); }},
      {"start", "start commands with a stored sign-in", true,
       [](std::size_t bytes) { return Repeat(bytes, [](std::size_t) { return StartPacket(); }); }},
      {"schedule", "a start, then schedule commands", true,
       [](std::size_t bytes) {
         const std::string schedule = Packet(kSchedule, Archive(Value::Dictionary{}));
         return StartPacket() + Repeat(bytes, [&](std::size_t) { return schedule; });
       }},
      {"alert-4000", "4,000 alert commands in a row (1.5 MiB)", false,
       [](std::size_t) {
         std::string stream;
         for (std::size_t i = 0; i < 4000; ++i) stream += AlertPacket(i);
         return stream;
       }},
      {"alert", "alert commands", false, [](std::size_t bytes) { return Repeat(bytes, AlertPacket); }},
      {"alert-large", "alerts whose title and message are 1,000,000 characters each", false,
       [](std::size_t bytes) {
         const std::string alert = LargeAlertPacket(1000000);
         return Repeat(bytes, [&](std::size_t) { return alert; });
       }},
      {"play", "a start, then play commands", true,
       [](std::size_t bytes) {
         const std::string play = Packet(kPlay, Archive(Value::Dictionary{{"play", true}}));
         return StartPacket() + Repeat(bytes, [&](std::size_t) { return play; });
       }},
      {"channel-small", "a start, then channel data of 16 bytes", true,
       [](std::size_t bytes) {
         const std::string data = Packet(kChannelData, Archive(ChannelMessage(16)));
         return StartPacket() + Repeat(bytes, [&](std::size_t) { return data; });
       }},
      {"channel-64k", "a start, then channel data of 64 KiB", true,
       [](std::size_t bytes) {
         const std::string data = Packet(kChannelData, Archive(ChannelMessage(64 << 10)));
         return StartPacket() + Repeat(bytes, [&](std::size_t) { return data; });
       }},
      {"unknown", "commands the program does not know (0, 1, 3, 5, 6, 8, 9, 99, 2^32-1) with statuses", false,
       [](std::size_t bytes) {
         constexpr std::uint32_t unknown[] = {0, 1, 3, 5, 6, 8, 9, 99, 0xffffffffu};
         std::vector<std::string> packets;
         for (std::uint32_t cmd : unknown) packets.push_back(Packet(cmd, Archive(StatusPayload(32))));
         return Repeat(bytes, [&](std::size_t i) { return packets[i % packets.size()]; });
       }},
      {"mix", "a start, then statuses, channel data and alerts, each followed by a refused packet", true,
       [](std::size_t bytes) {
         const std::string good[] = {Packet(kStatus, Archive(StatusPayload(32))),
                                     Packet(kChannelData, Archive(ChannelMessage(64))), AlertPacket(1)};
         const std::string refused[] = {Packet(kChannelData, ""), Packet(kAlert, "bplist00garbage"),
                                        Packet(kStart, shapes::DoublingArchive(18, 100))};
         return StartPacket() + Repeat(bytes, [&](std::size_t i) { return good[i % 3] + refused[(i / 3) % 3]; });
       }},
      {"start-shared",
       "start commands whose archive refers 32 times to one text of 1,040,000 UTF-16 characters U+0001 (each within "
       "its budget)",
       true,
       [](std::size_t bytes) {
         const std::string start = Packet(kStart, shapes::SharedUtf16TextArchive(1040000, 32));
         return Repeat(bytes, [&](std::size_t) { return start; });
       }},
      // One at a time: what the program costs without a peer that sends
      // (keep-alives only), then packets and commands at several paces.
      PacedRow("keep-alive-1s", "keep-alives only",
               {Reader::kCRGame, false, microseconds(1000000), 10, "", [](std::size_t) { return std::string(4, '\0'); }}),
      PacedRow("no-archive-0.5ms", "8-byte packets without an archive",
               {Reader::kCRGame, false, microseconds(500), 10000, "", [](std::size_t) { return Packet(kUnknown, ""); }}),
      // As fast as one write at a time goes.
      PacedRow("no-archive-1us", "8-byte packets without an archive",
               {Reader::kCRGame, false, microseconds(1), 100000, "", [](std::size_t) { return Packet(kUnknown, ""); }}),
      PacedRow("no-archive-5ms", "8-byte packets without an archive",
               {Reader::kCRGame, false, microseconds(5000), 2000, "", [](std::size_t) { return Packet(kUnknown, ""); }}),
      PacedRow("past-budget-1ms", "archives past their budget (645 bytes)",
               {Reader::kCRGame, false, microseconds(1000), 10000, "",
                [](std::size_t i) { return Packet(kCommands[i % std::size(kCommands)], shapes::DoublingArchive(18, 100)); }}),
      PacedRow("unknown-1ms", "statuses to a command the program does not know",
               {Reader::kCRGame, false, microseconds(1000), 10000, "",
                [](std::size_t) { return Packet(kUnknown, Archive(StatusPayload(32))); }}),
      PacedRow("channel-2ms", "a start, then channel data of 16 bytes",
               {Reader::kCRGame, true, microseconds(2000), 5000, StartPacket(),
                [](std::size_t) { return Packet(kChannelData, Archive(ChannelMessage(16))); }}),
      PacedRow("alert-50ms", "alert commands",
               {Reader::kCRGame, false, microseconds(50000), 200, "", AlertPacket}),
      // Dear commands repeated just slower than their pacing.
      PacedRow("play-210ms", "signed in: a start, then play commands",
               {Reader::kCRGame, true, microseconds(210000), 150, StartPacket(),
                [](std::size_t) { return Packet(kPlay, Archive(kPlayPayload)); }}),
      // What the game costs without them: a start and a play, then keep-alives.
      PacedRow("game-210ms", "signed in: a start and a play, then keep-alives",
               {Reader::kCRGame, true, microseconds(210000), 150, StartPacket() + Packet(kPlay, Archive(kPlayPayload)),
                [](std::size_t) { return std::string(4, '\0'); }}),
      PacedRow("start-210ms", "signed in: start commands",
               {Reader::kCRGame, true, microseconds(210000), 150, "", [](std::size_t) { return StartPacket(); }}),
      PacedRow("schedule-210ms", "signed in: a start, then schedule commands",
               {Reader::kCRGame, true, microseconds(210000), 150, StartPacket(),
                [](std::size_t) { return Packet(kSchedule, Archive(Value::Dictionary{})); }}),
      PacedRow("start-refused-210ms", "start commands without a stored sign-in",
               {Reader::kCRGame, false, microseconds(210000), 150, "", [](std::size_t) { return StartPacket(); }}),
      // An ordinary parent, its answers timed: starts and plays at a
      // person's pace, and a start after a drip of schedules.
      Row("start-3s", [](std::size_t) { return StartsApart(8, microseconds(3000000)); }),
      Row("start-play-5s", [](std::size_t) {
        Stream stream = StartAndPlayCycles(6, microseconds(500000), 3, 10);
        stream.key = "start-play-5s";
        return stream;
      }),
      Row("start-after-schedules",
          [](std::size_t) { return StartAfterEmptyCommands(kSchedule, 1500, microseconds(20000)); }),
      // The plug-in program, from the client.
      // The client stays until the program has taken its notices in: its
      // end would end the program ahead of those still held.
      StayingRow(PluginRow("dispatch", "16-byte dispatch notices before a launch (a quarter of the size)",
                           Reader::kPluginFromClient,
                           [](std::size_t bytes) {
                             const std::string frame = DispatchFrame(16);
                             return Repeat(bytes / 4, [&](std::size_t) { return frame; });
                           })),
      PacedRow("dispatch-1s", "16-byte dispatch notices before a launch",
               {Reader::kPluginFromClient, false, microseconds(1000000), 10, "",
                [](std::size_t) { return DispatchFrame(16); }}),
      // As fast as the client writes them one at a time.
      PacedRow("dispatch-1us", "16-byte dispatch notices before a launch",
               {Reader::kPluginFromClient, false, microseconds(1), 50000, "",
                [](std::size_t) { return DispatchFrame(16); }}),
      PacedRow("dispatch-1ms", "16-byte dispatch notices before a launch",
               {Reader::kPluginFromClient, false, microseconds(1000), 10000, "",
                [](std::size_t) { return DispatchFrame(16); }}),
      PacedRow("launch-250ms", "in a game: launch requests",
               {Reader::kPluginFromClientInGame, false, microseconds(250000), 120, "",
                [](std::size_t) { return LaunchRequestFrame(); }}),
      StayingRow(PluginRow("dispatch-in-game", "in a game: 16-byte dispatch notices (a quarter of the size)",
                           Reader::kPluginFromClientInGame,
                           [](std::size_t bytes) {
                             const std::string frame = DispatchFrame(16);
                             return Repeat(bytes / 4, [&](std::size_t) { return frame; });
                           })),
      PacedRow("dispatch-in-game-1ms", "in a game: 16-byte dispatch notices",
               {Reader::kPluginFromClientInGame, false, microseconds(1000), 10000, "",
                [](std::size_t) { return DispatchFrame(16); }}),
      // The plug-in program, from its game program.
      PluginRow("channel-size-past", "channel statuses (215) whose \"size\" (1,000) is past their 16 bytes of data",
                Reader::kPluginFromChild,
                [](std::size_t bytes) {
                  const std::string status = ChannelStatusPacket(16, 1000);
                  return Repeat(bytes, [&](std::size_t) { return status; });
                }),
      PluginRow("channel-status", "channel statuses (215) of 16 bytes", Reader::kPluginFromChild,
                [](std::size_t bytes) {
                  const std::string status = ChannelStatusPacket(16, 16);
                  return Repeat(bytes, [&](std::size_t) { return status; });
                }),
      // The largest one a link takes: its data moves on to the streaming
      // library, never copied on the way.
      PluginRow("channel-status-16m", "one channel status (215) of 16 MiB (less 1 KiB)", Reader::kPluginFromChild,
                [](std::size_t) {
                  constexpr std::size_t kData = (16u << 20) - 1024;
                  return ChannelStatusPacket(kData, static_cast<std::int64_t>(kData));
                }),
      PacedRow("channel-status-1ms", "channel statuses (215) of 16 bytes",
               {Reader::kPluginFromChild, false, microseconds(1000), 10000, "",
                [](std::size_t) { return ChannelStatusPacket(16, 16); }}),
      // Ordinary: one status after the other, each logged line by line.
      PacedRow("channel-status-50ms", "channel statuses (215) of 64 bytes",
               {Reader::kPluginFromChild, false, microseconds(50000), 40, "",
                [](std::size_t) { return ChannelStatusPacket(64, 64); }}),
      // The same at a game's pace for ten minutes (run by hand: the tests
      // take the row above).
      PacedRow("channel-status-1s", "channel statuses (215) of 64 bytes",
               {Reader::kPluginFromChild, false, microseconds(1000000), 600, "",
                [](std::size_t) { return ChannelStatusPacket(64, 64); }}),
      // Whoever connects to the launcher's link (any local process may).
      Row("unkeyed-5000", [](std::size_t) { return OtherConnections("unkeyed-5000", 5000, false, ""); }),
      Row("bad-hello-2000", [](std::size_t) {
        std::string each = HelloPacket(1);
        for (int i = 0; i < 6; ++i) each += i % 2 == 0 ? Packet(kStatus, "") : Packet(kStatus, "bplist00garbage");
        return OtherConnections("bad-hello-2000", 2000, true, each);
      }),
      Row("hellos-200000", [](std::size_t) {
        Stream stream;
        stream.key = "hellos-200000";
        stream.reader = Reader::kPluginFromChild;
        const std::string hello = HelloPacket(1);
        stream.pieces.push_back(Repeat(200000 * hello.size(), [&](std::size_t) { return hello; }));
        stream.title = "200,000 hellos after its own (" + Thousands(stream.pieces.back().size()) + " bytes)";
        return stream;
      }),
  };
  return rows;
}

}  // namespace

Stream StartAndPlayCycles(int cycles, std::chrono::microseconds pace, int play_after, int cycle_paces) {
  Stream stream;
  stream.key = "start-play";
  const double seconds = static_cast<double>(pace.count()) / 1e6;
  char title[160];
  std::snprintf(title, sizeof title,
                "ordinary, signed in: a start, a play %g s later, a cycle every %g s (%d; the plays' first answers)",
                play_after * seconds, cycle_paces * seconds, cycles);
  stream.title = title;
  stream.signed_in = true;
  stream.pace = pace;
  const std::string play = Packet(kPlay, Archive(kPlayPayload));
  for (int cycle = 0; cycle < cycles; ++cycle) {
    for (int at = 0; at < cycle_paces; ++at) {
      if (at == 0) {
        stream.timed.push_back({stream.pieces.size(), 5, 11});
        stream.pieces.push_back(StartPacket());
      } else if (at == play_after) {
        stream.timed.push_back({stream.pieces.size(), 5, 31});
        stream.pieces.push_back(play);
      } else {
        stream.pieces.push_back(KeepAlive());
      }
    }
  }
  stream.pieces.push_back(KeepAlive());
  return stream;
}

Stream StartAfterEmptyCommands(std::uint32_t before, std::size_t count, std::chrono::microseconds pace) {
  Stream stream;
  stream.key = "start-after-schedules";
  const double seconds = static_cast<double>(pace.count()) / 1e6;
  char title[160];
  std::snprintf(title, sizeof title, "ordinary: a start after %g s of 8-byte commands %u without an archive, one each %g ms",
                static_cast<double>(count) * seconds, before, seconds * 1000);
  stream.title = title;
  stream.pace = pace;
  for (std::size_t i = 0; i < count; ++i) stream.pieces.push_back(Packet(before, ""));
  stream.timed.push_back({stream.pieces.size(), 4, std::nullopt});
  stream.pieces.push_back(StartPacket());
  // Half a second more: the answer comes before the parent's end.
  const std::size_t trailing = std::max<std::size_t>(1, static_cast<std::size_t>(0.5 / seconds));
  for (std::size_t i = 0; i < trailing; ++i) stream.pieces.push_back(KeepAlive());
  return stream;
}

namespace {

// The keys of a table's rows, in its order; the row of `key` (none).
template <typename RowType>
std::vector<std::string> KeysOf(const std::vector<RowType>& rows) {
  std::vector<std::string> keys;
  for (const RowType& row : rows) keys.push_back(row.key);
  return keys;
}
template <typename RowType>
const RowType* RowOf(const std::vector<RowType>& rows, const std::string& key) {
  for (const RowType& row : rows) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> StreamKeys() { return KeysOf(Rows()); }

std::optional<Stream> MakeStream(const std::string& key, std::size_t bytes) {
  const Row* row = RowOf(Rows(), key);
  if (row == nullptr) return std::nullopt;
  return row->make(bytes);
}

namespace {

std::string StopFrame() {
  orbion_data::ob_gs::GSOrbionMessage stop;
  stop.set_cmd(orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  stop.mutable_stop_game_req()->set_game_id(1001);
  return test_support::Frame(stop.SerializeAsString());
}

// `bytes` of 16-byte dispatch notices.
std::string Notices(std::size_t bytes) {
  const std::string frame = DispatchFrame(16);
  return Repeat(bytes, [&](std::size_t) { return frame; });
}

const std::vector<AnswerRow>& AnswerRows() {
  static const std::vector<AnswerRow> rows = {
      {"stop-after-notices-8m", "in a game: 2 MiB of 16-byte dispatch notices (an 8 MiB send buffer), then a stop",
       true, Notices(2u << 20), StopFrame(), 4 << 20, orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE},
      {"stop-after-notices", "the same with the default send buffer", true, Notices(2u << 20), StopFrame(), 0,
       orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE},
      {"launch-after-notices-8m", "4 MiB of 16-byte dispatch notices (an 8 MiB send buffer), then a launch", false,
       Notices(4u << 20), LaunchRequestFrame(), 4 << 20, orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE},
      {"launch-after-notices", "the same with the default send buffer", false, Notices(4u << 20),
       LaunchRequestFrame(), 0, orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE},
      // Past what a pump hands over many times, near the library's bound:
      // the stop's answer, the program's quitting (its consumption's end)
      // and a launch's answer.
      {"stop-after-notices-16m", "in a game: 16 MiB of 16-byte dispatch notices (an 8 MiB send buffer), then a stop",
       true, Notices(16u << 20), StopFrame(), 4 << 20, orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE},
      {"exit-after-notices-16m", "the same, until the program quits (the consumption's end)", true,
       Notices(16u << 20), StopFrame(), 4 << 20, orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY},
      {"launch-after-notices-16m", "16 MiB of 16-byte dispatch notices (an 8 MiB send buffer), then a launch", false,
       Notices(16u << 20), LaunchRequestFrame(), 4 << 20, orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE},
  };
  return rows;
}

}  // namespace

std::vector<std::string> AnswerKeys() { return KeysOf(AnswerRows()); }

std::optional<AnswerRow> MakeAnswerRow(const std::string& key) {
  const AnswerRow* row = RowOf(AnswerRows(), key);
  if (row == nullptr) return std::nullopt;
  return *row;
}

}  // namespace crgame_cost
