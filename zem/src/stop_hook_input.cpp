#include "zem/stop_hook_input.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem {

namespace {

// Follows a JSON text byte by byte far enough to tell where its first value
// ends: after the bracket that closes the outermost object or array, or the
// quote that closes a string. Other values (numbers, literals) end only with
// the input. Syntax is left to the parser.
class JsonValueEnd {
 public:
  // Consumes `bytes`; returns how many of them belong to the value once it is
  // complete, nothing while it is not.
  std::optional<std::size_t> feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (step(static_cast<unsigned char>(bytes[i]))) {
        return i + 1;
      }
    }
    return std::nullopt;
  }

 private:
  bool step(unsigned char byte) {
    if (scalar_) {
      return false;
    }
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (byte == '\\') {
        escaped_ = true;
      } else if (byte == '"') {
        in_string_ = false;
        return depth_ == 0;
      }
      return false;
    }
    switch (byte) {
      case '"':
        in_string_ = true;
        return false;
      case '{':
      case '[':
        ++depth_;
        return false;
      case '}':
      case ']':
        // A stray closer at the top is malformed: stop and let the parser say so.
        return depth_ == 0 || --depth_ == 0;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case 0xEF:  // a byte-order mark before the value
      case 0xBB:
      case 0xBF:
        return false;
      default:
        if (depth_ == 0) {
          scalar_ = true;
        }
        return false;
    }
  }

  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool scalar_ = false;
};

}  // namespace

std::string read_stop_hook_input(const ReadWithin& read, std::chrono::milliseconds deadline) {
  // The first read only looks, and the clock is read only when another read
  // follows: a host writes its input before it starts the hook, so the
  // everyday input is there at once, complete.
  std::optional<std::chrono::steady_clock::time_point> give_up_at;
  std::string input;
  JsonValueEnd value_end;
  std::array<char, 4096> chunk;
  while (true) {
    // Every later read is bounded by the deadline, so that neither a pipe its
    // writer keeps open nor a non-blocking input can stall the run past it.
    std::optional<std::size_t> got;
    try {
      got = read(chunk, give_up_at.value_or(platform::kWithoutWaiting));
    } catch (const Error& error) {
      throw Error(std::string("the Stop-hook input: ") + error.what());
    }
    if (!got && give_up_at) {
      throw Error("the Stop-hook input was not complete within " +
                  std::to_string(deadline.count()) + " ms");
    }
    if (got) {
      if (*got == 0) {
        return input;
      }
      const std::string_view bytes(chunk.data(), *got);
      const auto used = value_end.feed(bytes);
      input.append(bytes.substr(0, used.value_or(bytes.size())));
      if (input.size() > kStopHookInputLimit) {
        throw Error("the Stop-hook input is larger than " + std::to_string(kStopHookInputLimit) +
                    " bytes");
      }
      if (used) {
        return input;
      }
    }
    if (!give_up_at) {
      give_up_at = std::chrono::steady_clock::now() + deadline;
    }
  }
}

std::string read_stop_hook_input() {
  return read_stop_hook_input(platform::read_standard_input);
}

StopHookInput parse_stop_hook_input(std::string_view bytes) {
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded()) {
    throw Error("the Stop-hook input is not UTF-8 JSON");
  }
  if (!document.is_object()) {
    throw Error("the Stop-hook input is not a JSON object");
  }

  StopHookInput input;
  if (const auto session = document.find("session_id"); session != document.end()) {
    if (session->is_string()) {
      const auto& text = session->get_ref<const std::string&>();
      if (!text.empty()) {
        input.session_id = text;
      }
    } else if (!session->is_null()) {
      throw Error("the Stop-hook input's session_id is not a string");
    }
  }
  if (const auto active = document.find("stop_hook_active"); active != document.end()) {
    if (active->is_boolean()) {
      input.stop_hook_active = active->get<bool>();
    } else if (!active->is_null()) {
      throw Error("the Stop-hook input's stop_hook_active is not a boolean");
    }
  }
  return input;
}

}  // namespace zem
