/*
 * Keeps a connection to a Unix stream socket on an IO thread of its own. That thread tries to
 * connect until its time is up, then polls the socket and an eventfd, writes queued frames and
 * hands parsed messages to on_message. Other threads put frames in the queue or set flags under
 * mutex_, then wake the poll. A stop ends it at once, and Finish once the queue is empty or the
 * deadline has passed, both without on_end; a failed connection, a closing client or an error is
 * told through on_end.
 */
#include "gs_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame_reader.h"
#include "processor_budget.h"
#include "reading_budget.h"
#include "socket_rules.h"

namespace streamcore_standin {
namespace {

using orbion_mac::modules::FrameReader;
using orbion_platform::ScopedFd;

// How often the IO thread tries again to reach a socket that is not there
// yet: the client may still be setting it up.
constexpr int kConnectRetryMs = 50;

// Rounded up: a wait for what is less than a millisecond away must not
// return at once again and again.
int MillisUntil(std::chrono::steady_clock::time_point when) {
  // 0.3 ms left gives 1, and a time already past gives 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

void WriteToStandardError(const std::string& line) {
  // Joined first so that text and line end go out in a single call, with no gap for another writer
  // between them.
  const std::string whole = line + "\n";
  (void)!::write(STDERR_FILENO, whole.data(), whole.size());
}

GsLink::GsLink(std::string socket_path, std::chrono::milliseconds connect_wait, Handlers handlers,
               std::shared_ptr<orbion_platform::HoldCount> holds)
    : socket_path_(std::move(socket_path)),
      connect_wait_(connect_wait),
      handlers_(std::move(handlers)),
      holds_(holds ? std::move(holds) : std::make_shared<orbion_platform::HoldCount>()),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // From here on the handlers may be called, on the IO thread, even before the constructor has
  // returned.
  thread_ = std::thread([this] { Run(); });
}

GsLink::~GsLink() {
  {
    std::lock_guard lock(mutex_);
    // Unlike Finish, this drops frames still queued. After a Finish the thread is already joined
    // and there is nothing left to wait for.
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

void GsLink::Wake() {
  // An eventfd adds up what is written, so several wakes before the IO thread reads it become one.
  uint64_t one = 1;
  if (wake_.valid()) (void)!::write(wake_.get(), &one, sizeof(one));
}

// True means queued, not written: a connection that ends later takes the frame with it.
bool GsLink::Send(const orbion_data::ob_gs::GSOrbionMessage& message) {
  std::string payload;
  if (!message.SerializeToString(&payload) || !orbion_mac::modules::IsValidFrameLength(payload.size())) return false;
  std::vector<char> frame = orbion_mac::modules::EncodeFrame(payload.data(), static_cast<int32_t>(payload.size()));
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that guards the queue, so no frame can slip in after the end has
    // emptied it.
    if (ended_ || finishing_ || stopping_) return false;
    outgoing_.emplace_back(frame.begin(), frame.end());
  }
  Wake();
  return true;
}

void GsLink::Finish(std::chrono::milliseconds deadline) {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    // Set together with the flag, so the IO thread does not see finishing_ with a deadline that is
    // not yet filled in.
    finish_by_ = std::chrono::steady_clock::now() + deadline;
  }
  Wake();
  // Blocks until the IO thread is done, so it must not be called from a handler, which runs on
  // that thread.
  if (thread_.joinable()) thread_.join();
}

bool GsLink::Connect(ScopedFd* socket, std::string* why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero needs room as well: of the 108 bytes Linux gives sun_path, 107 are left
  // for the path.
  if (socket_path_.size() >= sizeof(address.sun_path)) {
    *why = "socket path too long";
    return false;
  }
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  const auto give_up = std::chrono::steady_clock::now() + connect_wait_;
  for (;;) {
    // lstat looks at a link itself, not at its target. A missing file is no error here: the
    // connect below fails and is tried again, whereas a file that does not pass the check ends the
    // attempts at once.
    struct stat st {};
    // In a shared folder anyone may make a file of that name first.
    if (::lstat(socket_path_.c_str(), &st) == 0 &&
        !orbion_mac::modules::IsTrustedSocketFile(st.st_mode, st.st_uid, ::getuid())) {
      *why = "the socket file is not a socket of this user";
      return false;
    }
    // A new socket for each try, since one whose connect failed is not dependably usable again.
    ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.valid() && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      // The owner of the file does not tell who is listening; SO_PEERCRED gives the user the
      // kernel recorded for the other end.
      ucred peer{};
      socklen_t size = sizeof(peer);
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer) ||
          !orbion_mac::modules::IsPeerUidAllowed(peer.uid, ::getuid())) {
        *why = "the server is not run by this user";
        return false;
      }
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
      *socket = std::move(fd);
      return true;
    }
    const int error = errno;
    // Tested after the attempt, so even a wait of zero gives one try.
    if (std::chrono::steady_clock::now() >= give_up) {
      *why = std::string("cannot connect: ") + std::strerror(error);
      return false;
    }
    pollfd wake{wake_.get(), POLLIN, 0};
    ::poll(&wake, 1, kConnectRetryMs);
    std::lock_guard lock(mutex_);
    // Finish ends the connecting as well, without using up its deadline, and the frames queued so
    // far are dropped.
    if (stopping_ || finishing_) {
      *why = "finished before connecting";
      return false;
    }
  }
}

void GsLink::Run() {
  Serve();
  // A rest the end cut short was a hold too.
  if (unread_since_) holds_->Held(std::chrono::steady_clock::now() - *unread_since_);
  WriteToStandardError(orbion_platform::DescribeHolds(kHoldsPlace, holds_->Read()));
}

void GsLink::Serve() {
  ScopedFd socket;
  std::string why;
  // ended_ is set before the handler hears of it, so a Send from then on gets false. The handler
  // is called without the lock, because Send takes it.
  auto end = [&](const std::string& reason, bool tell) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      outgoing_.clear();
    }
    if (tell && handlers_.on_end) handlers_.on_end(reason);
  };
  if (!Connect(&socket, &why)) {
    // A connection given up on request is the owner's own doing and is not reported to on_end.
    bool asked;
    {
      std::lock_guard lock(mutex_);
      asked = stopping_ || finishing_;
    }
    end(why, !asked);
    return;
  }
  FrameReader reader;
  std::vector<char> buffer(64 * 1024);
  std::vector<char> payload;
  orbion_data::ob_gs::GSOrbionMessage message;  // parsed into again and again
  size_t written = 0;  // of the first outgoing frame
  // Its reading within a budget (reading_budget.h).
  orbion_platform::ProcessorBudget reading(orbion_platform::ProcessorTermsOfThisBuild(ReadingTerms()),
                                           std::chrono::steady_clock::now(), orbion_platform::ThreadProcessorTime());
  for (;;) {
    bool want_write, finishing, stopping;
    std::chrono::steady_clock::time_point finish_by;
    {
      // A snapshot, so that the poll and the handlers run without the lock. A request made after
      // it still writes to the eventfd, so the poll returns and the next turn sees it.
      std::lock_guard lock(mutex_);
      want_write = !outgoing_.empty();
      finishing = finishing_;
      stopping = stopping_;
      finish_by = finish_by_;
    }
    if (stopping || (finishing && (!want_write || MillisUntil(finish_by) == 0))) {
      end("", false);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool resting = !reading.HasRoom(now);
    // POLLOUT is asked for only with a frame waiting, since a writable socket would make every
    // poll return at once. While resting, POLLIN is left out and the client's bytes stay in the
    // kernel.
    pollfd fds[2] = {{socket.get(), static_cast<short>((resting ? 0 : POLLIN) | (want_write ? POLLOUT : 0)), 0},
                     {wake_.get(), POLLIN, 0}};
    // A hold of the client, whatever made it: from the first wait that
    // leaves its socket unread to the one that reads it again.
    const bool unread = (fds[0].events & POLLIN) == 0;
    if (unread && !unread_since_) {
      unread_since_ = now;
    } else if (!unread && unread_since_) {
      holds_->Held(now - *unread_since_);
      unread_since_.reset();
    }
    // Without a wake descriptor nothing interrupts the wait: look again at
    // the stop and finish requests every retry period.
    int timeout = wake_.valid() ? -1 : kConnectRetryMs;
    if (finishing) timeout = MillisUntil(finish_by);
    if (resting) {
      // The shorter wait wins: with 80 ms to the finish deadline and room in 30 ms, it is 30. The
      // -1 for no limit is replaced separately, because min would keep it.
      const int until_room = MillisUntil(reading.RoomAt(now));
      timeout = timeout < 0 ? until_room : std::min(timeout, until_room);
    }
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      end(std::string("poll failed: ") + std::strerror(errno), true);
      return;
    }
    if (fds[1].revents & POLLIN) {
      // Reading sets the counter back to 0; left alone, it would make every later poll return at
      // once.
      uint64_t count;
      (void)!::read(wake_.get(), &count, sizeof(count));
    }
    if (fds[0].revents & POLLOUT) {
      std::lock_guard lock(mutex_);
      while (!outgoing_.empty()) {
        const std::string& frame = outgoing_.front();
        // A frame may go out in pieces: of 10 bytes, 6 sent leave written at 6, and the next
        // writable turn sends the other 4 before the frame is dropped. MSG_NOSIGNAL makes a broken
        // connection an error instead of a SIGPIPE.
        ssize_t n = ::send(socket.get(), frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
        if (n < 0) break;  // EAGAIN: later; a broken connection shows on the read side
        written += static_cast<size_t>(n);
        if (written < frame.size()) break;
        outgoing_.pop_front();
        written = 0;
      }
    }
    // poll reports POLLHUP and POLLERR without being asked, so a lost connection is noticed even
    // while resting.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        end(n == 0 ? "the client closed the connection" : std::string("read failed: ") + std::strerror(errno), true);
        return;
      }
      if (n > 0) reader.Append(buffer.data(), static_cast<size_t>(n));
      // One read can bring several frames or part of one: the complete ones are handled now, and
      // the rest waits in the reader.
      for (;;) {
        FrameReader::Result result = reader.Next(&payload);
        if (result == FrameReader::Result::kNeedMore) break;
        // Without a usable length the start of the next frame cannot be found, so the connection
        // ends here.
        if (result == FrameReader::Result::kBadLength) {
          end("frame length " + std::to_string(reader.bad_length()) + " refused", true);
          return;
        }
        // A payload that does not parse is passed over; its length was known, so the next frame is
        // still found.
        if (message.ParseFromArray(payload.data(), static_cast<int>(payload.size())) && handlers_.on_message) {
          handlers_.on_message(message, payload.size());
        }
      }
      // The processor time is read after the handlers have run, so their work is included in it.
      reading.Charge(n > 0 ? static_cast<size_t>(n) : 0, std::chrono::steady_clock::now(),
                     orbion_platform::ThreadProcessorTime());
    }
  }
}

}  // namespace streamcore_standin
