// Where zem's files are and which version it is, as its environment says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem/diagnostics.hpp"
#include "zem/platform/process.hpp"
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

// The system whose rules pick the home and read its path.
using SystemKind = platform::SystemKind;

// The environment variables that may name the home, as read.
struct HomeVariables {
  std::optional<std::string> vor_home;
  std::optional<std::string> home;
  std::optional<std::string> user_profile;
};

// Where the home is to be, before it is resolved: `path` is `source`'s value
// (with ".vor" appended unless `source` is VOR_HOME) in the absolute form of
// absolute_path_text().
struct HomeChoice {
  std::string source;
  std::string path;
};

// Picks the home as the system's programs find the user's home, without
// looking at the disk: VOR_HOME, else ".vor" in the user's home. POSIX: HOME.
// Windows: USERPROFILE, which the system sets and its programs read;
// HOME only where USERPROFILE is unset (a HOME of Cygwin, MSYS or an editor
// often differs from it), and then only when it is a Windows path. Throws
// Error naming the variable when none is set or the one chosen is not an
// absolute path.
HomeChoice choose_home(const HomeVariables& variables, SystemKind system);

// `text` when it is an absolute path on `system`, nothing otherwise. On
// Windows it comes back in its \\?\ form, normalized as the system
// normalizes a path (zem/platform/windows_path.hpp): a UNC or \\?\ home is as
// good as one on a drive, and every name made from it reaches past 260
// characters. The home variables and CLAUDE_PLUGIN_ROOT are judged by it.
std::optional<std::string> absolute_path_text(std::string_view text, SystemKind system);

// The product home: choose_home() over the environment, resolved once to a
// path without links (the links of the user's own path are followed), so
// that every file inside it can be opened without following any. Throws
// Error as choose_home() does (the password database is not consulted, so
// the static zem needs no NSS modules). A home that does not exist yet is
// resolved through its parent, which must exist: zem creates at most the
// home itself, never a tree above it.
std::filesystem::path product_home();

// choose_home() over the environment: the product home before product_home
// resolves it, an absolute path whose links (and "..") are still to be
// followed. Makes no system call; throws Error as choose_home() does.
HomeChoice configured_home();

// Where this run is root, takes the identity of the user who owns `home` as
// chosen (platform::act_as_home_owner), before anything touches the home;
// one geteuid call otherwise. Throws Error naming `home.source` when no
// single owner can be named or the identity cannot be taken.
void act_as_home_owner(const HomeChoice& home);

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
