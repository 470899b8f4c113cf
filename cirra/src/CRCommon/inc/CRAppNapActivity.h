#pragma once

// Keeps the system from napping or throttling the program while a game
// runs. Linux has no such throttling: the activity is state only, so that
// its begin and end pair up as the program expects. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

class CRAppNapActivity {
 public:
  // A user-initiated activity that still allows idle system sleep, plus
  // latency-critical, with sudden and automatic termination still allowed.
  static constexpr uint64_t kOptions = 0xFF00EF3FFFULL;
  static constexpr const char* kReason = "CIRRA game process started";

  struct Token {
    uint64_t options = 0;
    std::string reason;
    uint64_t serial = 0;  // tells one activity from the next
  };

  CRAppNapActivity() = default;
  ~CRAppNapActivity() { end(); }
  CRAppNapActivity(const CRAppNapActivity&) = delete;
  CRAppNapActivity& operator=(const CRAppNapActivity&) = delete;

  // Begins an activity unless one is running.
  void begin();
  // Ends the running activity, if any.
  void end();
  const std::optional<Token>& token() const { return _token; }

 private:
  std::optional<Token> _token;
};
