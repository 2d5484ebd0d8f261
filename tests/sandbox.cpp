/*
 * Gives each test a directory of its own under the system's temporary directory and removes the
 * whole tree when the Sandbox is destroyed. Construction resolves the parent directory first, then
 * draws random names until mkdir accepts one. Destruction leaves the tree in place only when the
 * test is unwinding from an exception and VOR_KEEP_SANDBOX is exactly "1".
 */
#include "sandbox.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <random>
#include <string_view>
#include <system_error>

#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "os_error.hpp"

namespace suite {

namespace {

constexpr std::string_view NAME_PREFIX = ".tmp";
constexpr std::size_t RANDOM_NAME_CHARACTERS = 6;
constexpr std::string_view ALPHANUMERICS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::filesystem::path system_temp_directory(harness::SourceLocation where) {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so both cases fall back to /tmp.
  std::filesystem::path dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  if (error) {
    harness::fail("cannot make the temporary directory " + harness::debug_repr(dir.string()) +
                      " absolute: " + os_error_text(error),
                  where);
  }
  return absolute;
}

std::string random_name() {
  // One generator per thread, seeded on that thread's first use, so concurrent callers share no
  // state and need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, ALPHANUMERICS.size() - 1);
  std::string name(NAME_PREFIX);
  for (std::size_t i = 0; i < RANDOM_NAME_CHARACTERS; ++i) {
    name += ALPHANUMERICS[pick(generator)];
  }
  return name;
}

bool keep_failing_sandboxes() {
  const char* keep = std::getenv("VOR_KEEP_SANDBOX");
  return keep != nullptr && std::string_view(keep) == "1";
}

}  // namespace

std::filesystem::path create_unique_directory(const std::filesystem::path& parent,
                                              const std::function<std::string()>& next_name,
                                              harness::SourceLocation where) {
  for (std::size_t attempt = 0; attempt < SANDBOX_NAME_ATTEMPTS; ++attempt) {
    std::filesystem::path candidate = parent / next_name();
    // mkdir tests and claims the name in one step, so two processes that draw the same name cannot
    // both get it. Only EEXIST leads to another draw.
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      return candidate;
    }
    const int error = errno;
    if (error != EEXIST) {
      harness::fail("failed to create sandbox directory " +
                        harness::debug_repr(candidate.string()) + ": " + os_error_text(error),
                    where);
    }
  }
  harness::fail("too many temporary files exist at path " + harness::debug_repr(parent.string()),
                where);
}

Sandbox::Sandbox(harness::SourceLocation where)
    : path_(create_unique_directory(system_temp_directory(where), random_name, where)),
      exceptions_at_creation_(std::uncaught_exceptions()) {}

Sandbox::~Sandbox() {
  // Comparing counts keeps a sandbox built during an earlier unwinding from looking like a
  // failure: built at 1 and destroyed at 1 is a pass, destroyed at 2 is not.
  const bool test_failing = std::uncaught_exceptions() > exceptions_at_creation_;
  if (test_failing && keep_failing_sandboxes()) {
    harness::print_line("VOR_KEEP_SANDBOX: kept the sandbox of this failing test at " +
                        path_.string());
    return;
  }
  // The error_code overload reports filesystem errors without throwing, since an exception leaving
  // a destructor would terminate the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace suite
