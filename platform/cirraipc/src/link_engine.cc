// The link's engine: its life (start, stop, the wake-up, tasks) and the
// loop of its I/O thread, which only gathers what to poll and hands each
// event to its role: the greeting (link_greeting.cc), the reading and
// refusals (link_reading.cc), the writing (link_writing.cc); the hand-off
// to the host is link_hand_off.h's.

#include "link_engine.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "link_connection.h"
#include "link_pace.h"
#include "processor_budget.h"

namespace orbion_platform::cirraipc::internal {

// Reads errno at the moment it is called, so it must come straight after the failed call; anything
// run in between may replace the error it names.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

LinkEngine::LinkEngine(Handlers handlers)
    : handlers_(std::move(handlers)),
      pace_terms_(ProcessorTermsOfThisBuild(LinkPace::Terms())),
      hand_off_(std::make_shared<HandOff>()) {}

LinkEngine::~LinkEngine() {
  Stop();
  // Done before wake_ closes its descriptor with the other members: the message holds share
  // hand_off_ and may outlive the engine, and must not be left with a number the system can give
  // to another file.
  hand_off_->SetWake(-1);
  if (thread_.joinable()) thread_.detach();  // only when destroyed from its own thread
}

void LinkEngine::Watch(int fd, std::function<void()> on_readable) {
  watches_.emplace_back(fd, std::move(on_readable));
}

// Before Start there is no descriptor to write to and Wake returns at once; the task then waits in
// tasks_, which the loop's first round runs before it polls.
void LinkEngine::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  Wake();
}

void LinkEngine::PostAfter(Clock::duration delay, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timed_.push_back(Timed{Clock::now() + delay, std::move(task)});
  }
  // The loop may be asleep with a timeout worked out before this timer existed: with 2 s left to
  // the keep-alive, a 100 ms task would run late unless the timeout were computed again.
  Wake();
}

bool LinkEngine::Start(std::string* error) {
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_.valid()) {
    if (error) *error = ErrnoText("eventfd");
    return false;
  }
  hand_off_->SetWake(wake_.get());
  wake_due_.store(false);  // a new descriptor holds no wake-up yet
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// Nothing here sets stopping_ back, so an engine runs once and a new start needs a new engine. On
// the I/O thread the join is skipped and the loop ends at its next check of the flag, after the
// current call returns.
void LinkEngine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LinkEngine::Wake() {
  // The flag lets one write stand for many wake-ups: the first caller sets it and writes, and
  // later ones return until the loop has read the descriptor and cleared it.
  if (!wake_.valid() || wake_due_.exchange(true)) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
}

bool LinkEngine::Has(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.count(id) != 0;
}

std::vector<std::string> LinkEngine::Ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& entry : connections_)
    if (entry.second->open) ids.push_back(entry.first);
  return ids;
}

void LinkEngine::RunDueTasks() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(tasks_);
    const Clock::time_point now = Clock::now();
    // Timers not yet due move to the front, so `later` points at the first due one. With timers
    // due in 5 ms, 1 ms ago and 9 ms, the two waiting ones stay and the middle one runs. The
    // partition keeps no order, so timers due in the same round may run in any.
    auto later = std::partition(timed_.begin(), timed_.end(), [now](const Timed& t) { return t.at > now; });
    for (auto it = later; it != timed_.end(); ++it) due.push_back(std::move(it->task));
    timed_.erase(later, timed_.end());
  }
  if (due.empty()) return;
  // Run with the mutex released, since a task may call Post, Send or another method that takes it.
  Unpaid([&due] {
    for (auto& task : due) task();
  });
}

// Builds one round's poll list, with the wake-up at index 0, then the watches, then the
// connections. Each revents starts at 0, so when a signal interrupts the poll the round sees no
// events left from an earlier one.
bool LinkEngine::Gather(PollSet& set) {
  set.fds.clear();
  set.ids.clear();
  set.ready.clear();
  set.open.clear();
  set.any_ready = false;
  set.pace_ends = Clock::time_point::max();
  set.fds.push_back({wake_.get(), POLLIN, 0});
  for (const auto& watch : watches_) set.fds.push_back({watch.first, POLLIN, 0});
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  for (const auto& [id, connection] : connections_) {
    short events = ReadEvents(*connection, now);
    // A non-blocking connect reports its end as writability, so until then nothing else is asked.
    if (connection->greeting && connection->greeting->connecting) events = POLLOUT;
    if (!connection->out.Empty()) events |= POLLOUT;
    // Nothing asked: left out, or its hang-up would wake the poll again
    // and again until the packet can be handed over or the budget refilled.
    set.fds.push_back({events != 0 ? connection->fd.get() : -1, events, 0});
    // Connections left out of the poll get an entry too: ids, ready and open share one index, and
    // fds follows it at a fixed offset.
    set.ids.push_back(id);
    set.open.push_back(connection->open);
    const bool whole = connection->open && connection->reader.HasPacket();
    set.ready.push_back(whole && Admitted(*connection));
    set.any_ready = set.any_ready || set.ready.back();
    if (connection->open && !whole && connection->paced_until > now && connection->input_waits) {
      set.pace_ends = std::min(set.pace_ends, connection->paced_until);
    }
  }
  return true;
}

LinkEngine::Clock::time_point LinkEngine::NextDeadline(Clock::time_point keep_alive, const PollSet& set) const {
  // The keep-alive time is finite, so a pace_ends still at max() never reaches the subtraction in
  // Loop, where it could overflow.
  Clock::time_point next = std::min(keep_alive, set.pace_ends);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Timed& t : timed_) next = std::min(next, t.at);
  for (const auto& entry : connections_)
    if (!entry.second->open) next = std::min(next, entry.second->deadline);
  return next;
}

bool LinkEngine::ReadsAny(const PollSet& set) const {
  const std::size_t first = 1 + watches_.size();
  for (std::size_t i = 0; i < set.ids.size(); ++i) {
    // A hang-up or an error counts as reading, but a socket that is only writable does not.
    if (set.ready[i] || (set.open[i] && (set.fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)))) return true;
  }
  return false;
}

void LinkEngine::Loop() {
  ForgetSpent();
  auto next_keep_alive = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
  PollSet set;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    try {
      RunDueTasks();
      ExpireGreetings();
    } catch (const std::exception& e) {
      if (handlers_.log) handlers_.log("ERRO", std::string("a link task failed: ") + e.what());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A task may have posted another; it runs now rather than after a poll.
      if (!tasks_.empty()) continue;
    }
    if (!Gather(set)) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(NextDeadline(next_keep_alive, set) - Clock::now());
    // Rounded up: a wake-up just before a deadline would only spin.
    long long wait_ms = wait.count() < 0 || set.any_ready ? 0 : wait.count() + 1;
    int ready = poll(set.fds.data(), set.fds.size(), static_cast<int>(std::min<long long>(wait_ms, 60000)));
    if (ready < 0 && errno != EINTR) {
      if (handlers_.log) handlers_.log("ERRO", ErrnoText("poll"));
      break;
    }
    // Events this poll reported are not lost by skipping them: poll reports a state, not a change,
    // so the next one gives them again, the unread wake-up included.
    if (Clock::now() >= next_keep_alive) {
      next_keep_alive = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
      SendKeepAlives();
      ForgetSpent();
      continue;  // the next round writes them
    }
    if (ready <= 0 && !set.any_ready) continue;
    if (set.fds[0].revents & POLLIN) {
      std::uint64_t count;
      // The read must come before the flag is cleared. The other way round, a Wake between the two
      // would set the flag and have its write swallowed here; later calls would then return early
      // and the loop would sleep on to its next deadline.
      [[maybe_unused]] ssize_t n = read(wake_.get(), &count, sizeof count);
      // Before the next look at the connections, tasks and timers: what
      // changes after it wakes the loop again.
      wake_due_.store(false);
    }
    const bool reads = ReadsAny(set);
    ServeWatches(set, reads);
    ServeConnections(set, reads);
    // A look that read nothing was for the greetings, the watches or the
    // writes: no connection's reading.
    if (!reads) ForgetSpent();
  }
  FlushBeforeClosing();
  // Reached after a stop and after a failed poll alike. The map is emptied under the mutex, but
  // the connections are told of and closed outside it; `disconnected` is not called for them.
  std::map<std::string, std::unique_ptr<Connection>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(connections_);
  }
  for (auto& [id, connection] : closing) {
    if (connection->open) TellEnded(id, *connection);
  }
  closing.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.clear();
  timed_.clear();
}

void LinkEngine::ServeWatches(const PollSet& set, bool reads) {
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    if (!set.fds[1 + i].revents) continue;
    auto serve = [&] {
      // Caught inside the work, so one failing watch does not keep the others from their turn and
      // Unpaid still counts what it cost.
      try {
        watches_[i].second();
      } catch (const std::exception& e) {
        if (handlers_.log) handlers_.log("ERRO", std::string("a watch failed: ") + e.what());
      }
    };
    // Beside a round of reading, kept out of its charge.
    if (reads) {
      Unpaid(serve);
    } else {
      serve();
    }
  }
}

void LinkEngine::ServeConnections(const PollSet& set, bool reads) {
  // With two watches, connection 0 is at fds[3]: the wake-up, both watches, then the connections.
  const std::size_t first = 1 + watches_.size();
  for (std::size_t i = 0; i < set.ids.size(); ++i) {
    if (!set.fds[first + i].revents && !set.ready[i]) continue;
    try {
      if (reads && !set.open[i]) {
        Unpaid([&] { ServeConnection(set.ids[i], set.fds[first + i].revents); });
      } else {
        ServeConnection(set.ids[i], set.fds[first + i].revents);
      }
    } catch (const std::exception& e) {
      // Out of memory, most likely: the connection goes, the link stays.
      if (handlers_.log) handlers_.log("ERRO", "from " + set.ids[i] + ": " + e.what() + ", closing");
      Drop(set.ids[i], e.what());
    }
  }
}

void LinkEngine::ServeConnection(const std::string& id, short revents) {
  Connection* connection = nullptr;
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = connections_.find(id);
    // An earlier handler of the same round may have dropped this connection, so it is looked up
    // again by id.
    if (found == connections_.end()) return;
    connection = found->second.get();
    open = connection->open;
  }
  if (open) {
    ServeOpen(id, *connection, revents);
  } else {
    ServeGreeting(id, *connection, revents);
  }
}

// The connection leaves the map under the mutex and its handlers run after, without it. A second
// Drop of the same id finds nothing and calls no handler.
void LinkEngine::Drop(const std::string& id, const std::string& error) {
  std::unique_ptr<Connection> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    gone = std::move(found->second);
    connections_.erase(found);
  }
  const bool was_open = gone->open;
  std::function<void(const std::string&)> failed;
  // Moved out first because the reset below destroys the greeting that owns it; the socket is thus
  // closed and the id free before the handler runs.
  if (gone->greeting) failed = std::move(gone->greeting->failed);
  if (was_open) TellEnded(id, *gone);
  gone.reset();
  if (was_open) {
    if (handlers_.disconnected) handlers_.disconnected(id, error);
  } else if (failed) {
    failed(error);
  }
}

}  // namespace orbion_platform::cirraipc::internal
