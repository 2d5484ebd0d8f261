#include "zem/stop_hook_input.hpp"

#include <nlohmann/json.hpp>

#include "zem/error.hpp"
#include "zem/file_io.hpp"

namespace zem {

std::string read_stop_hook_input(int fd) {
  BoundedRead input = read_up_to(fd, kStopHookInputLimit, "the Stop-hook input");
  if (input.truncated) {
    throw Error("the Stop-hook input is larger than " + std::to_string(kStopHookInputLimit) +
                " bytes");
  }
  return std::move(input.bytes);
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
