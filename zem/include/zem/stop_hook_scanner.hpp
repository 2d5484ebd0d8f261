// A streaming check of the Stop hook's JSON that keeps only what zem reads:
// the top-level object's session_id and stop_hook_active. The input is taken
// in pieces as it arrives, so memory does not grow with the members zem
// ignores (a host sends the session's last reply, which may run to
// megabytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

// The most of a session_id kept: no perch's info.json (read up to 64 KiB)
// can name a longer one.
inline constexpr std::size_t kSessionIdLimit = 64 * 1024;

// The deepest nesting followed: containers this deep take 128 KiB to track,
// and no host nests its input more than a few levels.
inline constexpr std::size_t kJsonDepthLimit = 1024 * 1024;

class StopHookScanner {
 public:
  // Takes the next piece of the input; returns how many of its bytes belong
  // to the first JSON value (all of them until it is complete). Bytes after
  // the value, or after the input was found not to be JSON, are not taken.
  std::size_t feed(std::string_view bytes);

  // The input has ended: a number at the top ends with it.
  void finish();

  // The first value is complete, or the input is found not to be JSON.
  bool complete() const { return state_ == State::Done; }
  bool failed() const { return state_ == State::Failed; }

  // What zem needs, once complete: throws Error, naming the problem but never
  // quoting the input, when the input is not UTF-8 JSON (or not complete),
  // not an object, or a member zem reads has the wrong type.
  struct Members {
    std::optional<std::string> session_id;  // absent when missing, null or empty
    bool stop_hook_active = false;
  };
  Members members() const;

 private:
  enum class State : std::uint8_t {
    Start,          // before the value, a byte-order mark allowed
    Value,          // a value must come
    ValueOrClose,   // after '['
    KeyOrClose,     // after '{'
    Key,            // after ',' in an object
    Colon,          // after a key
    CommaOrClose,   // after a member or an element
    String,         // inside a string
    Escape,         // after a backslash
    Unicode,        // inside \uXXXX
    Utf8,           // inside a multi-byte character
    NumberMinus,    // after '-'
    NumberZero,     // after a leading 0
    NumberInteger,  // after 1-9 and digits
    NumberPoint,    // after '.'
    NumberFraction,
    NumberE,     // after 'e' or 'E'
    NumberSign,  // after the exponent's sign
    NumberExponent,
    Literal,  // inside true, false or null
    Done,
    Failed,
  };
  // What a member of the top-level object that zem reads holds.
  enum class Kind : std::uint8_t { Missing, String, True, False, Null, Other };
  enum class Target : std::uint8_t { None, Key, SessionId };

  // Consumes one byte; false when it must be looked at again in the new state.
  bool step(unsigned char byte);
  bool begin_value(unsigned char byte);
  void value_ended();
  void open(bool object);
  void close(bool object);
  void end_string();
  // Where the bytes of the string being read go, if anywhere.
  std::string* kept_text();
  void mark_if_too_long();
  void keep_byte(unsigned char byte);
  void keep_code_point(std::uint32_t code_point);
  void flush_high_surrogate();
  void fail(const char* why);

  State state_ = State::Start;
  std::size_t bom_seen_ = 0;
  // One bit per open container: object (true) or array.
  std::vector<bool> containers_;
  bool top_is_object_ = false;
  const char* problem_ = nullptr;

  // Strings: what they go to, and the escape or character in progress.
  Target target_ = Target::None;
  bool string_is_key_ = false;
  std::uint32_t unicode_ = 0;
  std::uint8_t unicode_digits_ = 0;
  std::optional<std::uint32_t> high_surrogate_;
  std::uint8_t utf8_left_ = 0;
  unsigned char utf8_low_ = 0x80;
  unsigned char utf8_high_ = 0xBF;
  std::string_view literal_;
  std::size_t literal_at_ = 0;

  // The top-level member being read.
  std::string key_;
  bool key_too_long_ = false;
  enum class Member : std::uint8_t { Other, SessionId, StopHookActive } member_ = Member::Other;

  Kind session_kind_ = Kind::Missing;
  std::string session_id_;
  bool session_too_long_ = false;
  Kind active_kind_ = Kind::Missing;
};

}  // namespace zem
