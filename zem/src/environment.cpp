#include "zem/environment.hpp"

#include <array>

#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"

#ifndef ZEM_COMPILED_VERSION
#error "ZEM_COMPILED_VERSION must be defined by the build"
#endif

namespace zem {

std::string_view compiled_version() {
  return ZEM_COMPILED_VERSION;
}

std::optional<std::string> environment_value(const char* name) {
  return platform::environment_value(name);
}

SemVer resolve_current_version(std::optional<std::string_view> override_text) {
  if (override_text) {
    if (!within_version_length_limit(*override_text)) {
      throw Error("VOR_OVERRIDE_PKG_VERSION is " + std::to_string(override_text->size()) +
                  " bytes long; zem takes versions of at most " +
                  std::to_string(kVersionLengthLimit) + " bytes; nothing done");
    }
    if (auto version = parse_semver(*override_text)) {
      return *version;
    }
    throw Error("VOR_OVERRIDE_PKG_VERSION \"" + std::string(*override_text) +
                "\" is not a SemVer version; nothing done");
  }
  auto version = parse_semver(compiled_version());
  if (!version) {
    throw Error("the compiled-in version " + std::string(compiled_version()) + " is not SemVer");
  }
  return *version;
}

SemVer current_version() {
  return resolve_current_version(environment_value("VOR_OVERRIDE_PKG_VERSION"));
}

namespace {

// The variables that name the user's own home, in order: Windows sets
// USERPROFILE where POSIX systems set HOME.
#if defined(_WIN32)
constexpr std::array<const char*, 2> kUserHomeVariables{"HOME", "USERPROFILE"};
#else
constexpr std::array<const char*, 1> kUserHomeVariables{"HOME"};
#endif

std::string utf8(const std::filesystem::path& path) {
  return platform::path_to_utf8(path);
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path,
                                               std::string_view source) {
  try {
    return platform::real_path(path);
  } catch (const Error& error) {
    throw Error(std::string(source) + ": " + error.what());
  }
}

void require_absolute(const std::filesystem::path& home, std::string_view source) {
  if (!home.is_absolute()) {
    throw Error(std::string(source) + " \"" + utf8(home) +
                "\" is not an absolute path; nothing done");
  }
}

}  // namespace

std::filesystem::path resolve_home(const std::filesystem::path& home, std::string_view source) {
  require_absolute(home, source);
  if (auto resolved = real_path(home, source)) {
    return *resolved;
  }
  // Not there yet: its parent must be, so that only the home itself is created.
  std::filesystem::path normal = home.lexically_normal();
  if (!normal.has_filename()) {
    normal = normal.parent_path();
  }
  const std::filesystem::path name = normal.filename();
  if (name.empty() || name == "." || name == "..") {
    throw Error(std::string(source) + " " + utf8(home) + " cannot be resolved; nothing done");
  }
  const auto parent = real_path(normal.parent_path(), source);
  if (!parent) {
    throw Error(std::string(source) + " names " + utf8(home) +
                ", whose parent directory does not exist; nothing done");
  }
  return *parent / name;
}

ConfiguredHome configured_home() {
  if (const auto home = environment_value("VOR_HOME")) {
    ConfiguredHome configured{platform::path_from_utf8(*home), "VOR_HOME"};
    require_absolute(configured.path, configured.source);
    return configured;
  }
  for (const char* variable : kUserHomeVariables) {
    if (const auto user_home = environment_value(variable)) {
      const std::filesystem::path base = platform::path_from_utf8(*user_home);
      if (!base.is_absolute()) {
        throw Error(std::string(variable) + " \"" + *user_home +
                    "\" is not an absolute path; nothing done");
      }
      return {base / ".vor", variable};
    }
  }
  std::string unset = "VOR_HOME";
  for (std::size_t i = 0; i < kUserHomeVariables.size(); ++i) {
    unset += i + 1 == kUserHomeVariables.size() ? " nor " : ", ";
    unset += kUserHomeVariables[i];
  }
  throw Error("cannot find the product home: neither " + unset + " is set");
}

std::filesystem::path product_home() {
  const ConfiguredHome home = configured_home();
  return resolve_home(home.path, home.source);
}

std::filesystem::path plugin_root(Diagnostics* diagnostics) {
  if (const auto root = environment_value("CLAUDE_PLUGIN_ROOT")) {
    std::filesystem::path path = platform::path_from_utf8(*root);
    if (path.is_absolute()) {
      return path;
    }
    // A relative root would be read from the host's working directory, the
    // user's project: never the plug-in.
    if (diagnostics != nullptr) {
      diagnostics->report("CLAUDE_PLUGIN_ROOT \"" + *root +
                          "\" is not an absolute path; ignored, the plugin root is found as "
                          "when it is unset");
    }
  }
  try {
    return platform::executable_path().parent_path().parent_path();
  } catch (const Error& error) {
    throw Error(
        "cannot find the plugin root: CLAUDE_PLUGIN_ROOT is unset and the executable's "
        "path is unknown (" +
        std::string(error.what()) + ")");
  }
}

}  // namespace zem
