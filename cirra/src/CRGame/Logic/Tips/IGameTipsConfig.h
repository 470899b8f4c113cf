#pragma once

// What the maintenance notices need of the per-game tips: whether a game's
// tips are due, their text, closing them, and word when they have loaded
// (they may arrive after the notices' clock has stopped). Main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class IGameTipsConfig {
 public:
  virtual ~IGameTipsConfig() = default;
  virtual std::optional<std::string> getTipsConfig(int64_t gameId) const = 0;
  virtual bool checkNeedShowTips(int64_t gameId) const = 0;
  virtual void closeTips(int64_t gameId) = 0;
  // Called on the main thread each time tips are taken in after the
  // construction; none clears it.
  virtual void setTipsLoadedHandler(std::function<void()> handler) = 0;
};
