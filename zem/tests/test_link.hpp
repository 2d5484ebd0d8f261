// A symbolic link a test lays out, removed (the link only) when dropped, on
// every system the tests run on.
#pragma once

#include <filesystem>

#include "harness/source_location.hpp"

namespace zem_test {

// Whether the tests may make links here. Windows lets a program make one only
// in developer mode or with a privilege an administrator has; without it a
// test that needs links is skipped, with a note, never failed. True, and
// nothing written, where links can be made.
bool links_can_be_made();

class TestLink {
 public:
  // Makes `link` a symbolic link to the existing `target` (a directory or a
  // file), or fails the calling test.
  TestLink(const std::filesystem::path& target, std::filesystem::path link,
           harness::SourceLocation where = harness::SourceLocation::current());
  ~TestLink();
  TestLink(const TestLink&) = delete;
  TestLink& operator=(const TestLink&) = delete;

 private:
  std::filesystem::path link_;
};

}  // namespace zem_test
