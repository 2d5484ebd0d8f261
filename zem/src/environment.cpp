#include "zem/environment.hpp"

#include <cerrno>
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

SemVer resolve_current_version(std::optional<std::string_view> override_text) {
  if (override_text) {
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

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path,
                                               std::string_view source) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw_errno("resolving " + std::string(source) + " " + path.string(), errno);
  }
  std::filesystem::path result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

std::filesystem::path resolve_home(const std::filesystem::path& home, std::string_view source) {
  if (!home.is_absolute()) {
    throw Error(std::string(source) + " \"" + home.string() +
                "\" is not an absolute path; nothing done");
  }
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
    throw Error(std::string(source) + " " + home.string() + " cannot be resolved; nothing done");
  }
  const auto parent = real_path(normal.parent_path(), source);
  if (!parent) {
    throw Error(std::string(source) + " names " + home.string() +
                ", whose parent directory does not exist; nothing done");
  }
  return *parent / name;
}

std::filesystem::path product_home() {
  if (const auto home = environment_value("VOR_HOME")) {
    return resolve_home(std::filesystem::path(*home), "VOR_HOME");
  }
  if (const auto user_home = environment_value("HOME")) {
    const std::filesystem::path base(*user_home);
    if (!base.is_absolute()) {
      throw Error("HOME \"" + base.string() + "\" is not an absolute path; nothing done");
    }
    return resolve_home(base / ".vor", "HOME");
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
