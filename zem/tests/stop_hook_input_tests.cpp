#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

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

}  // namespace
