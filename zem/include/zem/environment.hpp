// Where zem's files are and which version it is, as its environment says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem/diagnostics.hpp"
#include "zem/semver.hpp"

namespace zem {

// The version compiled into this build.
std::string_view compiled_version();

// The version zem reports for itself: `override_text` when set, else the
// compiled version. Throws Error when the override is set but not SemVer or
// longer than kVersionLengthLimit: the run must then do nothing, since neither
// version is the one that was meant.
SemVer resolve_current_version(std::optional<std::string_view> override_text);

// resolve_current_version over VOR_OVERRIDE_PKG_VERSION.
SemVer current_version();

// The product home: VOR_HOME, else ".vor" in HOME (on Windows, else in
// USERPROFILE), resolved once to a path
// without links (the links of the user's own path are followed), so that
// every file inside it can be opened without following any. Throws Error when
// neither is set (a host always sets HOME; the password database is not
// consulted, so the static zem needs no NSS modules) and for a relative path.
// A home that does not exist yet is resolved through its parent, which must
// exist: zem creates at most the home itself, never a tree above it.
std::filesystem::path product_home();

// The product home as configured, before product_home resolves it: an
// absolute path whose links (and "..") are still to be followed, and the
// variable that named it. Makes no system call; throws Error as product_home
// does when no variable names a home or the path is relative.
struct ConfiguredHome {
  std::filesystem::path path;
  std::string source;
};
ConfiguredHome configured_home();

// product_home's resolution of a configured `home`, named `source` in errors.
std::filesystem::path resolve_home(const std::filesystem::path& home, std::string_view source);

// The plugin root: CLAUDE_PLUGIN_ROOT when it is an absolute path, else the
// parent of the directory that holds the zem executable (a plugin ships zem as
// <root>/bin/zem). A relative CLAUDE_PLUGIN_ROOT, which would name a place in
// the host's working directory, is ignored and reported to `diagnostics`.
// Throws Error when neither can be found.
std::filesystem::path plugin_root(Diagnostics* diagnostics = nullptr);

// The value of `name` as UTF-8, or nothing when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

}  // namespace zem
