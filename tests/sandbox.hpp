// One fresh temporary directory per test frame, deleted when dropped.
#pragma once

#include <filesystem>

namespace suite {

class Sandbox {
 public:
  // Creates ".tmpXXXXXX" directly inside the system's temporary directory.
  // Fails the calling test with the error when that is impossible.
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  Sandbox(Sandbox&&) = delete;
  Sandbox& operator=(Sandbox&&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace suite
