// The staged delivery record: its bytes, its key and how it is read back.
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_link.hpp"
#include "zem/delivery_record.hpp"
#include "zem/error.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"
#include "zem/version_lock.hpp"

namespace {

using suite::write_file;

// Dereferences the parse result unchecked, so the text must be valid SemVer.
zem::SemVer version(const char* text) {
  return *zem::parse_semver(text);
}

VOR_TEST("delivery_record::tests::key_names_transition_and_generation_only") {
  const zem::DeliveryRecord first = zem::new_delivery(version("1.10.9"), version("1.10.10"), "a");
  const zem::DeliveryRecord second = zem::new_delivery(version("1.10.9"), version("1.10.10"), "a");
  VOR_ASSERT_NE(first.generation, second.generation, "every delivery has its own generation");
  VOR_ASSERT_NE(first.delivery_key(), second.delivery_key());
  // Keeps the first delivery's generation and changes the perch alone, so equal keys show that the
  // perch is no part of the key.
  const zem::DeliveryRecord moved{first.from, first.to, first.generation, std::string("b")};
  VOR_ASSERT_EQ(moved.delivery_key(), first.delivery_key(), "a new perch keeps the key");
  // rfind from position 0 can match only at the start, so this is a prefix test; the whole key
  // can't be spelled out because it changes with each delivery.
  VOR_ASSERT_EQ(first.delivery_key().rfind("1.10.9->1.10.10#", 0), std::size_t{0},
                first.delivery_key());
}

VOR_TEST("delivery_record::tests::record_is_a_sentinel_and_reads_back") {
  const suite::Sandbox home;
  zem::DeliveryRecord record =
      zem::new_delivery(version("1.10.9"), version("1.10.10+build.7"), "test-zem");
  // Must stay within kRefusalsBeforeMove: a larger count makes the whole record unreadable, as a
  // row of the next test shows.
  record.refused = 2;
  record.zem_table = true;
  // Readers of the sentinel look for {"version":"V" at its start.
  VOR_ASSERT_EQ(record.bytes().rfind(R"({"version":"1.10.10+build.7",)", 0), std::size_t{0},
                record.bytes());
  // The same bytes must pass the sentinel's own parser, because putting a delivery in force makes
  // the staged record the sentinel. The version it yields is the one delivered to, build metadata
  // included.
  const zem::SentinelReading as_sentinel = zem::parse_sentinel(record.bytes());
  VOR_ASSERT(as_sentinel.kind == zem::SentinelReading::Kind::Valid);
  VOR_ASSERT_EQ(as_sentinel.version->to_string(), std::string("1.10.10+build.7"));

  const auto lock = zem::VersionLock::acquire(home.path(), std::chrono::milliseconds(2000));
  zem::stage_delivery(lock.home(), record, lock);
  // Reading needs only the home's path, while staging and putting in force also take the lock. The
  // key says nothing of perch, refusals or zem_table, so these are compared one by one.
  const zem::StagedDeliveryReading reading = zem::read_staged_delivery(home.path());
  VOR_ASSERT(reading.record.has_value());
  VOR_ASSERT_EQ(reading.record->delivery_key(), record.delivery_key());
  VOR_ASSERT_EQ(reading.record->perch, record.perch);
  VOR_ASSERT_EQ(reading.record->refused, 2U);
  VOR_ASSERT(reading.record->zem_table);

  // Two effects are checked: the staged file no longer yields a record, and the sentinel now reads
  // the delivered version.
  zem::put_staged_delivery_in_force(lock.home(), lock);
  VOR_ASSERT(!zem::read_staged_delivery(home.path()).record.has_value());
  VOR_ASSERT_EQ(zem::read_sentinel(home.path()).version->to_string(),
                std::string("1.10.10+build.7"));
}

// A missing record alone is not enough: version-remind discards an unusable staged file only when
// the reading carries a problem text, so each case must also give one, and it must name the file.
VOR_TEST("delivery_record::tests::what_is_not_a_record_reads_as_none_with_a_reason") {
  // Without links the whole table is skipped, not just its link row.
  if (!zem_test::links_can_be_made()) {
    return;
  }
  struct Case {
    const char* name;
    // Lays out what is at the path; a link it makes lives as long as the
    // object returned.
    std::function<std::shared_ptr<void>(const std::filesystem::path&)> plant;
  };
  // Long enough to be accepted, so that a row fails for its own defect and not for its generation.
  const std::string generation(32, 'a');
  // A record's text with one member's value replaced.
  const auto record = [&generation](const char* from, const char* perch) {
    std::string text = R"({"version":"1.10.10","from":")";
    text.append(from).append(R"(","generation":")").append(generation);
    text.append(R"(","perch":")").append(perch).append(R"("})");
    return text;
  };
  // Captures the bytes by value, since the returned function runs after this call has ended. Its
  // null pointer means there is nothing to release.
  const auto file = [](std::string bytes) {
    return [bytes](const std::filesystem::path& path) {
      write_file(path, bytes);
      return std::shared_ptr<void>();
    };
  };
  // The limit rows sit just past their edges: "1.0.0-" plus kVersionLengthLimit letters is six
  // bytes too long but otherwise valid SemVer, and the refusals are one above the bound.
  const Case cases[] = {
    {"not JSON", file("{\"version\":\"1.10.10\",\"from")},
    {"no generation", file(R"({"version":"1.10.10","from":"1.10.9","perch":"p"})")},
    {"short generation",
     file(R"({"version":"1.10.10","from":"1.10.9","generation":"abc","perch":"p"})")},
    {"perch with a path", file(record("1.10.9", "../p"))},
    {"from not SemVer", file(record("x", "p"))},
    {"from beyond the version-length limit",
     file(record(("1.0.0-" + std::string(zem::kVersionLengthLimit, 'a')).c_str(), "p"))},
    {"session not text", file(R"({"version":"1.10.10","from":"1.10.9","generation":")" +
                              generation + R"(","perch":"p","session":7})")},
    {"refusals not a count", file(R"({"version":"1.10.10","from":"1.10.9","generation":")" +
                                  generation + R"(","perch":"p","refused":-1})")},
    {"zem_table not a boolean", file(R"({"version":"1.10.10","from":"1.10.9","generation":")" +
                                     generation + R"(","perch":"p","zem_table":1})")},
    {"refusals beyond the bound",
     file(R"({"version":"1.10.10","from":"1.10.9","generation":")" + generation +
          R"(","perch":"p","refused":)" + std::to_string(zem::kRefusalsBeforeMove + 1) + "}")},
    // A link to a well-formed record: refused for what it is, not for
    // what it leads to.
    {"a link",
     [&record](const std::filesystem::path& path) {
       const std::filesystem::path target = path.parent_path() / "elsewhere.json";
       write_file(target, record("1.10.9", "p"));
       // A shared_ptr<void> keeps the deleter of the TestLink it was made from, so dropping it
       // still destroys the link.
       return std::shared_ptr<void>(std::make_shared<zem_test::TestLink>(target, path));
     }},
#if !defined(_WIN32)
    {"a FIFO",
     [](const std::filesystem::path& path) {
       ::mkfifo(path.c_str(), 0600);
       // Nothing opens the FIFO for writing, so a reader that opened it in blocking mode would
       // hang here instead of reporting a problem.
       return std::shared_ptr<void>();
     }},
#endif
    {"a directory",
     [](const std::filesystem::path& path) {
       std::filesystem::create_directory(path);
       return std::shared_ptr<void>();
     }},
  };
  for (const Case& c : cases) {
    // Declared before planted and so destroyed after it: the link is released first, then the home
    // that holds it.
    const suite::Sandbox home;
    const std::shared_ptr<void> planted = c.plant(home.path() / zem::kStagedDeliveryFileName);
    const zem::StagedDeliveryReading reading = zem::read_staged_delivery(home.path());
    VOR_ASSERT_MSG(!reading.record.has_value(), c.name);
    VOR_ASSERT_MSG(reading.problem.find(zem::kStagedDeliveryFileName) != std::string::npos,
                   std::string(c.name) + ": " + reading.problem);
  }
}

// The cases share one home and one lock, so each staging replaces the record before it. The case
// without a session follows one that has it, and would expose a leftover.
VOR_TEST("delivery_record::tests::the_session_reads_back_and_older_records_have_none") {
  const suite::Sandbox home;
  const auto lock = zem::VersionLock::acquire(home.path(), std::chrono::milliseconds(2000));
  struct Case {
    std::optional<std::string> session;
    std::optional<std::string> read_back;
  };
  // The second row holds what JSON must escape: quotes, a backslash and a newline have to come
  // back unchanged, as does the non-ASCII letter.
  const Case cases[] = {
      {std::string("test-session"), std::string("test-session")},
      {std::string("a \"quoted\"\\ s\u00e9ssion\n"), std::string("a \"quoted\"\\ s\u00e9ssion\n")},
      {std::nullopt, std::nullopt},
      // Too long to record: the record says nothing rather than a part.
      {std::string(zem::kRecordedSessionLimit + 1, 's'), std::nullopt},
  };
  for (const Case& c : cases) {
    const zem::DeliveryRecord record =
        zem::new_delivery(version("1.10.9"), version("1.10.10"), "test-zem", c.session);
    zem::stage_delivery(lock.home(), record, lock);
    const zem::StagedDeliveryReading reading = zem::read_staged_delivery(home.path());
    VOR_ASSERT_MSG(reading.record.has_value(), reading.problem);
    // Compares the optionals themselves, so an empty text read back where none is expected would
    // fail.
    VOR_ASSERT(reading.record->session == c.read_back);
    VOR_ASSERT_EQ(zem::parse_sentinel(record.bytes()).version->to_string(), std::string("1.10.10"));
  }
}

}  // namespace
