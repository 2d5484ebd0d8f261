// A perch's info.json with any content: the perch is chosen exactly when the
// descriptor is a JSON object whose session_id is the Stop hook's session;
// anything else is passed over without failing. Perch names from any bytes
// stay single, harmless path components.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "temp_home.hpp"
#include "zem/diagnostics.hpp"
#include "zem/perch.hpp"

namespace {

constexpr const char* kSession = "test-session";

bool names_session(const std::string& bytes) {
  const auto document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return false;
  }
  const auto session = document.find("session_id");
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
  FUZZ_CHECK(found.has_value() == names_session(info));
  if (found) {
    FUZZ_CHECK(found->name == "perch-a");
    FUZZ_CHECK(found->directory == perch);
  }
  return 0;
}
