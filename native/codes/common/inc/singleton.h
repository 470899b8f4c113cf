#pragma once

namespace common {

// One process-wide instance of T, built on first use under the language's
// thread-safe static initialisation and destroyed at process exit. A class
// with a private constructor befriends Singleton<T>.
template <typename T>
class Singleton {
 public:
  static T& GetInstance() {
    static T instance;
    return instance;
  }

  Singleton() = delete;
};

}  // namespace common
