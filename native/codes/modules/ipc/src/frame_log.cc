/*
 * Settles for each frame, on the thread handling it, whether its log lines are written, held for a
 * while or dropped. The innermost FrameScope is found through a thread-local pointer; Trace parks
 * lines in it until Handle or Refuse decides, and the first decision stands for the rest of the
 * scope.
 */
#include "frame_log.h"

namespace orbion_mac::modules::frame_log {

namespace {

thread_local FrameScope* t_scope = nullptr;

}  // namespace

FrameScope::FrameScope(common::LogThrottle& refusals, common::LogThrottle::Clock::time_point now, TellRefusals tell)
    : refusals_(refusals), now_(now), tell_(tell), outer_(t_scope) {
  t_scope = this;
}

FrameScope::~FrameScope() {
  // An undecided frame still gets its lines here; a counted one has none left. The charge ends
  // last, so these lines fall within it.
  WriteWaiting();
  t_scope = outer_;
  charge_.reset();
}

void FrameScope::WriteWaiting() {
  // Taken off the list first: a waiting line may itself log.
  const std::size_t count = waiting_count_;
  waiting_count_ = 0;
  for (std::size_t i = 0; i < count; ++i) waiting_[i].emit(waiting_[i].function, waiting_[i].value);
}

void Trace(const char* function, int64_t value, EmitLine emit) {
  FrameScope* scope = t_scope;
  if (scope != nullptr && scope->counted_) return;
  if (scope == nullptr || scope->decided_ || scope->waiting_count_ == FrameScope::kMaxWaiting) {
    emit(function, value);
    return;
  }
  scope->waiting_[scope->waiting_count_++] = {emit, function, value};
}

void Handle() {
  FrameScope* scope = t_scope;
  if (scope == nullptr || scope->decided_) return;
  scope->decided_ = true;
  scope->WriteWaiting();
}

bool Refuse(Refusal why) {
  FrameScope* scope = t_scope;
  if (scope == nullptr) return true;
  // Asked again, a refused frame gets its first verdict without a second charge; after Handle the
  // answer is true.
  if (scope->decided_) return !scope->counted_;
  scope->decided_ = true;
  scope->refused_ = true;
  std::optional<common::LogThrottle::Tally> held;
  if (scope->refusals_.Admit(scope->now_, static_cast<std::size_t>(why), &held)) {
    scope->charge_.emplace(scope->refusals_, scope->now_);
    if (held) scope->tell_(*held);
    scope->WriteWaiting();
    return true;
  }
  scope->waiting_count_ = 0;
  scope->counted_ = true;
  return false;
}

}  // namespace orbion_mac::modules::frame_log
