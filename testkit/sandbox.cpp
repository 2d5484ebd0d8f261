/*
 * Gives a test its own randomly named directory and removes it again. Construction makes the
 * system's temporary directory absolute and draws names until one can be created. Destruction
 * either keeps the tree, when the test is failing and the environment asks for it, or retries the
 * removal until a deadline and then prints what went wrong.
 */
#include "sandbox.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "host_system.hpp"
#include "text.hpp"

namespace suite {

namespace {

constexpr std::string_view NAME_PREFIX = ".tmp";
constexpr std::size_t RANDOM_NAME_CHARACTERS = 6;
constexpr std::string_view ALPHANUMERICS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Windows lets a file still open elsewhere (a virus scanner, a child's
// handle not yet closed) stay for a moment after a process ends: removal is
// retried for this long before the tree is left behind.
constexpr std::chrono::seconds REMOVAL_PATIENCE{5};
constexpr std::chrono::milliseconds REMOVAL_PAUSE{50};

std::filesystem::path absolute_temp_directory(harness::SourceLocation where) {
  const std::filesystem::path dir = system_temp_directory(where);
  std::error_code error;
  // A relative directory is resolved once, now, so a later change of the working directory cannot
  // make the sandbox path point elsewhere.
  std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  if (error) {
    harness::fail("cannot make the temporary directory " + harness::debug_repr(utf8_of(dir)) +
                      " absolute: " + os_error_text(error),
                  where);
  }
  return absolute;
}

std::string random_name() {
  // Seeded once per thread, so threads share no generator state and need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are inclusive: 62 characters give indices 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, ALPHANUMERICS.size() - 1);
  std::string name(NAME_PREFIX);
  for (std::size_t i = 0; i < RANDOM_NAME_CHARACTERS; ++i) {
    name += ALPHANUMERICS[pick(generator)];
  }
  return name;
}

bool keep_failing_sandboxes() {
  // Only the exact value "1" turns this on; unset, empty or "true" leaves it off.
  const char* keep = std::getenv("VOR_KEEP_SANDBOX");
  return keep != nullptr && std::string_view(keep) == "1";
}

}  // namespace

std::filesystem::path create_unique_directory(const std::filesystem::path& parent,
                                              const std::function<std::string()>& next_name,
                                              harness::SourceLocation where) {
  for (std::size_t attempt = 0; attempt < SANDBOX_NAME_ATTEMPTS; ++attempt) {
    std::filesystem::path candidate = parent / next_name();
    std::error_code error;
    // Creation itself is the test for a free name. Checking first and creating afterwards would
    // let another process take the name in between.
    if (std::filesystem::create_directory(candidate, error)) {
      return candidate;
    }
    // No error and nothing created: the directory was there already.
    if (error && error != std::errc::file_exists) {
      harness::fail("failed to create sandbox directory " +
                        harness::debug_repr(utf8_of(candidate)) + ": " + os_error_text(error),
                    where);
    }
  }
  harness::fail("too many temporary files exist at path " + harness::debug_repr(utf8_of(parent)),
                where);
}

Sandbox::Sandbox(harness::SourceLocation where)
    : path_(create_unique_directory(absolute_temp_directory(where), random_name, where)),
      exceptions_at_creation_(std::uncaught_exceptions()) {}

Sandbox::~Sandbox() {
  // More exceptions in flight than at construction means the test is unwinding through this
  // sandbox. A sandbox created during an earlier unwinding is not mistaken for a failing one.
  const bool test_failing = std::uncaught_exceptions() > exceptions_at_creation_;
  if (test_failing && keep_failing_sandboxes()) {
    harness::print_line("VOR_KEEP_SANDBOX: kept the sandbox of this failing test at " +
                        utf8_of(path_));
    return;
  }
  // The steady clock keeps the deadline right even if the system time is changed meanwhile.
  const auto give_up = std::chrono::steady_clock::now() + REMOVAL_PATIENCE;
  std::error_code error;
  while (true) {
    // Tried before the deadline is looked at, so removal is attempted at least once. A tree the
    // test has already deleted counts as success.
    std::filesystem::remove_all(path_, error);
    if (!error) {
      return;
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      break;
    }
    std::this_thread::sleep_for(REMOVAL_PAUSE);
  }
  // Nothing to fail here: the destructor may run while a failure propagates.
  harness::print_line("could not remove the sandbox " + harness::debug_repr(utf8_of(path_)) + ": " +
                      os_error_text(error));
}

}  // namespace suite
