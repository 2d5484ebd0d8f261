// The Stop-hook input as the host writes it: any bytes either give the input
// or raise zem::Error, never anything else; in pieces as in one; and the
// streaming check agrees with nlohmann's parser wherever that parser can
// judge (it refuses lone surrogate escapes and numbers beyond a double,
// which JSON allows).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zem/error.hpp"
#include "zem/stop_hook_input.hpp"
#include "zem/stop_hook_scanner.hpp"

namespace {

struct Verdict {
  std::optional<zem::StopHookInput> input;
  std::string error;
};

Verdict judge(zem::StopHookScanner& scanner) {
  Verdict verdict;
  try {
    const zem::StopHookScanner::Members members = scanner.members();
    verdict.input = zem::StopHookInput{members.session_id, members.stop_hook_active};
  } catch (const zem::Error& error) {
    verdict.error = error.what();
  }
  return verdict;
}

// What nlohmann makes of the first value: nothing when it refuses it.
struct Reference {
  bool judged = true;  // false where nlohmann refuses what JSON allows
  std::optional<zem::StopHookInput> input;
};

Reference reference(std::string_view value) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(value);
  } catch (const nlohmann::json::out_of_range&) {
    // A number a double cannot hold (1e999): valid JSON, which zem takes.
    return {false, std::nullopt};
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  if (!document.is_object()) {
    return {};
  }
  zem::StopHookInput input;
  if (const auto found = document.find("session_id"); found != document.end()) {
    if (!found->is_string() && !found->is_null()) {
      return {};
    }
    if (found->is_string() && !found->get_ref<const std::string&>().empty()) {
      input.session_id = found->get<std::string>();
    }
  }
  if (const auto found = document.find("stop_hook_active"); found != document.end()) {
    if (!found->is_boolean() && !found->is_null()) {
      return {};
    }
    input.stop_hook_active = found->is_boolean() && found->get<bool>();
  }
  return {true, input};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zem::StopHookScanner whole;
  const std::size_t used = whole.feed(bytes);
  whole.finish();
  const Verdict verdict = judge(whole);

  // In pieces: the same verdict, whatever the cut.
  zem::StopHookScanner pieces;
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::size_t first = pieces.feed(bytes.substr(0, cut));
  if (first == cut) {
    pieces.feed(bytes.substr(cut));
  }
  pieces.finish();
  const Verdict in_pieces = judge(pieces);
  FUZZ_CHECK(in_pieces.error == verdict.error);
  FUZZ_CHECK(in_pieces.input.has_value() == verdict.input.has_value());

  if (verdict.input) {
    // An empty session id means none: it must never select a perch.
    FUZZ_CHECK(!verdict.input->session_id || !verdict.input->session_id->empty());
    FUZZ_CHECK(in_pieces.input->session_id == verdict.input->session_id);
    FUZZ_CHECK(in_pieces.input->stop_hook_active == verdict.input->stop_hook_active);
  }
  // Without surrogate escapes and oversized ids the two parsers agree.
  const bool comparable = bytes.find("\\u") == std::string_view::npos &&
                          bytes.find("\\U") == std::string_view::npos &&
                          size < zem::kSessionIdLimit;
  if (comparable) {
    const Reference expected = reference(bytes.substr(0, used));
    if (expected.judged) {
      FUZZ_CHECK(expected.input.has_value() == verdict.input.has_value());
      if (expected.input && verdict.input) {
        FUZZ_CHECK(expected.input->session_id == verdict.input->session_id);
        FUZZ_CHECK(expected.input->stop_hook_active == verdict.input->stop_hook_active);
      }
    }
  }
  return 0;
}
