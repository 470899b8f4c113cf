#pragma once

// Small helpers for code that runs inside a crash handler: no allocation,
// no locks, no stdio; only system calls and plain loops. Every function here
// is safe to call from a signal handler.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kravik::crash_safe {

inline size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Copies at most size - 1 bytes and always ends with a NUL.
inline void Copy(char* out, size_t size, const char* text) {
  if (size == 0) return;
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < size && text[i] != '\0'; ++i) out[i] = text[i];
  }
  out[i] = '\0';
}

// Appends to a NUL-ended text within `size` bytes.
inline void Append(char* out, size_t size, const char* text) {
  size_t used = Length(out);
  if (used < size) Copy(out + used, size - used, text);
}

// Decimal text of a value into `out` (at least 21 bytes).
inline void FormatUnsigned(char* out, uint64_t value) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

// Parses hexadecimal digits from `*at`, moving past them.
inline uint64_t ParseHex(const char** at) {
  uint64_t value = 0;
  for (;;) {
    char c = **at;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return value;
    value = value * 16 + static_cast<uint64_t>(digit);
    ++*at;
  }
}

inline int64_t ParseDecimal(const char* text) {
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return value;
}

inline bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads the whole small file (up to size - 1 bytes) as text; the length read.
inline size_t ReadSmallFile(const char* path, char* out, size_t size) {
  out[0] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  while (used + 1 < size) {
    ssize_t n = ::read(fd, out + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out[used] = '\0';
  return used;
}

// A checked read of this process's own memory: false instead of a fault
// when the range is not mapped or not readable.
inline bool ReadMemory(uintptr_t address, void* out, size_t size) {
  struct iovec local = {out, size};
  struct iovec remote = {reinterpret_cast<void*>(address), size};
  ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  return n == static_cast<ssize_t>(size);
}

inline int64_t MonotonicMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

inline int64_t WallClockMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits and child reaping go to the kernel directly: the handler may have
// interrupted a sanitizer's runtime while it held its own locks, and the
// sanitizers' wrappers of these calls take those locks again.
inline void SleepMicroseconds(long microseconds) {
  struct timespec pause = {0, microseconds * 1000};
  ::syscall(SYS_nanosleep, &pause, nullptr);
}

inline pid_t ReapChildNoHang(pid_t child, int* status) {
  return static_cast<pid_t>(::syscall(SYS_wait4, child, status, WNOHANG, nullptr));
}

inline pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Signal dispositions through rt_sigaction itself: the C library's
// sigaction refuses its own two signals (32 and 33), and a program that
// posix_spawn started begins with those two ignored. The kernel's form of
// a disposition (x86-64, arm64), its mask one bit per signal.
struct KernelSigaction {
  void (*handler)(int) = nullptr;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  uint64_t mask = 0;
};
constexpr int kLastSignal = 64;

inline bool IsSignalIgnored(int signo) {
  KernelSigaction current;
  return ::syscall(SYS_rt_sigaction, signo, nullptr, &current, sizeof current.mask) == 0 &&
         current.handler == SIG_IGN;
}

// Sets `signo` to be ignored or to its default action.
inline bool SetSignalIgnored(int signo, bool ignored) {
  KernelSigaction wanted;
  wanted.handler = ignored ? SIG_IGN : SIG_DFL;
  return ::syscall(SYS_rt_sigaction, signo, &wanted, nullptr, sizeof wanted.mask) == 0;
}

// The system's text of an error number: a lookup in the C library's own
// table (no locale, no allocation, unlike strerror).
inline const char* ErrorText(int error) {
  const char* text = ::strerrordesc_np(error);
  return text != nullptr ? text : "unknown error";
}

// One line built in a fixed buffer and written in one write (standard
// error: what a dying process still says). Cut at the buffer's end.
struct LineBuffer {
  char text[512];
  size_t used = 0;

  LineBuffer& add(const char* part) {
    for (size_t i = 0; part != nullptr && part[i] != '\0' && used + 1 < sizeof text; ++i) text[used++] = part[i];
    return *this;
  }
  LineBuffer& addDecimal(int64_t value) {
    char digits[24];
    if (value < 0) {
      add("-");
      FormatUnsigned(digits, static_cast<uint64_t>(-(value + 1)) + 1);
    } else {
      FormatUnsigned(digits, static_cast<uint64_t>(value));
    }
    return add(digits);
  }
  // As printf's "%p" prints it: "0x" and hexadecimal digits, "(nil)" for 0.
  LineBuffer& addPointer(uint64_t value) {
    if (value == 0) return add("(nil)");
    char digits[20];
    size_t n = 0;
    for (; value != 0; value >>= 4) digits[n++] = "0123456789abcdef"[value & 15];
    char out[24] = "0x";
    for (size_t i = 0; i < n; ++i) out[2 + i] = digits[n - 1 - i];
    out[2 + n] = '\0';
    return add(out);
  }
  void writeLine(int fd) {
    text[used++] = '\n';  // room kept by add()
    WriteAll(fd, text, used);
  }
};

}  // namespace kravik::crash_safe
