#pragma once

#include <string>

namespace test_support {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes out of scope.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "orbion-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes (replaces) a whole file; false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace test_support
