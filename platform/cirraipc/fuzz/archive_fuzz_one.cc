/*
 * Checks one input against the rules of the archive decoder, the frame reader and the link engine,
 * and returns an empty text or a description of the first rule broken. The decoder runs first, and
 * its result, a value or a refusal, is what the two later layers must reproduce when the same
 * bytes reach them inside a small stream of packets. That stream is fed to the frame reader in
 * pieces, and sent to the engine over a socket pair. The engine is shared by all inputs, so its
 * results are told apart by connection id.
 */
#include "archive_fuzz_one.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "cirraipc.h"
#include "frame_codec.h"
#include "keyed_archive.h"
#include "link_engine.h"
#include "scoped_fd.h"

namespace cirraipc_fuzz {
namespace {

using orbion_platform::cirraipc::kMaxBodyBytes;
using orbion_platform::cirraipc::internal::FrameEvent;
using orbion_platform::cirraipc::internal::FrameReader;
using orbion_platform::plist::Value;

// NaN never equals itself: such a tree cannot be compared after a round
// trip.
bool HoldsNotANumber(const Value& value) {
  if (const double* real = value.AsReal()) return std::isnan(*real);
  if (const auto* date = value.AsDate()) return std::isnan(date->seconds_since_2001);
  if (const auto* array = value.AsArray()) {
    for (const Value& v : *array)
      if (HoldsNotANumber(v)) return true;
  }
  if (const auto* dict = value.AsDictionary()) {
    for (const auto& entry : *dict)
      if (HoldsNotANumber(entry.second)) return true;
  }
  return false;
}

bool SameTree(const std::optional<Value>& a, const std::optional<Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  // A tree holding a NaN passes without being compared; only `a` is searched for one. Two missing
  // values count as the same.
  return !a || HoldsNotANumber(*a) || *a == *b;
}

// Values and bytes of text and data of a tree, as the decoder counts them
// (a key is a value of its own).
void CountTree(const Value& value, orbion_platform::plist::ArchiveBudget* size) {
  // Adds to `size`, so the caller starts from zero counts. A dictionary with the one entry "ab":
  // "xyz" gives 3 values (dictionary, key, text) and 5 content bytes. An object referenced from
  // several places counts once for each place, as the tree holds it each time.
  ++size->values;
  if (const auto* text = value.AsString()) size->content_bytes += text->size();
  if (const auto* data = value.AsData()) size->content_bytes += data->size();
  if (const auto* array = value.AsArray()) {
    for (const Value& v : *array) CountTree(v, size);
  }
  if (const auto* dict = value.AsDictionary()) {
    for (const auto& [key, v] : *dict) {
      ++size->values;
      size->content_bytes += key.size();
      CountTree(v, size);
    }
  }
}

// `decoded` is set for a refusal too, as no value, because the later checks compare against it. A
// refusal is a valid outcome as long as it gives a reason; an accepted value must keep to the
// budget of its input's length and survive being encoded and decoded again.
std::string CheckDecoder(std::string_view bytes, std::optional<Value>* decoded) {
  std::string error;
  *decoded = orbion_platform::plist::DecodeKeyedArchive(bytes, &error);
  if (!*decoded) return error.empty() ? "refused without a reason" : "";
  const Value& value = **decoded;
  orbion_platform::plist::ArchiveBudget size;
  CountTree(value, &size);
  const auto budget = orbion_platform::plist::ArchiveBudgetOf(bytes.size());
  if (size.values > budget.values || size.content_bytes > budget.content_bytes) {
    return "a value past the archive's budget: " + std::to_string(size.values) + " values, " +
           std::to_string(size.content_bytes) + " bytes from " + std::to_string(bytes.size());
  }
  std::string encode_error;
  std::optional<std::string> again = orbion_platform::plist::EncodeKeyedArchive(value, &encode_error);
  // The encoder may turn down a value the decoder took, but only with a reason; there is then
  // nothing to read back.
  if (!again) return encode_error.empty() ? "an accepted value the encoder refuses without a reason" : "";
  std::optional<Value> reread = orbion_platform::plist::DecodeKeyedArchive(*again, &error);
  // The budget follows from an archive's length, and our own archive can be shorter than the
  // input, so a refusal with this wording is let through. The match rests on the decoder's text:
  // if that is reworded, such inputs are reported as broken.
  if (!reread && error.find(" for an archive of ") != std::string::npos) return "";
  if (!reread) return "our own archive of an accepted value is refused: " + error + "; decoded first as " + Describe(value);
  if (!SameTree(reread, value)) {
    return "the value changed in a round trip: " + Describe(value) + " became " + Describe(*reread);
  }
  return "";
}

// Least significant byte first: 300 becomes the bytes 2C 01 00 00.
std::string U32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

const std::string& LastArchive() {
  static const std::string archive = *orbion_platform::plist::EncodeKeyedArchive(Value(true));
  return archive;
}

// A keep-alive, a packet of command 5 around the bytes, a body too short
// for a command, and command 7 with `true`.
std::string StreamAround(std::string_view bytes) {
  // The length in front of a packet counts the command's four bytes as well, hence the + 4: an
  // input of 10 bytes is announced as 14. A length of 0 is the keep-alive.
  std::string stream = U32(0) + U32(static_cast<std::uint32_t>(bytes.size() + 4)) + U32(5);
  stream.append(bytes);
  stream += U32(2) + "ab";
  // This last message shows that the reader found the next packet's start again after the dropped
  // body.
  return stream + U32(static_cast<std::uint32_t>(LastArchive().size() + 4)) + U32(7) + LastArchive();
}

std::string CheckFrames(std::string_view bytes, const std::optional<Value>& decoded) {
  const std::string stream = StreamAround(bytes);
  // Pieces of one size, chosen by the bytes: a few bytes (the lengths
  // split), up to a connection's reads; at most a few hundred of them.
  static const std::size_t kPieces[] = {3, 61, 4093, orbion_platform::cirraipc::internal::kReadPieceBytes};
  // The last byte picks the size: 0x06 gives 6 % 4 = 2, so 4093. An empty input has no last byte
  // and takes 3. For a large input the second operand wins: 1 MiB ending in 0x00 is fed in pieces
  // of 4096, not 3.
  const std::size_t piece = std::max(kPieces[bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes.back()) % 4],
                                     bytes.size() / 256);
  // The largest packet of the stream: 8 bytes of length and command, then the longer of the two
  // archives.
  const std::size_t longest = 8 + std::max(bytes.size(), LastArchive().size());
  FrameReader reader(kMaxBodyBytes);
  std::vector<FrameEvent> events;
  for (std::size_t at = 0; at < stream.size() || reader.HasPacket();) {
    // Events are taken out before more is fed, so the reader is never given a piece while it still
    // has an event to give. HasPacket() keeps the loop going for packets left after the last
    // piece.
    if (auto event = reader.Next()) {
      events.push_back(std::move(*event));
      continue;
    }
    reader.Feed(std::string_view(stream).substr(at, piece));
    at += piece;
    // Checked right after feeding, when the reader holds the most: the start of an unfinished
    // packet plus the new piece.
    if (reader.HeldBytes() > longest + piece) return "the frame reader held more than a packet and a piece";
  }
  // The count is tested first, which keeps the indexes after it in range.
  if (events.size() != 4 || events[0].kind != FrameEvent::Kind::kKeepAlive ||
      events[1].kind != FrameEvent::Kind::kMessage || events[1].cmd != 5 ||
      events[2].kind != FrameEvent::Kind::kDropped || events[3].kind != FrameEvent::Kind::kMessage ||
      events[3].cmd != 7) {
    return "the stream did not give a keep-alive, a message, a dropped body and a message";
  }
  if (!SameTree(events[1].payload, decoded)) return "the frame reader's message is not the decoder's value";
  if (!events[1].payload && events[1].problem.empty()) return "a message without payload and without a reason";
  if (events[2].problem.empty()) return "a dropped body without a reason";
  if (events[3].payload != Value(true)) return "the message after the bytes was not read";
  return "";
}

// One engine for all inputs, each on a connection of its own (an engine
// and its thread for each input cost the fuzzer nine tenths of its pace).
class EngineProbe {
 public:
  // Made on the first call and kept until the program exits, so the engine starts only for runs
  // that reach it.
  static EngineProbe& Get() {
    static EngineProbe probe;
    return probe;
  }

  // The stream sent on a new connection: the messages it gave, and whether
  // it ended with one disconnect when the sender closed.
  std::string Check(const std::string& stream, std::vector<std::pair<std::uint32_t, std::optional<Value>>>* got) {
    using orbion_platform::ScopedFd;
    using orbion_platform::cirraipc::internal::LinkEngine;
    if (!started_) return "the engine did not start";
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "";  // out of descriptors: not ours
    ScopedFd sender(ends[1]);
    std::string id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A new id for each connection, set together with the cleared results under the lock: a late
      // call for an earlier connection no longer matches `current_` and is ignored.
      id = "fuzz" + std::to_string(++connections_);
      current_ = id;
      messages_.clear();
      gone_ = 0;
    }
    const int engine_end = ends[0];
    // The engine's own thread adopts the connection, and the descriptor gets its owner only inside
    // the posted call.
    engine_.Post([this, engine_end, id] { engine_.Adopt(ScopedFd(engine_end), id, LinkEngine::Greeting{}); });
    for (std::size_t at = 0; at < stream.size();) {
      // One send may take only part of the rest, so the loop goes on from where it stopped.
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that would end
      // the fuzzer.
      const ssize_t n = send(sender.get(), stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return "the engine stopped reading";
      at += static_cast<std::size_t>(n);
    }
    // Closed for writing only: the engine's keep-alives still find a reader.
    shutdown(sender.get(), SHUT_WR);
    std::unique_lock<std::mutex> lock(mutex_);
    // The disconnect marks the end of the connection's results, so the messages are taken only
    // after it.
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return gone_ > 0; })) {
      return "the engine never saw the end of the stream";
    }
    *got = std::move(messages_);
    return gone_ == 1 ? "" : "more than one disconnect";
  }

 private:
  EngineProbe() : engine_(Handlers()) { started_ = engine_.Start(nullptr); }
  ~EngineProbe() { engine_.Stop(); }

  orbion_platform::cirraipc::internal::LinkEngine::Handlers Handlers() {
    orbion_platform::cirraipc::internal::LinkEngine::Handlers handlers;
    handlers.messages = [this](const std::string& id,
                               std::vector<orbion_platform::cirraipc::internal::Message> messages) {
      // The lock is needed because the engine calls this while Check() runs on another thread.
      // Messages may come in several rounds, which are appended in order.
      std::lock_guard<std::mutex> lock(mutex_);
      if (id != current_) return;
      for (auto& message : messages) messages_.emplace_back(message.cmd, std::move(message.payload));
    };
    handlers.disconnected = [this](const std::string& id, const std::string&) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (id == current_) ++gone_;
      }
      changed_.notify_all();
    };
    handlers.log = [](const char*, const std::string&) {};
    return handlers;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string current_;
  std::vector<std::pair<std::uint32_t, std::optional<Value>>> messages_;
  std::size_t gone_ = 0;
  std::uint64_t connections_ = 0;
  // Declared after the lock and the results its handlers use, so it is built after them and
  // destroyed before them.
  orbion_platform::cirraipc::internal::LinkEngine engine_;
  bool started_ = false;
};

std::string CheckEngine(std::string_view bytes, const std::optional<Value>& decoded) {
  std::vector<std::pair<std::uint32_t, std::optional<Value>>> messages;
  std::string broken = EngineProbe::Get().Check(StreamAround(bytes), &messages);
  if (!broken.empty()) return broken;
  // Only two of the stream's four packets lead to messages; the keep-alive and the dropped body
  // are not handed over.
  if (messages.size() != 2 || messages[0].first != 5 || messages[1].first != 7) {
    return "the engine did not hand over the two messages in order";
  }
  if (!SameTree(messages[0].second, decoded)) return "the engine's message is not the decoder's value";
  if (messages[1].second != Value(true)) return "the engine lost the message after the bytes";
  return "";
}

}  // namespace

// Each reach includes the ones before it, and a broken rule skips the later layers, whose
// comparison needs a sound decoder result.
std::string CheckArchiveBytes(std::string_view bytes, Reach reach) {
  std::optional<Value> decoded;
  std::string broken = CheckDecoder(bytes, &decoded);
  if (broken.empty() && reach != Reach::kDecoder) broken = CheckFrames(bytes, decoded);
  if (broken.empty() && reach == Reach::kEngine) broken = CheckEngine(bytes, decoded);
  return broken;
}

}  // namespace cirraipc_fuzz
