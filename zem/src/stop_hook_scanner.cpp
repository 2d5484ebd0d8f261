/*
 * Checks a JSON value byte by byte, however the input is split into chunks, and keeps just the
 * top-level session_id and stop_hook_active. feed() drives step(), which acts on `state_`;
 * `containers_` is the stack of open containers, true for an object and false for an array, and
 * decides what may follow a value. Strings outside the wanted members are checked but not stored,
 * so a large input costs little memory. Callers feed the chunks, call finish() at the end of the
 * input and then read members(), which throws if the value is broken, incomplete or of the wrong
 * type.
 */
#include "zem/stop_hook_scanner.hpp"

#include <algorithm>
#include <string>

#include "zem/error.hpp"

namespace zem {

namespace {

// Long enough for every key zem reads; a longer key is none of them.
constexpr std::size_t kKeyLimit = 32;

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

bool is_whitespace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool is_digit(unsigned char byte) {
  return byte >= '0' && byte <= '9';
}

int hex_value(unsigned char byte) {
  if (byte >= '0' && byte <= '9') {
    return byte - '0';
  }
  if (byte >= 'a' && byte <= 'f') {
    return byte - 'a' + 10;
  }
  if (byte >= 'A' && byte <= 'F') {
    return byte - 'A' + 10;
  }
  return -1;
}

// A byte inside a string that needs no more than to be kept.
bool is_plain_string_byte(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Splits the code point into groups of six bits from the low end, with the rest in the first byte:
// U+20AC becomes E2 82 AC. Surrogates must be replaced or joined before they get here.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

// Returns how many bytes were used. That is fewer than given when the value ends or fails early,
// because nothing after that point is looked at.
std::size_t StopHookScanner::feed(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && state_ != State::Done && state_ != State::Failed) {
    if (state_ == State::String) {
      // Most of a large input is the text of strings zem ignores: take runs
      // of plain bytes at once.
      std::size_t end = at;
      while (end < bytes.size() && is_plain_string_byte(static_cast<unsigned char>(bytes[end]))) {
        ++end;
      }
      if (end > at) {
        // A high surrogate still waiting for its partner comes before this text, so it has to be
        // written out first.
        flush_high_surrogate();
        if (std::string* text = kept_text()) {
          // One byte past the limit is enough to mark the text as too long, so a huge run is never
          // copied whole.
          text->append(bytes.substr(at, std::min(end - at, kSessionIdLimit + 1)));
          mark_if_too_long();
        }
        at = end;
        continue;
      }
    }
    // A false return means the byte ended the previous state without being used. The state has
    // changed by then, so offering the same byte again cannot loop forever.
    if (step(static_cast<unsigned char>(bytes[at]))) {
      ++at;
    }
  }
  return at;
}

void StopHookScanner::finish() {
  if (state_ == State::Done || state_ == State::Failed) {
    return;
  }
  // A number has no closing byte, so at the top level only the end of input can complete it: "12"
  // is done here, while "-", "1." and "1e" still lack a digit and fail.
  const bool number_may_end = state_ == State::NumberZero || state_ == State::NumberInteger ||
                              state_ == State::NumberFraction || state_ == State::NumberExponent;
  if (containers_.empty() && number_may_end) {
    state_ = State::Done;
    return;
  }
  fail("it ends before its value does");
}

StopHookScanner::Members StopHookScanner::members() const {
  if (state_ != State::Done) {
    // `problem_` is still null when the value is merely unfinished and finish() was not called.
    throw Error(std::string("the Stop-hook input is not UTF-8 JSON: ") +
                (problem_ != nullptr ? problem_ : "it ends before its value does"));
  }
  if (!top_is_object_) {
    throw Error("the Stop-hook input is not a JSON object");
  }
  Members members;
  switch (session_kind_) {
    case Kind::String:
      if (session_too_long_) {
        throw Error("the Stop-hook input's session_id is longer than " +
                    std::to_string(kSessionIdLimit) + " bytes");
      }
      // An empty session_id is treated like a missing or null one.
      if (!session_id_.empty()) {
        members.session_id = session_id_;
      }
      break;
    case Kind::Missing:
    case Kind::Null:
      break;
    case Kind::True:
    case Kind::False:
    case Kind::Other:
      throw Error("the Stop-hook input's session_id is not a string");
  }
  switch (active_kind_) {
    case Kind::True:
      members.stop_hook_active = true;
      break;
    case Kind::False:
    case Kind::Missing:
    case Kind::Null:
      break;
    case Kind::String:
    case Kind::Other:
      throw Error("the Stop-hook input's stop_hook_active is not a boolean");
  }
  return members;
}

// Handles one byte in the current state. Returns true if the byte was used, and false if it
// belongs to the state just entered and must be offered again.
bool StopHookScanner::step(unsigned char byte) {
  switch (state_) {
    case State::Start: {
      // A byte-order mark may come first, as a whole.
      static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
      if (bom_seen_ < 3 && byte == kMark[bom_seen_]) {
        if (++bom_seen_ == 3) {
          state_ = State::Value;
        }
        return true;
      }
      // Part of a mark followed by something else is an error. With no mark byte seen, this byte
      // already belongs to the value and is handed on.
      if (bom_seen_ != 0) {
        fail("a byte JSON does not allow there");
        return true;
      }
      state_ = State::Value;
      return false;
    }
    case State::Value:
      if (is_whitespace(byte)) {
        return true;
      }
      return begin_value(byte);
    // Reached only right after '['. A comma leads to State::Value instead, which is why "[1,]" is
    // refused; KeyOrClose and Key differ in the same way for objects.
    case State::ValueOrClose:
      if (is_whitespace(byte)) {
        return true;
      }
      if (byte == ']') {
        close(false);
        return true;
      }
      return begin_value(byte);
    case State::KeyOrClose:
    case State::Key:
      if (is_whitespace(byte)) {
        return true;
      }
      if (byte == '}' && state_ == State::KeyOrClose) {
        close(true);
        return true;
      }
      if (byte != '"') {
        fail("a byte JSON does not allow there");
        return true;
      }
      state_ = State::String;
      string_is_key_ = true;
      // Only keys of the outermost object can name a wanted member, so deeper ones are checked
      // without being stored.
      target_ = containers_.size() == 1 ? Target::Key : Target::None;
      key_.clear();
      key_too_long_ = false;
      return true;
    case State::Colon:
      if (is_whitespace(byte)) {
        return true;
      }
      if (byte != ':') {
        fail("a byte JSON does not allow there");
        return true;
      }
      state_ = State::Value;
      return true;
    case State::CommaOrClose:
      if (is_whitespace(byte)) {
        return true;
      }
      if (byte == ',') {
        // `containers_` cannot be empty here, since value_ended() picks this state only inside a
        // container.
        state_ = containers_.back() ? State::Key : State::Value;
      } else if (byte == '}' || byte == ']') {
        close(byte == '}');
      } else {
        fail("a byte JSON does not allow there");
      }
      return true;
    case State::String:
      if (byte == '"') {
        flush_high_surrogate();
        end_string();
      } else if (byte == '\\') {
        // A pending high surrogate is left alone for now, because the escape may turn out to be
        // its low half.
        state_ = State::Escape;
      } else if (byte < 0x20) {
        fail("a control character inside a string");
      } else if (byte >= 0xC2 && byte <= 0xF4) {
        flush_high_surrogate();
        // The ranges of the byte after the first keep out overlong forms,
        // surrogates and code points past U+10FFFF.
        utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        utf8_low_ = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
        utf8_high_ = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
        keep_byte(byte);
        state_ = State::Utf8;
      } else {
        fail("a string that is not UTF-8");
      }
      return true;
    case State::Utf8:
      if (byte < utf8_low_ || byte > utf8_high_) {
        fail("a string that is not UTF-8");
        return true;
      }
      keep_byte(byte);
      // Only the first continuation byte has a narrowed range; the others may be anything from
      // 0x80 to 0xBF.
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      if (--utf8_left_ == 0) {
        state_ = State::String;
      }
      return true;
    case State::Escape: {
      if (byte == 'u') {
        unicode_ = 0;
        unicode_digits_ = 0;
        state_ = State::Unicode;
        return true;
      }
      std::uint32_t decoded = 0;
      switch (byte) {
        case '"':
        case '\\':
        case '/':
          decoded = byte;
          break;
        case 'b':
          decoded = '\b';
          break;
        case 'f':
          decoded = '\f';
          break;
        case 'n':
          decoded = '\n';
          break;
        case 'r':
          decoded = '\r';
          break;
        case 't':
          decoded = '\t';
          break;
        default:
          fail("an escape JSON does not have");
          return true;
      }
      flush_high_surrogate();
      keep_code_point(decoded);
      state_ = State::String;
      return true;
    }
    case State::Unicode: {
      const int digit = hex_value(byte);
      if (digit < 0) {
        fail("an escape JSON does not have");
        return true;
      }
      unicode_ = unicode_ * 16 + static_cast<std::uint32_t>(digit);
      if (++unicode_digits_ < 4) {
        return true;
      }
      state_ = State::String;
      // JSON allows a surrogate on its own (a serializer that cut an emoji
      // in half writes one); it is kept as U+FFFD.
      if (unicode_ >= 0xD800 && unicode_ <= 0xDBFF) {
        // A second high surrogate in a row leaves the first without a partner, so that one becomes
        // U+FFFD and the new one waits.
        flush_high_surrogate();
        high_surrogate_ = unicode_;
      } else if (unicode_ >= 0xDC00 && unicode_ <= 0xDFFF) {
        if (high_surrogate_) {
          const std::uint32_t joined =
              0x10000 + ((*high_surrogate_ - 0xD800) << 10) + (unicode_ - 0xDC00);
          high_surrogate_.reset();
          keep_code_point(joined);
        } else {
          keep_code_point(kReplacementCharacter);
        }
      } else {
        flush_high_surrogate();
        keep_code_point(unicode_);
      }
      return true;
    }
    case State::NumberMinus:
      if (byte == '0') {
        state_ = State::NumberZero;
      } else if (byte >= '1' && byte <= '9') {
        state_ = State::NumberInteger;
      } else {
        fail("a number JSON does not allow");
      }
      return true;
    case State::NumberZero:
    case State::NumberInteger:
    case State::NumberFraction:
      // No digit may follow a leading zero. In "[01]" the 1 ends the number 0 and is then refused
      // where a comma or bracket is due.
      if (is_digit(byte) && state_ != State::NumberZero) {
        return true;
      }
      if (byte == '.' && state_ != State::NumberFraction) {
        state_ = State::NumberPoint;
        return true;
      }
      if (byte == 'e' || byte == 'E') {
        state_ = State::NumberE;
        return true;
      }
      value_ended();
      return false;
    case State::NumberPoint:
      if (!is_digit(byte)) {
        fail("a number JSON does not allow");
        return true;
      }
      state_ = State::NumberFraction;
      return true;
    case State::NumberE:
      if (byte == '+' || byte == '-') {
        state_ = State::NumberSign;
        return true;
      }
      // The sign is optional, so a digit right after the 'e' is handled as if a sign had come
      // before it.
      [[fallthrough]];
    case State::NumberSign:
      if (!is_digit(byte)) {
        fail("a number JSON does not allow");
        return true;
      }
      state_ = State::NumberExponent;
      return true;
    case State::NumberExponent:
      if (is_digit(byte)) {
        return true;
      }
      value_ended();
      return false;
    case State::Literal:
      if (byte != static_cast<unsigned char>(literal_[literal_at_])) {
        fail("a byte JSON does not allow there");
        return true;
      }
      // A literal ends with its last letter, without waiting for another byte. Inside a container,
      // the x of "truex" is then refused as neither comma nor bracket.
      if (++literal_at_ == literal_.size()) {
        value_ended();
      }
      return true;
    case State::Done:
    case State::Failed:
      return true;
  }
  return true;
}

// Chooses the state for a value from its first byte and records the kind of a wanted member.
// Numbers, objects and arrays stay Kind::Other, which members() rejects for both.
bool StopHookScanner::begin_value(unsigned char byte) {
  // Worked out before the switch because open() pushes onto `containers_`, after which the
  // member's own object or array would no longer look like a top-level value.
  const bool top_member = containers_.size() == 1 && containers_.front();
  if (containers_.empty()) {
    top_is_object_ = byte == '{';
  }
  Kind kind = Kind::Other;
  target_ = Target::None;
  switch (byte) {
    case '{':
      open(true);
      break;
    case '[':
      open(false);
      break;
    case '"':
      kind = Kind::String;
      state_ = State::String;
      string_is_key_ = false;
      if (top_member && member_ == Member::SessionId) {
        target_ = Target::SessionId;
        // A repeated session_id starts afresh, so neither the text nor the length of an earlier
        // one carries over.
        session_id_.clear();
        session_too_long_ = false;
      }
      break;
    case '-':
      state_ = State::NumberMinus;
      break;
    case '0':
      state_ = State::NumberZero;
      break;
    case 't':
    case 'f':
    case 'n':
      kind = byte == 't' ? Kind::True : byte == 'f' ? Kind::False : Kind::Null;
      literal_ = byte == 't' ? "true" : byte == 'f' ? "false" : "null";
      // The first letter has already been matched by the switch.
      literal_at_ = 1;
      state_ = State::Literal;
      break;
    default:
      if (byte >= '1' && byte <= '9') {
        state_ = State::NumberInteger;
        break;
      }
      fail("a byte JSON does not allow there");
      return true;
  }
  // The last of repeated members counts.
  if (top_member && member_ == Member::SessionId) {
    session_kind_ = kind;
  } else if (top_member && member_ == Member::StopHookActive) {
    active_kind_ = kind;
  }
  return true;
}

void StopHookScanner::value_ended() {
  // With no container open, the value that just ended was the whole input's value.
  state_ = containers_.empty() ? State::Done : State::CommaOrClose;
}

void StopHookScanner::open(bool object) {
  if (containers_.size() == kJsonDepthLimit) {
    fail("it nests deeper than zem follows");
    return;
  }
  containers_.push_back(object);
  state_ = object ? State::KeyOrClose : State::ValueOrClose;
}

void StopHookScanner::close(bool object) {
  if (containers_.empty() || containers_.back() != object) {
    fail("a byte JSON does not allow there");
    return;
  }
  // The closed container is itself a value of the one around it, so it ends the way a string or
  // number does.
  containers_.pop_back();
  value_ended();
}

void StopHookScanner::end_string() {
  if (!string_is_key_) {
    target_ = Target::None;
    value_ended();
    return;
  }
  // Nested keys leave `member_` untouched; begin_value() consults it only for values directly in
  // the outermost object.
  if (target_ == Target::Key) {
    member_ = key_too_long_                ? Member::Other
              : key_ == "session_id"       ? Member::SessionId
              : key_ == "stop_hook_active" ? Member::StopHookActive
                                           : Member::Other;
  }
  target_ = Target::None;
  state_ = State::Colon;
}

// Returns the string now being collected, or null if the current one is not wanted or has already
// passed its limit, which is what keeps both buffers small.
std::string* StopHookScanner::kept_text() {
  if (target_ == Target::Key && !key_too_long_) {
    return &key_;
  }
  if (target_ == Target::SessionId && !session_too_long_) {
    return &session_id_;
  }
  return nullptr;
}

// Has to follow every append. A text of exactly the limit is still accepted, and a flag once set
// stays until the next key or session_id string begins.
void StopHookScanner::mark_if_too_long() {
  key_too_long_ = key_too_long_ || key_.size() > kKeyLimit;
  session_too_long_ = session_too_long_ || session_id_.size() > kSessionIdLimit;
}

void StopHookScanner::keep_byte(unsigned char byte) {
  if (std::string* text = kept_text()) {
    *text += static_cast<char>(byte);
    mark_if_too_long();
  }
}

void StopHookScanner::keep_code_point(std::uint32_t code_point) {
  if (std::string* text = kept_text()) {
    append_utf8(*text, code_point);
    mark_if_too_long();
  }
}

// Must run before anything other than a matching low surrogate is added to the string, and before
// the string ends; otherwise U+FFFD would be lost or land in the wrong place.
void StopHookScanner::flush_high_surrogate() {
  if (high_surrogate_) {
    high_surrogate_.reset();
    keep_code_point(kReplacementCharacter);
  }
}

// Only the pointer is kept, so `why` must be a string that lives on, such as a literal. feed() and
// finish() do nothing more after a failure, so the first reason is the one reported.
void StopHookScanner::fail(const char* why) {
  state_ = State::Failed;
  problem_ = why;
}

}  // namespace zem
