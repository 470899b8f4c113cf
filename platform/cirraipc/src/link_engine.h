#pragma once

// The I/O side shared by both roles: one thread that polls the connections,
// extra descriptors the role watches (its listening socket or its folder
// watch) and a wake-up descriptor; it writes queued packets, sends a
// keep-alive on every open connection every 2 s, cuts what arrives into
// messages and runs timed tasks. Handlers run on that thread with no lock
// held; nothing they or a peer's bytes raise (an allocation failure
// included) leaves it.
//
// Messages are read one at a time: each packet is decoded only when what
// it may take once decoded (its length's budget, and never less than its
// length and a message's fixed cost) fits beside the messages still out
// with the host, or nothing is out. The messages a round of reading gave
// on a connection are handed over together, in order, each with its
// MessageHold: a message is out until its hold is gone with every copy of
// the call that carried it (link_hand_off.h). A connection reads on only while no whole packet
// waits in its reader. So whatever peers send, what is decoded and not let
// go stays within about 32 MiB, or one message (the decoder keeps it within
// 64 MiB), with at most one packet's bytes waiting undecoded on each
// connection; a peer that sends faster than the host takes its messages is
// held back by its socket, and a host wakes once for many small messages.
//
// Each connection's reading has a budget of processor time (link_pace.h),
// charged with its own rounds only (their reading, decoding and hand-off,
// and the wake-up that led to them), never with the greetings, tasks,
// keep-alives or other connections the loop serves: it is read as
// soon as its bytes come while the budget holds anything; a peer that
// keeps sending one small packet at a time faster than the budget refills
// waits for it, and has what came meanwhile read in one round, its host
// woken once for them. Each such wait is counted as a hold of the
// connection (HoldCount), from the moment its input was left unread to its
// next round, and told when it goes.
//
// Packets refused (a body too short for a command, an archive that does
// not decode) go to the host's `refused` handler, which logs them within a
// budget of its own. Messages of commands the host does not take are
// dropped here.
//
// A connection is adopted with its greeting: the key halves that must pass
// (and, for a client, the connect itself) before it counts as made. Until
// then no handler hears of it, nothing can be sent on it and no keep-alive
// goes out; a greeting that fails or takes too long closes it.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame_codec.h"
#include "hold_count.h"
#include "link_hand_off.h"
#include "output_buffer.h"
#include "peer_budget.h"
#include "plist_value.h"
#include "processor_budget.h"
#include "scoped_fd.h"

namespace orbion_platform::cirraipc::internal {

class LinkEngine {
 public:
  using Clock = std::chrono::steady_clock;

  struct Handlers {
    std::function<void(const std::string& id)> connected;
    std::function<void(const std::string& id, const std::string& error)> disconnected;
    // How often the pace held an open connection that goes (its end or the
    // engine's stop), and for how long.
    std::function<void(const std::string& id, const Holds& holds)> ended;
    // The messages of a round of reading on one connection, in order, each
    // with its hold.
    std::function<void(const std::string& id, std::vector<Message> messages)> messages;
    // Whether the host takes messages of a command at all (none: every
    // one); those it does not are dropped here, never handed over.
    std::function<bool(std::uint32_t cmd)> takes;
    std::function<void(const char* level, const std::string& line)> log;
    // A packet refused (on the I/O thread); and the keep-alives' tick,
    // every 2 s.
    std::function<void(const std::string& id, const FrameEvent& event, std::size_t body_bytes)> refused;
    std::function<void()> tick;
  };

  // What must pass on a new connection before it is open.
  struct Greeting {
    bool connecting = false;  // a non-blocking connect still under way
    std::string say;          // written first (once connected)
    std::string expect;       // what the peer must write first
    std::string answer;       // written once `expect` came, before anything else
    Clock::duration patience = std::chrono::seconds(10);
    // On the I/O thread, once the connection is open / gone unopened.
    std::function<void()> passed;
    std::function<void(const std::string& why)> failed;
  };

  explicit LinkEngine(Handlers handlers);
  // Stops.
  ~LinkEngine();
  LinkEngine(const LinkEngine&) = delete;
  LinkEngine& operator=(const LinkEngine&) = delete;

  // Before Start: `on_readable` runs on the I/O thread whenever fd has input.
  void Watch(int fd, std::function<void()> on_readable);
  // Before Start: at most `limit` connections wait for their greeting at
  // once; one more pushes out the one that has waited longest (a flood of
  // silent connections cannot shut out a genuine peer).
  void LimitWaiting(std::size_t limit) { waiting_limit_ = limit; }
  // Before Start: the terms of each connection's reading budget (by
  // default LinkPace's, as this build pays them).
  void PaceWith(PeerBudget::Terms terms) { pace_terms_ = terms; }
  // Runs `task` on the I/O thread soon (the first ones right after Start),
  // or once `delay` has passed. Dropped at Stop.
  void Post(std::function<void()> task);
  void PostAfter(Clock::duration delay, std::function<void()> task);
  bool Start(std::string* error);
  // Joins the I/O thread and closes every connection without handlers,
  // after writing what is queued for it (for 2 s at most).
  // Not from the I/O thread.
  void Stop();
  // True on the I/O thread (a Stop there cannot join it).
  bool OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  // On the I/O thread: adopts a socket under `id` with its greeting. False
  // when the id is taken (fd closed).
  bool Adopt(ScopedFd fd, const std::string& id, Greeting greeting);
  // An open connection or one still greeting.
  bool Has(const std::string& id) const;
  // The open connections.
  std::vector<std::string> Ids() const;
  // Any thread: bytes queued for a connection not yet taken (0: none).
  std::size_t WaitingBytes(const std::string& id) const;
  // Any thread: queues a packet; throws SendError when no open connection
  // is known for id or too much is already waiting for it. Written at once
  // when nothing waits before it, unless `later`: then by the I/O thread
  // once WriteQueued() is called, or once 256 KiB wait.
  void Send(const std::string& id, std::string packet, bool later = false);
  // Any thread: has the I/O thread write what was queued for later (not
  // woken when nothing was: a stream of single answered messages woke it
  // twice for each).
  void WriteQueued() {
    if (queued_later_.exchange(false)) Wake();
  }

 private:
  struct Connection;
  struct Timed {
    Clock::time_point at;
    std::function<void()> task;
  };
  // What one round of the loop polls: the wake-up, the watches, then each
  // connection (left out while it has nothing to ask).
  struct PollSet {
    std::vector<pollfd> fds;
    std::vector<std::string> ids;
    // Connections whose reader holds a whole packet that may be decoded
    // now: served without waiting for their socket.
    std::vector<bool> ready;
    // Which connections are open (the others greet).
    std::vector<bool> open;
    bool any_ready = false;
    // The soonest a connection whose input waits for its budget reads it.
    Clock::time_point pace_ends = Clock::time_point::max();
  };

  // The loop (link_engine.cc): it only dispatches.
  void Loop();
  void RunDueTasks();
  // False when the engine is stopping.
  bool Gather(PollSet& set);
  Clock::time_point NextDeadline(Clock::time_point keep_alive, const PollSet& set) const;
  // `reads`: the round reads an open connection, whose charge leaves out
  // what the others cost.
  void ServeWatches(const PollSet& set, bool reads);
  void ServeConnections(const PollSet& set, bool reads);
  // Whether the round the poll gave reads an open connection.
  bool ReadsAny(const PollSet& set) const;
  void Wake();
  void ServeConnection(const std::string& id, short revents);
  // Closes a connection: an open one's peer is reported gone, an unopened
  // one's greeting failed.
  void Drop(const std::string& id, const std::string& error);

  // The greeting (link_greeting.cc).
  void ServeGreeting(const std::string& id, Connection& connection, short revents);
  void ReadGreeting(const std::string& id, Connection& connection);
  void OpenConnection(const std::string& id, Connection& connection);
  void ExpireGreetings();

  // The reading and refusals (link_reading.cc).
  void ServeOpen(const std::string& id, Connection& connection, short revents);
  // What the connection asks of the poll: its input, unless a whole packet
  // waits in its reader or input came while it waits for its budget.
  // Under mutex_.
  short ReadEvents(const Connection& connection, Clock::time_point now) const;
  // True when the connection's whole packet may be decoded now (or is
  // none of a message).
  bool Admitted(const Connection& connection);
  // Decodes the connection's messages one by one while they are admitted,
  // reading on as they need, and hands them over together; false when the
  // connection was dropped.
  bool ReadMessages(const std::string& id, Connection& connection);
  // After a round: the connection is charged what the loop spent since the
  // last charge (cpu_mark_) but the others' work (unpaid_), and waits while
  // its budget is in debt.
  void Pace(Connection& connection, bool handed_over, std::size_t bytes);
  // Ends the hold of a connection whose input waited for its budget, now
  // that it is read or goes.
  static void EndHold(Connection& connection);
  // Tells the holds of an open connection that goes.
  void TellEnded(const std::string& id, Connection& connection);
  // Handles one event of a packet, adding its message to `batch`; false
  // when the connection must be dropped.
  bool Handle(const std::string& id, FrameEvent event, std::size_t body_bytes, MessageBatch& batch);
  // Hands the batch's messages over (nothing when it has none).
  void HandOver(const std::string& id, MessageBatch& batch);
  // A refused packet: told to the host.
  void Refused(const std::string& id, const FrameEvent& event, std::size_t body_bytes);

  // The writing (link_writing.cc).
  // Queues a keep-alive on every open connection (the next round writes
  // them) and ticks the host's handler.
  void SendKeepAlives();
  bool Flush(Connection& connection);
  // Writes what the socket takes now; false on a write error. Under mutex_.
  bool FlushLocked(Connection& connection);
  void FlushBeforeClosing();

  Handlers handlers_;
  std::vector<std::pair<int, std::function<void()>>> watches_;
  std::size_t waiting_limit_ = 0;  // 0: no limit
  PeerBudget::Terms pace_terms_;
  std::uint64_t adopted_ = 0;
  ScopedFd wake_;
  std::thread thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  // A packet was left for WriteQueued() to have written.
  std::atomic<bool> queued_later_{false};
  // A wake-up is written and the loop has not yet looked again at what it
  // serves: a flood of sends to a peer behind wrote one for each.
  std::atomic<bool> wake_due_{false};
  std::vector<std::function<void()>> tasks_;
  std::vector<Timed> timed_;
  std::map<std::string, std::unique_ptr<Connection>> connections_;
  // What the messages out with the host may take; shared with the holds,
  // which may outlive the engine.
  std::shared_ptr<HandOff> hand_off_;
  // The I/O thread's processor time when a connection was last charged:
  // what the loop spent since goes to the next round read (its wake-up
  // included, which costs more than reading a small packet), but what it
  // spent meanwhile on no connection's reading (unpaid_: greetings, tasks,
  // keep-alives, the watches) and a look that read nothing. Looked at only
  // where such work runs: a round costs one look at the clock (a system
  // call, dear in a virtual machine). I/O thread only.
  std::chrono::nanoseconds cpu_mark_{0};
  std::chrono::nanoseconds unpaid_{0};
  // Runs `work`, which is no connection's reading: its cost is left out of
  // the next round's charge.
  template <typename Work>
  void Unpaid(const Work& work) {
    const std::chrono::nanoseconds before = ThreadProcessorTime();
    work();
    unpaid_ += ThreadProcessorTime() - before;
  }
  // Nothing the loop spent so far is any connection's to pay.
  void ForgetSpent() {
    cpu_mark_ = ThreadProcessorTime();
    unpaid_ = std::chrono::nanoseconds(0);
  }
};

}  // namespace orbion_platform::cirraipc::internal
