// Where zem's files are and which version it is, as its environment says.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "zem/diagnostics.hpp"
#include "zem/semver.hpp"

namespace zem {

// The version compiled into this build.
std::string_view compiled_version();

// The version zem reports for itself: `override_text` when it is SemVer, else
// the compiled version. An override that is set but not SemVer is reported
// and ignored, so a bad setting can never record a made-up version.
SemVer resolve_current_version(std::optional<std::string_view> override_text,
                               Diagnostics& diagnostics);

// resolve_current_version over VOR_OVERRIDE_PKG_VERSION.
SemVer current_version(Diagnostics& diagnostics);

// The product home: VOR_HOME, else ".vor" in HOME. Throws Error when neither
// is set (a host always sets HOME; the password database is not consulted, so
// the static zem needs no NSS modules).
std::filesystem::path product_home();

// The plugin root: CLAUDE_PLUGIN_ROOT, else the parent of the directory that
// holds the zem executable (a plugin ships zem as <root>/bin/zem).
// Throws Error when neither can be found.
std::filesystem::path plugin_root();

// The value of `name`, or nothing when it is unset or empty.
std::optional<std::string_view> environment_value(const char* name);

}  // namespace zem
