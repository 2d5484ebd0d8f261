/*
 * Tests the two halves of taking in a Stop-hook input: parse_stop_hook_input, which turns a
 * complete text into fields, and read_stop_hook_input, which collects that text within a size
 * limit and a deadline. The parser gets its text directly. The reader gets a callback in place of
 * standard input, mostly from ScriptedInput, which plays back prepared bytes and timeouts without
 * sleeping and records how it was called.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/error.hpp"
#include "zem/stop_hook_input.hpp"

namespace {

VOR_TEST("stop_hook_input::tests::parse_table") {
  struct Case {
    const char* name;
    std::string input;
    // When false, the parser must throw, and the two expected fields after it are not compared.
    bool valid;
    std::optional<std::string> session;
    bool active;
  };
  // A null or empty session_id counts as none, while a value of the wrong type fails the whole
  // input. Characters in the id are passed on unchanged. In the invalid UTF-8 case, byte c3 opens
  // a two-byte sequence that 28 cannot continue. The deep nesting must end in a zem::Error too,
  // not in an exhausted stack.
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
    // Stays empty when the parser throws, which is how the check after the try tells a refusal
    // from a result.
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

// An input read through read_stop_hook_input's seam: each step is bytes that
// arrive (handed out as the buffer allows) or a wait that runs out of time;
// after the last step the input ends.
class ScriptedInput {
 public:
  struct Step {
    std::optional<std::string> bytes;  // nothing: the time runs out
  };
  explicit ScriptedInput(std::vector<Step> steps) : steps_(std::move(steps)) {}

  // The callback holds a pointer to this object, so the object must outlive it and stay where it
  // is; the counters below are updated through it.
  zem::ReadWithin reader() {
    return [this](std::span<char> buffer, std::chrono::steady_clock::time_point give_up_at) {
      return read(buffer, give_up_at);
    };
  }

  // Counts every call, including those that time out or meet the end of the input.
  std::size_t reads = 0;
  std::chrono::steady_clock::time_point last_give_up_at{};

 private:
  // A positive count means that many bytes were placed in the buffer, 0 means the end of the
  // input, and nullopt means that the time ran out.
  std::optional<std::size_t> read(std::span<char> buffer,
                                  std::chrono::steady_clock::time_point give_up_at) {
    ++reads;
    last_give_up_at = give_up_at;
    if (next_ == steps_.size()) {
      return 0;
    }
    // A reference, because the step is used up in place: what does not fit in the buffer stays for
    // the next call.
    Step& step = steps_[next_];
    if (!step.bytes) {
      // The timeout is spent on one call and returned at once, so a test with a deadline of
      // seconds does not take seconds.
      ++next_;
      return std::nullopt;
    }
    // With a 4-byte buffer a 10-byte step is handed out as 4, 4 and 2 bytes, and only then does
    // the script move on. An empty step would return 0 and look like the end of the input.
    const std::size_t count = std::min(buffer.size(), step.bytes->size());
    std::copy_n(step.bytes->data(), count, buffer.data());
    step.bytes->erase(0, count);
    if (step.bytes->empty()) {
      ++next_;
    }
    return count;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

VOR_TEST("stop_hook_input::tests::read_is_bounded") {
  // The limit itself is still accepted; one byte more is refused. Spaces never complete a value,
  // so the reader has to go on until the input ends or grows too long.
  for (const std::size_t size : {zem::kStopHookInputLimit, zem::kStopHookInputLimit + 1}) {
    ScriptedInput input({{std::string(size, ' ')}});
    bool rejected = false;
    try {
      VOR_ASSERT_EQ(zem::read_stop_hook_input(input.reader()).size(), size);
    } catch (const zem::Error&) {
      rejected = true;
    }
    VOR_ASSERT_EQ(rejected, size > zem::kStopHookInputLimit, "only inputs over the limit fail");
  }
}

VOR_TEST("stop_hook_input::tests::one_complete_value_ends_the_read_without_end_of_file") {
  struct Case {
    const char* name;
    std::string written;
    std::string read;  // what the reader must return
  };
  // Leading blanks are kept, and whatever follows the value is dropped even when it arrived in the
  // same read. Brackets inside strings must not count, nor may an escaped quote end the string. A
  // stray closer ends the read at once and is left to the parser to refuse.
  const Case cases[] = {
      {"object", R"({"session_id":"s"})", R"({"session_id":"s"})"},
      {"braces and escaped quotes inside strings", R"({"a":"}\"{","session_id":"s"} trailing)",
       R"({"a":"}\"{","session_id":"s"})"},
      {"nested, then a second value", R"(  {"a":[{"b":[]}]}{"c":1})", R"(  {"a":[{"b":[]}]})"},
      {"array", "[1,[2]]\n", "[1,[2]]"},
      {"string", R"("x\"y")", R"("x\"y")"},
      {"stray closer", "}", "}"},
  };
  for (const Case& c : cases) {
    // The writer keeps the input open: a read past the value would wait out
    // the deadline and fail.
    ScriptedInput input({{c.written}, {std::nullopt}});
    VOR_ASSERT_EQ(zem::read_stop_hook_input(input.reader(), std::chrono::milliseconds(2000)),
                  c.read, c.name);
  }
}

VOR_TEST("stop_hook_input::tests::input_arriving_late_or_never") {
  // Arrives in parts: each is waited for, within the one deadline.
  ScriptedInput late({{"{\"session_id\""}, {":\"s\"}"}});
  // Taken before the calls, so `before` plus the timeout is a lower bound for their deadlines; it
  // stays one for the slow input further down.
  const auto before = std::chrono::steady_clock::now();
  VOR_ASSERT_EQ(zem::read_stop_hook_input(late.reader(), std::chrono::milliseconds(5000)),
                std::string(R"({"session_id":"s"})"));
  // Two parts, two reads: a third would mean that the reader went looking for the end of the input
  // after the object was complete.
  VOR_ASSERT_EQ(late.reads, std::size_t{2});
  VOR_ASSERT_MSG(late.last_give_up_at >= before + std::chrono::milliseconds(5000) &&
                     late.last_give_up_at <=
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(5000),
                 "every read waits until the deadline of the whole input at most");

  // Nothing there at the first look, which waits for nothing: the reads
  // after it wait, within the deadline.
  ScriptedInput slow({{std::nullopt}, {R"({"session_id":"s"})"}});
  VOR_ASSERT_EQ(zem::read_stop_hook_input(slow.reader(), std::chrono::milliseconds(5000)),
                std::string(R"({"session_id":"s"})"));
  VOR_ASSERT_MSG(slow.last_give_up_at >= before + std::chrono::milliseconds(5000),
                 "the read after an empty first look waits until the deadline");

  // Never completes: the deadline ends the wait.
  ScriptedInput never({{"{\"session_id\""}, {std::nullopt}});
  bool timed_out = false;
  try {
    zem::read_stop_hook_input(never.reader(), std::chrono::milliseconds(100));
  } catch (const zem::Error& error) {
    timed_out = std::string(error.what()).find("not complete within 100 ms") != std::string::npos;
  }
  VOR_ASSERT(timed_out);
}

VOR_TEST("stop_hook_input::tests::read_error_names_the_input") {
  // Stands for a source that fails outright, as opposed to one that ends or runs out of time.
  const zem::ReadWithin failing =
      [](std::span<char>, std::chrono::steady_clock::time_point) -> std::optional<std::size_t> {
    throw zem::Error("reading standard input: I/O error");
  };
  std::string message;
  try {
    zem::read_stop_hook_input(failing);
  } catch (const zem::Error& error) {
    message = error.what();
  }
  // The reader's own text is kept whole behind the prefix, so the message tells both which input
  // failed and why.
  VOR_ASSERT_EQ(message, std::string("the Stop-hook input: reading standard input: I/O error"));
}

}  // namespace
