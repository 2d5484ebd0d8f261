// hook-idle is a Stop hook: whatever its input and whatever it finds on disk,
// it exits 0 and writes nothing to standard output.
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "pending_upgrade.hpp"
#include "sandbox.hpp"
#include "seed.hpp"
#include "text.hpp"
#include "zem_launch.hpp"

namespace {

constexpr int kRuns = 300;
constexpr std::chrono::seconds kRunLimit{60};

// Every draw goes through one generator, so an input depends on the seed and on all draws made
// before it. Adding, removing or reordering a draw changes what an existing seed produces.
class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : random_(seed) {}

  // The result lies in 0 to bound - 1. The bound must be at least 1, because 0 would wrap around
  // to the largest size.
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  std::string bytes(std::size_t max_length) {
    // The added 1 makes max_length itself reachable: bytes(512) gives 0 to 512 bytes.
    std::string text(below(max_length + 1), '\0');
    for (char& c : text) {
      c = static_cast<char>(below(256));
    }
    return text;
  }

  // `text` with a few bytes flipped, inserted or dropped.
  std::string mutated(std::string text) {
    const std::size_t edits = 1 + below(4);
    for (std::size_t edit = 0; edit < edits; ++edit) {
      // The position is drawn anew for each edit because the length changes. It may equal the
      // size, which lets an insertion append and keeps empty text valid; erasing and overwriting
      // skip that position, so an edit can leave the text unchanged.
      const std::size_t at = below(text.size() + 1);
      const char byte = static_cast<char>(below(256));
      switch (below(3)) {
        case 0:
          text.insert(at, 1, byte);
          break;
        case 1:
          if (at < text.size()) {
            text.erase(at, 1);
          }
          break;
        default:
          if (at < text.size()) {
            text[at] = byte;
          }
      }
    }
    return text;
  }

  // A Stop-hook input: mostly JSON-shaped, often wrong.
  std::string stop_hook_input() {
    static constexpr std::string_view kShapes[] = {
        R"({"session_id":"test-session"})",
        R"({"session_id":"test-session","stop_hook_active":true})",
        R"({"session_id":"test-session","stop_hook_active":"yes"})",
        R"({"session_id":42})",
        R"({"session_id":null,"stop_hook_active":null})",
        R"({"session_id":"test-session","session_id":"other"})",
        R"({"session_id":"../../etc"})",
        R"({"session_id":"t\u0000st"})",
        R"(["session_id","test-session"])",
        "{\"session_id\":\"\xff\xfe\"}",
        "{}",
        "",
        "null",
    };
    switch (below(5)) {
      case 0:
        return std::string(kShapes[below(std::size(kShapes))]);
      case 1:
        return mutated(std::string(kShapes[below(std::size(kShapes))]));
      case 2:
        return bytes(512);
      case 3: {
        // Up to 100,000 nested arrays strain a parser that recurses per level. About half of these
        // inputs are closed and well formed, the others break off at full depth.
        const std::size_t depth = 1 + below(100'000);
        return std::string(depth, '[') + std::string(below(2) ? depth : 0, ']');
      }
      // With 38 bytes of JSON around the padding, the input is 1,048,550 to 1,048,677 bytes long,
      // on both sides of 1,048,576.
      default:
        // About one MiB, past the limit of earlier releases or just under it.
        return R"({"session_id":"test-session","pad":")" +
               std::string((1 << 20) - 64 + below(128), 'x') + "\"}";
    }
  }

  // A file's content: its proper text, a damaged copy, noise, or absent.
  void lay_out_file(const std::filesystem::path& path, std::string_view proper) {
    // Clearing the path first gives every case the same start, whether a file or a directory stood
    // there.
    std::filesystem::remove_all(path);
    // Draws 4 and 5 both write the proper text, so a file is left whole about one time in three
    // and some runs get past the first file they read.
    switch (below(6)) {
      case 0:
        return;  // missing
      // A directory in the file's place exists but cannot be read as a file, which is a different
      // failure from a missing one.
      case 1:
        std::filesystem::create_directories(path);
        return;
      case 2:
        suite::write_file(path, mutated(std::string(proper)));
        return;
      case 3:
        suite::write_file(path, bytes(256));
        return;
      default:
        suite::write_file(path, proper);
    }
  }

 private:
  std::mt19937_64 random_;
};

}  // namespace

VOR_TEST("stress::hook_idle_exits_zero_on_any_input") {
  const std::uint64_t seed = stress::stress_seed();
  Inputs inputs(seed);
  // The generator lives across runs, so replaying a failure at run 40 means starting again from
  // run 0 with the same seed.
  for (int run_index = 0; run_index < kRuns; ++run_index) {
    const suite::Sandbox home;
    // Captured output goes to a separate sandbox, so the capture files do not appear in the home
    // under test.
    const suite::Sandbox outputs;
    suite::lay_out_pending_upgrade(home.path());
    const std::filesystem::path perch = home.path() / "brevan" / stress::kPerch;
    inputs.lay_out_file(home.path() / "last-seen-version.json", R"({"version":"1.10.9"})");
    inputs.lay_out_file(perch / "info.json",
                        suite::read_whole_file(perch / "info.json").value_or(""));
    inputs.lay_out_file(home.path() / "CHANGELOG.md", suite::SIX_ENTRY_CHANGELOG);
    // Three runs in four keep the spool as it was laid out. In the others even the proper text is
    // just the opening of a SQLite header, not a usable database.
    if (inputs.below(4) == 0) {
      inputs.lay_out_file(perch / "spool.db", "SQLite format 3");
    }
    suite::write_file(stress::stop_hook_input(home.path()), inputs.stop_hook_input());

    suite::ZemLaunch run;
    run.args = {"hook-idle"};
    run.home = home.path();
    run.streams =
        suite::ChildProcess::streams_of({stress::stop_hook_input(home.path()),
                                         outputs.path() / "stdout", outputs.path() / "stderr"});
    const suite::ExitStatus end = suite::run_zem_within(run, kRunLimit);

    const std::string where = "run " + std::to_string(run_index) + stress::seed_note(seed);
    // Standard error may hold anything; it is quoted only to explain a nonzero exit.
    VOR_ASSERT_MSG(
        end.code() == 0,
        where + ": " + end.diagnostic() + "; stderr=" +
            suite::lossy_text(suite::read_whole_file(outputs.path() / "stderr").value_or("")));
    const std::string stdout_text =
        suite::lossy_text(suite::read_whole_file(outputs.path() / "stdout").value_or(""));
    VOR_ASSERT_MSG(suite::trim_white_space(stdout_text).empty(),
                   where + ": hook-idle wrote to stdout: " + stdout_text);
  }
}
