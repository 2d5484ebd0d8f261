// One fresh temporary directory per test frame, deleted when dropped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "harness/source_location.hpp"

namespace suite {

class Sandbox {
 public:
  // Creates ".tmpXXXXXX" directly inside the system's temporary directory
  // (system_temp_directory(), made absolute). Fails the calling test with the
  // error when that is impossible.
  explicit Sandbox(harness::SourceLocation where = harness::SourceLocation::current());
  // Deletes the tree, retrying for a few seconds while a file in it is still
  // held (Windows); what cannot be deleted is reported on the test's output.
  // With VOR_KEEP_SANDBOX=1 a sandbox dropped while its test is failing is
  // kept and its path printed instead.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  Sandbox(Sandbox&&) = delete;
  Sandbox& operator=(Sandbox&&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  int exceptions_at_creation_;
};

// How many names a sandbox tries before giving up.
inline constexpr std::size_t SANDBOX_NAME_ATTEMPTS = 65536;

// Creates a new directory `parent`/<name> with names drawn from `next_name`,
// retrying only while the name exists, at most SANDBOX_NAME_ATTEMPTS times.
// Fails the calling test with "too many temporary files exist" when every name
// is taken, or at once with any other error, naming the directory.
std::filesystem::path create_unique_directory(
    const std::filesystem::path& parent, const std::function<std::string()>& next_name,
    harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace suite
