/*
 * Counts the bytes charged for messages still out and wakes the engine when some come back.
 * MessageBatch::Add charges each message, and Take ties each group's charge to one Lent. The last
 * copy of that hold ends in Returned, which lowers out_ and writes to the wake descriptor if
 * Admits had left a wish.
 */
#include "link_hand_off.h"

#include <unistd.h>

#include <algorithm>

#include "frame_codec.h"

namespace orbion_platform::cirraipc::internal {

std::size_t MessageCharge(std::size_t body_bytes, bool with_payload) {
  const std::size_t least = body_bytes + kMessageOverheadBytes;
  return with_payload ? std::max(DecodedBytesAtMost(body_bytes), least) : least;
}

// Made once per hold; its end is the messages let go.
struct HandOff::Lent {
  Lent(std::shared_ptr<HandOff> by, std::size_t taking) : hand_off(std::move(by)), bytes(taking) {}
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  ~Lent() { hand_off->Returned(bytes); }
  std::shared_ptr<HandOff> hand_off;
  std::size_t bytes;
};

void HandOff::SetWake(int fd) {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  wake_fd_ = fd;
}

bool HandOff::Admits(std::size_t bytes) {
  if (Fits(out_.load(), bytes)) return true;
  waiting_.store(true);
  // Looked at again once the wish is known: what was let go in between
  // found no wish to wake.
  return Fits(out_.load(), bytes);
}

MessageHold HandOff::Hold(const std::shared_ptr<HandOff>& self, std::size_t bytes) {
  return std::make_shared<const Lent>(self, bytes);
}

void HandOff::Returned(std::size_t bytes) {
  // Lowered before the wish is looked at, the mirror of Admits: in the other order Admits could
  // leave its wish, still see the old count, and get no wake-up.
  out_.fetch_sub(bytes);
  if (!waiting_.exchange(false)) return;
  std::lock_guard<std::mutex> lock(wake_mutex_);
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

MessageBatch::~MessageBatch() {
  if (charged_ > 0) hand_off_->Unused(charged_);
}

void MessageBatch::Add(Message message, std::size_t charge) {
  hand_off_->Charge(charge);
  charged_ += charge;
  messages_.push_back(std::move(message));
  charges_.push_back(charge);
}

std::vector<Message> MessageBatch::Take() {
  // Groups of consecutive messages up to kHoldGroupBytes: [first, i).
  std::size_t first = 0, group = 0;
  auto close = [&](std::size_t end) {
    if (end == first) return;
    MessageHold hold = HandOff::Hold(hand_off_, group);
    for (std::size_t j = first; j < end; ++j) messages_[j].hold = hold;
    first = end;
    group = 0;
  };
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    // Charges of 100 KiB each close after two, as a third would make 300. A single charge over the
    // limit finds the group closed before it and is closed by the next message.
    if (group > 0 && group + charges_[i] > kHoldGroupBytes) close(i);
    group += charges_[i];
  }
  close(messages_.size());
  // The holds now give the charge back; left standing, it would be returned a second time by the
  // destructor.
  charged_ = 0;
  charges_.clear();
  std::vector<Message> taken;
  taken.swap(messages_);
  return taken;
}

}  // namespace orbion_platform::cirraipc::internal
