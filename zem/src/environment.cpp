#include "zem/environment.hpp"

#include <cstdlib>

#include "zem/error.hpp"

#ifndef ZEM_COMPILED_VERSION
#error "ZEM_COMPILED_VERSION must be defined by the build"
#endif

namespace zem {

std::string_view compiled_version() {
  return ZEM_COMPILED_VERSION;
}

std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string_view(value);
}

SemVer resolve_current_version(std::optional<std::string_view> override_text,
                               Diagnostics& diagnostics) {
  if (override_text) {
    if (auto version = parse_semver(*override_text)) {
      return *version;
    }
    diagnostics.report("VOR_OVERRIDE_PKG_VERSION is not a SemVer version; using " +
                       std::string(compiled_version()));
  }
  auto version = parse_semver(compiled_version());
  if (!version) {
    throw Error("the compiled-in version " + std::string(compiled_version()) + " is not SemVer");
  }
  return *version;
}

SemVer current_version(Diagnostics& diagnostics) {
  return resolve_current_version(environment_value("VOR_OVERRIDE_PKG_VERSION"), diagnostics);
}

std::filesystem::path product_home() {
  if (const auto home = environment_value("VOR_HOME")) {
    return std::filesystem::path(*home);
  }
  if (const auto user_home = environment_value("HOME")) {
    return std::filesystem::path(*user_home) / ".vor";
  }
  throw Error("cannot find the product home: neither VOR_HOME nor HOME is set");
}

std::filesystem::path plugin_root() {
  if (const auto root = environment_value("CLAUDE_PLUGIN_ROOT")) {
    return std::filesystem::path(*root);
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw Error(
        "cannot find the plugin root: CLAUDE_PLUGIN_ROOT is unset and the executable's "
        "path is unknown (" +
        error.message() + ")");
  }
  return executable.parent_path().parent_path();
}

}  // namespace zem
