#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "zem/error.hpp"
#include "zem/stop_hook_input.hpp"

namespace {

VOR_TEST("stop_hook_input::tests::parse_table") {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::optional<std::string> session;
    bool active;
  };
  const Case cases[] = {
      {"session", R"({"session_id":"test-session"})", true, "test-session", false},
      {"active", R"({"session_id":"s","stop_hook_active":true})", true, "s", true},
      {"inactive", R"({"session_id":"s","stop_hook_active":false})", true, "s", false},
      {"empty object", "{}", true, std::nullopt, false},
      {"null and empty members", R"({"session_id":null,"stop_hook_active":null})", true,
       std::nullopt, false},
      {"empty session id", R"({"session_id":""})", true, std::nullopt, false},
      {"other members ignored", R"({"transcript_path":["x"],"session_id":"s","cwd":1})", true, "s",
       false},
      {"session id with path characters", R"({"session_id":"../../etc"})", true, "../../etc",
       false},
      {"empty input", "", false, std::nullopt, false},
      {"not JSON", "session_id=test", false, std::nullopt, false},
      {"truncated JSON", R"({"session_id":"s")", false, std::nullopt, false},
      {"array", R"(["session_id"])", false, std::nullopt, false},
      {"session id number", R"({"session_id":5})", false, std::nullopt, false},
      {"session id object", R"({"session_id":{"a":1}})", false, std::nullopt, false},
      {"active as text", R"({"stop_hook_active":"true"})", false, std::nullopt, false},
      {"invalid UTF-8", "{\"session_id\":\"\xc3\x28\"}", false, std::nullopt, false},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    std::optional<zem::StopHookInput> parsed;
    try {
      parsed = zem::parse_stop_hook_input(c.input);
    } catch (const zem::Error& error) {
      VOR_ASSERT_MSG(std::string(error.what()).find("Stop-hook input") != std::string::npos,
                     c.name);
    }
    VOR_ASSERT_EQ(parsed.has_value(), c.valid, c.name);
    if (parsed) {
      VOR_ASSERT_EQ(parsed->session_id, c.session, c.name);
      VOR_ASSERT_EQ(parsed->stop_hook_active, c.active, c.name);
    }
  }
}

VOR_TEST("stop_hook_input::tests::read_is_bounded") {
  const suite::Sandbox dir;
  const auto path = dir.path() / "input";
  for (const std::size_t size : {zem::kStopHookInputLimit, zem::kStopHookInputLimit + 1}) {
    suite::write_file(path, std::string(size, ' '));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    VOR_ASSERT(fd >= 0);
    bool rejected = false;
    try {
      VOR_ASSERT_EQ(zem::read_stop_hook_input(fd).size(), size);
    } catch (const zem::Error&) {
      rejected = true;
    }
    ::close(fd);
    VOR_ASSERT_EQ(rejected, size > zem::kStopHookInputLimit, "only inputs over the limit fail");
  }
}

// A pipe whose write end stays open after the input, as some hosts keep it.
struct OpenPipe {
  int read_end = -1;
  int write_end = -1;
  explicit OpenPipe(bool non_blocking) {
    int ends[2];
    VOR_ASSERT(::pipe2(ends, O_CLOEXEC) == 0);
    read_end = ends[0];
    write_end = ends[1];
    if (non_blocking) {
      VOR_ASSERT(::fcntl(read_end, F_SETFL, O_NONBLOCK) == 0);
    }
  }
  ~OpenPipe() {
    ::close(read_end);
    ::close(write_end);
  }
  OpenPipe(const OpenPipe&) = delete;
  OpenPipe& operator=(const OpenPipe&) = delete;
};

VOR_TEST("stop_hook_input::tests::one_complete_value_ends_the_read_without_end_of_file") {
  struct Case {
    const char* name;
    std::string written;
    std::string read;  // what the reader must return
  };
  const Case cases[] = {
      {"object", R"({"session_id":"s"})", R"({"session_id":"s"})"},
      {"braces and escaped quotes inside strings", R"({"a":"}\"{","session_id":"s"} trailing)",
       R"({"a":"}\"{","session_id":"s"})"},
      {"nested, then a second value", R"(  {"a":[{"b":[]}]}{"c":1})", R"(  {"a":[{"b":[]}]})"},
      {"array", "[1,[2]]\n", "[1,[2]]"},
      {"string", R"("x\"y")", R"("x\"y")"},
      {"stray closer", "}", "}"},
  };
  for (const bool non_blocking : {false, true}) {
    for (const Case& c : cases) {
      const OpenPipe pipe(non_blocking);
      VOR_ASSERT(::write(pipe.write_end, c.written.data(), c.written.size()) ==
                 static_cast<ssize_t>(c.written.size()));
      VOR_ASSERT_EQ(zem::read_stop_hook_input(pipe.read_end, std::chrono::milliseconds(2000)),
                    c.read, c.name);
    }
  }
}

VOR_TEST("stop_hook_input::tests::input_arriving_late_or_never") {
  for (const bool non_blocking : {false, true}) {
    const OpenPipe pipe(non_blocking);
    // Arrives in two parts after the read began: waited for.
    std::thread writer([&pipe] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)!::write(pipe.write_end, "{\"session_id\"", 13);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)!::write(pipe.write_end, ":\"s\"}", 5);
    });
    const std::string got =
        zem::read_stop_hook_input(pipe.read_end, std::chrono::milliseconds(5000));
    writer.join();
    VOR_ASSERT_EQ(got, std::string(R"({"session_id":"s"})"));

    // Never completes: the deadline ends the wait.
    (void)!::write(pipe.write_end, "{\"session_id\"", 13);
    bool timed_out = false;
    try {
      zem::read_stop_hook_input(pipe.read_end, std::chrono::milliseconds(100));
    } catch (const zem::Error& error) {
      timed_out = std::string(error.what()).find("not complete") != std::string::npos;
    }
    VOR_ASSERT_MSG(timed_out, non_blocking ? "non-blocking" : "blocking");
  }
}

}  // namespace
