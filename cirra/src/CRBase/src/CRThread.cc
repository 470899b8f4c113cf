/*
 * Starts named threads that hold a crash stack object while their body runs.
 */
#include "CRThread.h"

#include <pthread.h>

#include <optional>

#include "kravik/krv_crash_thread_stack.h"

std::thread CRThread::start(const std::string& name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    // Linux refuses names over 15 bytes, so longer ones are cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    kravik::KRVCrashThreadStack stack;
    body();
  });
}

void CRThread::holdCrashStack() {
  thread_local std::optional<kravik::KRVCrashThreadStack> stack;
  if (!stack) stack.emplace();
}
