/*
 * Settles what a run takes from its surroundings: its version, the home it keeps its files in and
 * the root of the plug-in. A home goes through two stages: choose_home picks one variable and
 * checks its text without touching the disk, then resolve_home turns that text into a real path.
 * The name of the chosen variable travels with the path, so that a later failure can say which
 * setting to mend. Nothing is created here; a home that does not exist yet is only named.
 */
#include "zem/environment.hpp"

#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/identity.hpp"
#include "zem/platform/process.hpp"
#include "zem/platform/shared_home.hpp"
#include "zem/platform/windows_path.hpp"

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

// Only an absent override leads to the compiled-in version. One that is present but unusable
// throws, so a mistyped override never passes silently for the built version.
SemVer resolve_current_version(std::optional<std::string_view> override_text) {
  if (override_text) {
    OutsideVersion taken = take_version(*override_text);
    switch (taken.refusal) {
      case OutsideVersion::Refusal::None:
        return std::move(*taken.version);
      case OutsideVersion::Refusal::TooLong:
        // The text itself is left out of this message and only its size given, so an oversized
        // value does not flood the report.
        throw Error("VOR_OVERRIDE_PKG_VERSION is " + std::to_string(override_text->size()) +
                    " bytes long; zem takes versions of at most " +
                    std::to_string(kVersionLengthLimit) + " bytes; nothing done");
      case OutsideVersion::Refusal::NotSemVer:
        break;
    }
    // Only NotSemVer gets here: None has returned and TooLong has thrown.
    throw Error("VOR_OVERRIDE_PKG_VERSION \"" + std::string(*override_text) +
                "\" is not a SemVer version; nothing done");
  }
  auto version = parse_semver(compiled_version());
  if (!version) {
    throw Error("the compiled-in version " + std::string(compiled_version()) + " is not SemVer");
  }
  return *version;
}

// The string read from the environment is a temporary that lives until the call returns, so the
// view made of it stays valid throughout.
SemVer current_version() {
  return resolve_current_version(environment_value("VOR_OVERRIDE_PKG_VERSION"));
}

namespace {

std::string utf8(const std::filesystem::path& path) {
  return platform::path_for_message(path);
}

// Puts the variable's name before a failure's text. An empty result is no failure and passes
// through: resolve_home takes it to mean that nothing is there yet.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path,
                                               std::string_view source) {
  try {
    return platform::real_path(path);
  } catch (const Error& error) {
    throw Error(std::string(source) + ": " + error.what());
  }
}

// Adds a separator only where none ends the path: "/home/a" becomes "/home/a/.vor" and "/" becomes
// "/.vor", not "//.vor". Callers pass text that absolute_path_text has accepted.
std::string with_vor(std::string path, SystemKind system) {
  const char separator = system == SystemKind::Windows ? '\\' : '/';
  if (path.empty() || path.back() != separator) {
    path += separator;
  }
  return path + ".vor";
}

}  // namespace

// The rules follow `system`, not the platform of the build. Outside Windows only the leading slash
// counts: "/a/../b" comes back unchanged, while "a/b", "~/a" and empty text give nothing.
std::optional<std::string> absolute_path_text(std::string_view text, SystemKind system) {
  if (system == SystemKind::Windows) {
    return platform::windows_verbatim_path(text);
  }
  if (text.empty() || text.front() != '/') {
    return std::nullopt;
  }
  return std::string(text);
}

// The first variable that is set decides, even when its value is bad: a relative VOR_HOME throws
// instead of falling through to HOME. VOR_HOME names the home itself, the others the directory
// that holds it, so HOME=/home/a gives "/home/a/.vor".
HomeChoice choose_home(const HomeVariables& variables, SystemKind system) {
  const auto absolute = [system](const char* source, const std::string& value) {
    auto path = absolute_path_text(value, system);
    if (!path) {
      throw Error(std::string(source) + " \"" + value + "\" is not an absolute path; nothing done");
    }
    return *path;
  };
  if (variables.vor_home) {
    return {"VOR_HOME", absolute("VOR_HOME", *variables.vor_home)};
  }
  if (system == SystemKind::Windows) {
    if (variables.user_profile) {
      return {"USERPROFILE", with_vor(absolute("USERPROFILE", *variables.user_profile), system)};
    }
    if (variables.home) {
      // Not done through absolute(), whose message would not say that the two variables preferred
      // to HOME are unset.
      const auto path = absolute_path_text(*variables.home, system);
      if (!path) {
        throw Error(
            "cannot find the product home: VOR_HOME and USERPROFILE are unset, and HOME \"" +
            *variables.home + "\" is not an absolute Windows path; nothing done");
      }
      return {"HOME", with_vor(*path, system)};
    }
    throw Error("cannot find the product home: neither VOR_HOME, USERPROFILE nor HOME is set");
  }
  if (variables.home) {
    return {"HOME", with_vor(absolute("HOME", *variables.home), system)};
  }
  throw Error("cannot find the product home: neither VOR_HOME nor HOME is set");
}

namespace {

// zem in WSL locks a home in its own file system in a way zem on Windows
// cannot see (platform/shared_home.hpp): a Windows home there, named so or
// reached through a mapped drive (whose resolved path shows the share), is
// refused.
std::filesystem::path refuse_wsl_home(std::filesystem::path path, std::string_view source) {
  if (platform::kSystemKind == SystemKind::Windows && platform::is_wsl_share_path(utf8(path))) {
    throw Error(std::string(source) + " " + utf8(path) +
                " is in WSL's file system, where zem in WSL locks it in a way zem on Windows "
                "cannot see; give Windows a home of its own; nothing done");
  }
  return path;
}

}  // namespace

std::filesystem::path resolve_home(const std::filesystem::path& home, std::string_view source) {
  const auto text = absolute_path_text(utf8(home), platform::kSystemKind);
  if (!text) {
    throw Error(std::string(source) + " \"" + utf8(home) +
                "\" is not an absolute path; nothing done");
  }
  const std::filesystem::path absolute = refuse_wsl_home(platform::path_from_utf8(*text), source);
  if (auto resolved = real_path(absolute, source)) {
    // Checked a second time because the name alone may look local; only the resolved path shows
    // where a mapped drive leads.
    return refuse_wsl_home(*resolved, source);
  }
  // Not there yet: its parent must be, so that only the home itself is
  // created. A Windows path is in its \\?\ form, normal already, which
  // lexically_normal() does not know; a root has no parent.
  std::filesystem::path parent_name;
  std::filesystem::path name;
  if (platform::kSystemKind == SystemKind::Windows) {
    if (auto split = platform::split_windows_path(*text)) {
      parent_name = platform::path_from_utf8(split->parent);
      name = platform::path_from_utf8(split->name);
    }
  } else {
    // A trailing slash leaves an empty last component, which has to go before the split:
    // "/a/b/../c/" normalises to "/a/c/", becomes "/a/c", and splits into "/a" and "c".
    std::filesystem::path normal = absolute.lexically_normal();
    if (!normal.has_filename()) {
      normal = normal.parent_path();
    }
    parent_name = normal.parent_path();
    name = normal.filename();
  }
  // A root, or a Windows path that could not be split, arrives here with an empty name.
  if (name.empty() || name == "." || name == "..") {
    throw Error(std::string(source) + " " + utf8(home) + " cannot be resolved; nothing done");
  }
  const auto parent = real_path(parent_name, source);
  if (!parent) {
    throw Error(std::string(source) + " names " + utf8(home) +
                ", whose parent directory does not exist; nothing done");
  }
  // The parent has its links resolved and the name is appended as it stands. The check runs again
  // since the parent may turn out to lie on the share.
  return refuse_wsl_home(*parent / name, source);
}

// Works on the path as chosen, not yet resolved, so it can run before resolve_home.
void act_as_home_owner(const HomeChoice& home) {
  try {
    platform::act_as_home_owner(platform::path_from_utf8(home.path));
  } catch (const Error& error) {
    throw Error(home.source + ": " + error.what());
  }
}

HomeChoice configured_home() {
  // Filled in by position, so this order must match the fields of HomeVariables.
  return choose_home(
      {environment_value("VOR_HOME"), environment_value("HOME"), environment_value("USERPROFILE")},
      platform::kSystemKind);
}

std::filesystem::path product_home() {
  const HomeChoice choice = configured_home();
  return resolve_home(platform::path_from_utf8(choice.path), choice.source);
}

// Unlike a bad home variable, a bad root here is reported and passed over. `diagnostics` may be
// null, and then it is passed over quietly.
std::filesystem::path plugin_root(Diagnostics* diagnostics) {
  if (const auto root = environment_value("CLAUDE_PLUGIN_ROOT")) {
    if (const auto absolute = absolute_path_text(*root, platform::kSystemKind)) {
      return platform::path_from_utf8(*absolute);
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
    // Two levels up from the executable: "/p/bin/zem" gives "/p".
    return platform::executable_path().parent_path().parent_path();
  } catch (const Error& error) {
    throw Error(
        "cannot find the plugin root: CLAUDE_PLUGIN_ROOT is unset and the executable's "
        "path is unknown (" +
        std::string(error.what()) + ")");
  }
}

}  // namespace zem
