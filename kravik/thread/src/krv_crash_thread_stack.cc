/*
 * Maps private memory and registers it as the calling thread's signal stack; the object must be
 * destroyed on that same thread, because sigaltstack acts only on its caller.
 */
#include "kravik/krv_crash_thread_stack.h"

#include <signal.h>
#include <sys/mman.h>

namespace kravik {

KRVCrashThreadStack::KRVCrashThreadStack() {
  stack_t current;
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // the thread has one
  void* memory = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, kStackBytes);
    return;
  }
  memory_ = memory;
  size_ = kStackBytes;
}

KRVCrashThreadStack::~KRVCrashThreadStack() {
  if (memory_ == nullptr) return;
  stack_t current;
  // Only a stack that is still this one is switched off, and before its memory is unmapped.
  if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  ::munmap(memory_, size_);
}

}  // namespace kravik
