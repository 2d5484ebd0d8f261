/*
 * Makes a symbolic link on construction and removes it on destruction; a link that cannot be made
 * fails the calling test.
 */
#include "test_link.hpp"

#include <system_error>

#include "harness/assert.hpp"

namespace zem_test {

bool links_can_be_made() {
  return true;  // any user can make a symbolic link
}

TestLink::TestLink(const std::filesystem::path& target, std::filesystem::path link,
                   harness::SourceLocation where)
    : link_(std::move(link)) {
  std::error_code error;
  std::filesystem::create_symlink(target, link_, error);
  if (error) {
    harness::fail(
        "cannot link " + link_.string() + " to " + target.string() + ": " + error.message(), where);
  }
}

TestLink::~TestLink() {
  // Keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(link_, ignored);
}

}  // namespace zem_test
