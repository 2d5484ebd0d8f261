// A perch's info.json with any content: a descriptor that is a whole JSON
// object with one top-level session_id is chosen exactly when that is the
// Stop hook's session; the streamed read agrees with the in-memory one on
// every text; nothing fails. Perch names from any bytes
// stay single, harmless path components.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "temp_home.hpp"
#include "zem/diagnostics.hpp"
#include "zem/perch.hpp"
#include "zem/perch_descriptor.hpp"

namespace {

constexpr const char* kSession = "test-session";

// For a whole object with at most one top-level session_id: whether it
// names kSession. Nothing for other texts, where only the first session_id
// read decides.
std::optional<bool> names_session(const std::string& bytes) {
  const auto document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::nullopt;
  }
  const auto session = document.find("session_id");
  const std::string key = "\"session_id\"";
  if (bytes.find(key) != bytes.rfind(key)) {
    return std::nullopt;  // perhaps a duplicate
  }
  return session != document.end() && session->is_string() &&
         session->get_ref<const std::string&>() == kSession;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string name = provider.ConsumeRandomLengthString(160);
  if (zem::is_valid_perch_name(name)) {
    FUZZ_CHECK(!name.empty() && name.size() <= 128 && name.front() != '.');
    FUZZ_CHECK(name.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
  }

  const std::filesystem::path& home = fuzz::temp_home();
  const std::filesystem::path perch = home / zem::kPerchesDirectoryName / "perch-a";
  static const bool laid_out = [&] {
    std::filesystem::create_directories(perch);
    fuzz::write_file(perch / "ready", "");
    return true;
  }();
  (void)laid_out;
  const std::string info = provider.ConsumeRemainingBytesAsString();
  fuzz::write_file(perch / "info.json", info);

  zem::CollectedDiagnostics diagnostics;
  const std::optional<zem::Perch> found = zem::find_perch_for_session(home, kSession, diagnostics);
  const zem::DescriptorSession in_memory = zem::descriptor_session_of(info);
  FUZZ_CHECK(found.has_value() == (in_memory.kind == zem::DescriptorSession::Kind::Named &&
                                   in_memory.session_id == kSession));
  if (const auto whole = names_session(info); whole && info.size() <= zem::kDescriptorReadLimit) {
    FUZZ_CHECK(found.has_value() == *whole);
  }
  if (found) {
    FUZZ_CHECK(found->name == "perch-a");
    FUZZ_CHECK(found->directory == perch);
  }
  return 0;
}
