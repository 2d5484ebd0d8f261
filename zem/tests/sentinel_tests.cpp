/*
 * Exercises the sentinel, the small JSON file that holds a version in a zem home, from writing
 * through reading to classification. Writes need a VersionLock on the home, which is handed to
 * write_sentinel, while reads take just a path. The tests work in sandbox directories or on bytes
 * in memory and check the kind of the reading, and its version where one is expected. A file that
 * cannot be read, or a home that cannot be made, must surface as zem::Error with the path in its
 * text.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "zem/error.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"
#include "zem/version_lock.hpp"

namespace {

using Kind = zem::SentinelReading::Kind;
using suite::read_whole_file;
using suite::write_file;

zem::VersionLock lock_home(const std::filesystem::path& home) {
  return zem::VersionLock::acquire(home, std::chrono::milliseconds(2000));
}

VOR_TEST("sentinel::tests::round_trip_writes_exact_compact_bytes") {
  const suite::Sandbox home;
  const auto lock = lock_home(home.path());
  // The second pass writes over the first sentinel, so replacing an existing file is checked along
  // with creating it.
  for (const char* text : {"1.10.9", "2.0.0-rc.1+build.5"}) {
    zem::write_sentinel(lock.home(), *zem::parse_semver(text), lock);
    VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or(""),
                  "{\"version\":\"" + std::string(text) + "\"}");
    const zem::SentinelReading reading = zem::read_sentinel(home.path());
    VOR_ASSERT(reading.kind == Kind::Valid);
    VOR_ASSERT_EQ(reading.version->to_string(), std::string(text));
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so the names are sorted before the comparison; '.'
  // sorts before 'l'. A leftover temporary file would make the list longer and fail the test.
  std::sort(left.begin(), left.end());
  // The lock file stays between runs.
  const std::vector<std::string> expected = {".zem-version.lock", "last-seen-version.json"};
  VOR_ASSERT_MSG(left == expected, "only the sentinel is left behind");
}

VOR_TEST("sentinel::tests::classification_table") {
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
  };
  // The last case is 20 bytes of good JSON and 71,680 spaces, which JSON permits, so its size
  // alone makes it Malformed. The $(echo pwned) case needs the raw-string delimiter x, because its
  // text holds a parenthesis followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"suite bytes", R"({"version":"1.10.9"})", Kind::Valid},
      {"spaces and other members", "{ \"other\": [1], \"version\" : \"1.10.9\" }\n", Kind::Valid},
      {"not JSON", "not-json-at-all-just-garbage", Kind::Malformed},
      {"empty", "", Kind::Malformed},
      {"array", R"(["1.10.9"])", Kind::Malformed},
      {"bare string", R"("1.10.9")", Kind::Malformed},
      {"no version", R"({"ver":"1.10.9"})", Kind::Malformed},
      {"version number", R"({"version":1.1})", Kind::Malformed},
      {"version not SemVer", R"x({"version":"$(echo pwned)"})x", Kind::Malformed},
      {"v prefix", R"({"version":"v1.10.9"})", Kind::Malformed},
      {"invalid UTF-8", "{\"version\":\"1.10.9\xff\"}", Kind::Malformed},
      {"larger than any sentinel", "{\"version\":\"1.10.9\"}" + std::string(70 * 1024, ' '),
       Kind::Malformed},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    write_file(home.path() / "last-seen-version.json", c.bytes);
    const zem::SentinelReading reading = zem::read_sentinel(home.path());
    VOR_ASSERT_MSG(reading.kind == c.kind, c.name);
    VOR_ASSERT_MSG(reading.problem.find("pwned") == std::string::npos,
                   "the problem never quotes the content");
  }
  // No file at all is Missing, whereas the empty file in the table is Malformed.
  const suite::Sandbox empty;
  VOR_ASSERT(zem::read_sentinel(empty.path()).kind == Kind::Missing);
}

VOR_TEST("sentinel::tests::unreadable_sentinel_is_an_error_not_a_first_install") {
  const suite::Sandbox home;
  // A directory under the sentinel's name exists but cannot be read as a file, so the reading must
  // throw and not come back as Missing.
  std::filesystem::create_directory(home.path() / "last-seen-version.json");
  bool failed = false;
  try {
    zem::read_sentinel(home.path());
  } catch (const zem::Error& error) {
    failed = std::string(error.what()).find("last-seen-version.json") != std::string::npos;
  }
  VOR_ASSERT_MSG(failed, "a sentinel that cannot be read is reported with its path");
}

VOR_TEST("sentinel::tests::replace_is_atomic_for_concurrent_readers") {
  // A reader racing many replaces must only ever see a whole old or new file;
  // rewriting in place would show it empty or half written.
  const suite::Sandbox home;
  const auto lock = lock_home(home.path());
  const zem::SemVer short_version = *zem::parse_semver("1.0.0");
  // "1.0.0-" is six characters, so this version is exactly as long as the limit allows and differs
  // clearly in size from the five characters of the short one.
  const zem::SemVer long_version =
      *zem::parse_semver("1.0.0-" + std::string(zem::kVersionLengthLimit - 6, 'a'));
  // A sentinel must exist before the reader starts, or its first reads could find none and count
  // as torn.
  zem::write_sentinel(lock.home(), short_version, lock);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // The reader is zem's own: on Windows a reader that does not share deletion
  // is refused while a rename replaces the file, whatever the writer does.
  // Windows also refuses the rename while any reader has the file open, and
  // the writer retries; each zem run reads the sentinel once, so the reader
  // there lets go for a moment between reads, as runs do.
  std::thread reader([&] {
    while (!done.load()) {
      try {
        const zem::SentinelReading reading = zem::read_sentinel(home.path());
        // The kind is tested first, so the version is dereferenced only for a Valid reading.
        if (reading.kind != Kind::Valid ||
            (*reading.version != short_version && *reading.version != long_version)) {
          torn.fetch_add(1);
        }
      } catch (const zem::Error&) {
        // The error must be caught here: an exception that leaves a thread's function ends the
        // whole process.
        torn.fetch_add(1);
      }
#if defined(_WIN32)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    }
  });
  // A write error is kept as text until the reader is joined, because destroying a thread that is
  // still joinable calls std::terminate.
  std::string write_failure;
  try {
    for (int round = 0; round < 300; ++round) {
      // Round 0 replaces the short version with the long one and the rounds then alternate, so
      // each replace changes both content and size.
      zem::write_sentinel(lock.home(), round % 2 == 0 ? long_version : short_version, lock);
    }
  } catch (const zem::Error& error) {
    write_failure = error.what();
  }
  done.store(true);
  reader.join();
  VOR_ASSERT_EQ(write_failure, std::string(), "every replace went through");
  VOR_ASSERT_EQ(torn.load(), 0, "reads that saw a missing or partial sentinel");
}

VOR_TEST("sentinel::tests::versions_beyond_the_length_limit_are_not_taken") {
  struct Case {
    std::string version;
    bool valid;
  };
  const std::string tail(zem::kVersionLengthLimit - std::string("1.0.0-").size(), 'a');
  const Case cases[] = {
      {"1.10.9", true},
      {"1.0.0-" + tail, true},
      {"1.0.0-" + tail + "a", false},
      {"1.0.0-" + std::string(70'000, 'a'), false},
  };
  for (const Case& c : cases) {
    // Goes through memory alone: the bytes a write would produce are parsed directly, so the limit
    // is tested without a file.
    const zem::SentinelReading reading = zem::parse_sentinel(zem::sentinel_bytes(c.version));
    VOR_ASSERT_EQ(reading.kind == zem::SentinelReading::Kind::Valid, c.valid,
                  std::to_string(c.version.size()) + " bytes");
  }
}

VOR_TEST("sentinel::tests::write_into_unusable_home_fails_with_context") {
  const suite::Sandbox scratch;
  // A plain file stands where a parent directory is needed, so the home below it cannot be
  // created.
  write_file(scratch.path() / "plain-file", "");
  bool failed = false;
  try {
    const auto lock = lock_home(scratch.path() / "plain-file" / "home");
  } catch (const zem::Error& error) {
    failed = std::string(error.what()).find("plain-file") != std::string::npos;
  }
  VOR_ASSERT_MSG(failed, "a home that cannot be created is reported with its path");
}

}  // namespace
