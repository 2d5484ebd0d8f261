/*
 * Tests how the JSON that a host hands to a Stop hook is parsed, and how it is read from a stream
 * that may be slow, large or never finished. parse_stop_hook_input is checked with whole texts.
 * StopHookReader is driven by ScriptedInput, which plays back pieces, timeouts and the end of
 * input without really waiting. A reader is first told to read and then asked for its input;
 * running out of time surfaces at that second call, while an error from the stream surfaces during
 * the read.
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
#include "zem/platform/process.hpp"
#include "zem/stop_hook_input.hpp"

namespace {

VOR_TEST("stop_hook_input::tests::parse_table") {
  // session is empty when the member is absent, null or an empty string, and active is false when
  // its member is absent or null. For an invalid input neither is compared.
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
      // What hosts really send: more members, in any order, before and after.
      {"host shaped",
       R"({"transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default",)"
       R"("hook_event_name":"Stop","stop_hook_active":false,"session_id":"s",)"
       R"("last_assistant_message":"done \u00e9 \ud83d\ude00"})",
       true, "s", false},
      {"lone surrogate escapes elsewhere",
       R"({"last_assistant_message":"cut \ud83d","x":"\ude00\ud800\ud800","session_id":"s"})", true,
       "s", false},
      {"lone surrogate in the session id", R"({"session_id":"a\ud83db"})", true,
       "a\xef\xbf\xbd"
       "b",
       false},
      {"escaped key and session id", R"({"session\u005fid":"\u0041\/\n\ud83d\ude00"})", true,
       std::string("A/\n\xf0\x9f\x98\x80"), false},
      {"the last of repeated members",
       R"({"session_id":5,"stop_hook_active":"x",)"
       R"("session_id":"s","stop_hook_active":true})",
       true, "s", true},
      {"members of nested objects are not the input's",
       R"({"a":{"session_id":"inner","stop_hook_active":true},"b":[{"session_id":1}]})", true,
       std::nullopt, false},
      {"byte-order mark", "\xef\xbb\xbf{\"session_id\":\"s\"}", true, "s", false},
      {"numbers and literals", R"({"n":[-0.5e+10,0,12.25E-3,true,false,null],"session_id":"s"})",
       true, "s", false},
      // JSON sets no bound on a number's size; a double cannot hold this one.
      {"a number beyond a double", R"({"n":1e999,"session_id":"s"})", true, "s", false},
      {"leading zero", R"({"n":01})", false, std::nullopt, false},
      {"bare fraction", R"({"n":1.})", false, std::nullopt, false},
      {"control character in a string", "{\"a\":\"\x01\"}", false, std::nullopt, false},
      {"overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", false, std::nullopt, false},
      {"UTF-8 surrogate", "{\"a\":\"\xed\xa0\x80\"}", false, std::nullopt, false},
      {"past U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}", false, std::nullopt, false},
      {"bad escape", R"({"a":"\x"})", false, std::nullopt, false},
      {"short unicode escape", R"({"a":"\u12"})", false, std::nullopt, false},
      {"mismatched closer", R"({"a":[1}})", false, std::nullopt, false},
      {"trailing comma", R"({"a":1,})", false, std::nullopt, false},
      {"top-level number", "12", false, std::nullopt, false},
      {"what follows the value is not read", R"({"session_id":"s"} not json)", true, "s", false},
  };
  for (const Case& c : cases) {
    std::optional<zem::StopHookInput> parsed;
    try {
      // A throw leaves parsed empty, so a valid case that is refused fails at the comparison
      // below, and so does an invalid case that is accepted. The error text is checked for
      // whichever case throws.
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

  // The returned function holds a pointer to this object, so the object must stay in place and
  // outlive the reader that uses the function.
  zem::ReadWithin reader() {
    return [this](std::span<char> buffer, std::chrono::steady_clock::time_point give_up_at) {
      return read(buffer, give_up_at);
    };
  }

  // Counts each call, including those that time out or find the end.
  std::size_t reads = 0;
  std::chrono::steady_clock::time_point latest_give_up_at{};  // of all reads

 private:
  // Follows the contract of the seam: a count of bytes, 0 at the end of input, or nothing when the
  // time runs out. A timeout returns at once and the deadline is merely recorded, so the tests can
  // examine the waits without spending them.
  std::optional<std::size_t> read(std::span<char> buffer,
                                  std::chrono::steady_clock::time_point give_up_at) {
    ++reads;
    latest_give_up_at = std::max(latest_give_up_at, give_up_at);
    if (next_ == steps_.size()) {
      return 0;
    }
    Step& step = steps_[next_];
    if (!step.bytes) {
      ++next_;
      return std::nullopt;
    }
    const std::size_t count = std::min(buffer.size(), step.bytes->size());
    std::copy_n(step.bytes->data(), count, buffer.data());
    // What did not fit stays at the front of the same step. A step of 200,000 bytes read through a
    // smaller buffer therefore takes several calls, and next_ moves on only once the step is used
    // up.
    step.bytes->erase(0, count);
    if (step.bytes->empty()) {
      ++next_;
    }
    return count;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

using Ms = std::chrono::milliseconds;

// Reads `input` as zem does, with `waits`.
zem::StopHookReader reader_of(ScriptedInput& input) {
  return zem::StopHookReader(input.reader());
}

constexpr zem::InputWaits kWaits{Ms(2000), Ms(2000)};

VOR_TEST("stop_hook_input::tests::any_size_is_taken_in_pieces") {
  // A reply of megabytes, escaped and not, before and after the members zem
  // reads, handed over in the pieces a pipe gives.
  std::string reply;
  // Each round adds 23 bytes, so a reply is 1,380,000 bytes and the two copies come to 2,760,000,
  // above the 2 MiB (2,097,152 bytes) asserted below.
  for (int i = 0; i < 60000; ++i) {
    reply += "caf\xc3\xa9 \\u00e9 \\\" \\ud83d ";
  }
  const std::string written =
      R"({"last_assistant_message":")" + reply + R"(","session_id":"s","more":")" + reply + R"("})";
  VOR_ASSERT(written.size() > 2 * 1024 * 1024);
  std::vector<ScriptedInput::Step> pieces;
  // 4093 is one less than 178 times 23, so each cut falls one byte earlier in the repeated text
  // than the cut before it. Over a reply the cuts therefore land at every position, including
  // inside the two-byte character and inside the escapes.
  for (std::size_t at = 0; at < written.size(); at += 4093) {
    pieces.push_back({written.substr(at, 4093)});
  }
  ScriptedInput input(std::move(pieces));
  zem::StopHookReader reader = reader_of(input);
  reader.read(kWaits);
  VOR_ASSERT_EQ(reader.input().session_id, std::optional<std::string>("s"));
}

VOR_TEST("stop_hook_input::tests::one_complete_value_ends_the_read_without_waiting") {
  // The second text has braces and an escaped quote inside a string, and the third has nested
  // brackets, so counting brackets without regard to strings would find the wrong end.
  const char* const cases[] = {
      R"({"session_id":"s"})",
      R"({"a":"}\"{","session_id":"s"} trailing)",
      "  {\"a\":[{\"b\":[]}],\"session_id\":\"s\"}\n",
  };
  for (const char* written : cases) {
    // The writer keeps the input open: a read that waited would run out of
    // time, and the value is complete without it.
    ScriptedInput input({{written}, {std::nullopt}});
    zem::StopHookReader reader = reader_of(input);
    reader.read(kWaits);
    VOR_ASSERT_EQ(reader.input().session_id, std::optional<std::string>("s"), written);
    // The script keeps the latest deadline of all reads, so equality here means that no read was
    // given a later one.
    VOR_ASSERT_MSG(input.latest_give_up_at == zem::platform::kWithoutWaiting, written);
  }
}

VOR_TEST("stop_hook_input::tests::input_arriving_late_or_never") {
  // Arrives in parts: each is waited for, within the waits given.
  ScriptedInput late({{"{\"session_id\""}, {std::nullopt}, {":\"s\"}"}});
  const auto before = std::chrono::steady_clock::now();
  zem::StopHookReader late_reader = reader_of(late);
  late_reader.read(zem::InputWaits{Ms(300), Ms(5000)});
  VOR_ASSERT_EQ(late_reader.input().session_id, std::optional<std::string>("s"));
  // The deadline is the time of the call plus 300 ms, and the call happened between before and
  // now, which gives both bounds. A deadline based on the 5000 ms value would lie well beyond the
  // upper one.
  VOR_ASSERT_MSG(late.latest_give_up_at >= before + Ms(300) &&
                     late.latest_give_up_at <= std::chrono::steady_clock::now() + Ms(300),
                 "a wait for the next piece lasts the per-piece wait at most");

  // Never completes: the waits end it (the first look, then one wait), and
  // the input says so.
  for (const auto& steps :
       {std::vector<ScriptedInput::Step>{{"{\"session_id\""}, {std::nullopt}, {std::nullopt}},
        std::vector<ScriptedInput::Step>{{std::nullopt}, {std::nullopt}}}) {
    ScriptedInput never(steps);
    zem::StopHookReader reader = reader_of(never);
    // Two timeouts must be enough to end the read. A further read would find the script used up
    // and get 0, the end of the input, which is a different outcome from running out of time.
    reader.read(zem::InputWaits{Ms(100), Ms(100)});
    std::string message;
    try {
      // The read itself returns normally after a timeout; the error is raised when the input is
      // asked for.
      reader.input();
    } catch (const zem::Error& error) {
      message = error.what();
    }
    VOR_ASSERT_EQ(message, std::string("the Stop-hook input was not complete within 100 ms"));
  }
}

VOR_TEST("stop_hook_input::tests::what_the_host_writes_later_is_taken") {
  // After the value the host still writes: a later look takes it all, to the
  // input's end, without waiting.
  ScriptedInput input(
      {{R"({"session_id":"s"})"}, {std::nullopt}, {"\n"}, {std::string(200000, ' ')}});
  zem::StopHookReader reader = reader_of(input);
  reader.read(kWaits);
  const std::size_t reads_before = input.reads;
  reader.take_what_is_there();
  // Three more reads are the least that can take the newline, the spaces and the end of the input.
  VOR_ASSERT_MSG(input.reads > reads_before + 2, "the rest is read");
  VOR_ASSERT_MSG(input.latest_give_up_at == zem::platform::kWithoutWaiting, "without a wait");
  VOR_ASSERT_EQ(reader.input().session_id, std::optional<std::string>("s"));
}

VOR_TEST("stop_hook_input::tests::read_error_names_the_input") {
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void, which does not fit the seam.
  const zem::ReadWithin failing =
      [](std::span<char>, std::chrono::steady_clock::time_point) -> std::optional<std::size_t> {
    throw zem::Error("reading standard input: I/O error");
  };
  std::string message;
  try {
    // Here the read itself throws, so the input is never asked for. The original message must be
    // kept, with the name of the input put in front.
    zem::StopHookReader(failing).read(kWaits);
  } catch (const zem::Error& error) {
    message = error.what();
  }
  VOR_ASSERT_EQ(message, std::string("the Stop-hook input: reading standard input: I/O error"));
}

}  // namespace
