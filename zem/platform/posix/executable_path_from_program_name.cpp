// POSIX has no call that names the running executable. The name it was
// started under does: a path (what a host that runs "<root>/bin/zem" passes),
// or a bare name that the starting shell looked up in PATH, as done here.
#include <unistd.h>

#include <string>
#include <string_view>

#include "program_name.hpp"
#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

namespace {

std::optional<std::filesystem::path> executable_at(const std::filesystem::path& candidate) {
  if (::access(candidate.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  auto resolved = real_path(candidate);
  if (resolved && entry_kind(*resolved) != EntryKind::Regular) {
    return std::nullopt;
  }
  return resolved;
}

}  // namespace

std::filesystem::path executable_path() {
  const std::string& name = posix::kept_program_name();
  if (name.empty()) {
    throw Error("the program name is unknown");
  }
  if (name.find('/') != std::string::npos) {
    if (auto found = executable_at(path_from_utf8(name))) {
      return *found;
    }
    throw Error("the program name " + name + " names no executable file");
  }
  const std::string search = environment_value("PATH").value_or("");
  std::string_view rest = search;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry is the working directory.
    if (auto found = executable_at(path_from_utf8(dir.empty() ? "." : dir) / name)) {
      return *found;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  throw Error("the program name " + name + " is not an executable in PATH");
}

}  // namespace zem::platform
