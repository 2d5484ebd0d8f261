// Windows path forms as the system's own path parser reads them (its rules
// are documented with the file naming conventions); one template serves
// UTF-8 text and the system's wide strings alike.
#include "zem/platform/windows_path.hpp"

#include <vector>

namespace zem::platform {

namespace {

template <typename Char>
bool is_separator(Char c) {
  return c == Char('\\') || c == Char('/');
}

template <typename Char>
bool is_drive_letter(Char c) {
  return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

// The prefix must be ASCII, since each of its bytes is compared with one Char. With ignore_case
// only the letters a to z are folded, on both sides.
template <typename Char>
bool starts_with_ascii(std::basic_string_view<Char> text, std::string_view prefix,
                       bool ignore_case) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    Char c = text[i];
    char p = prefix[i];
    if (ignore_case) {
      if (c >= Char('a') && c <= Char('z')) {
        c = static_cast<Char>(c - Char('a') + Char('A'));
      }
      if (p >= 'a' && p <= 'z') {
        p = static_cast<char>(p - 'a' + 'A');
      }
    }
    if (c != Char(p)) {
      return false;
    }
  }
  return true;
}

// The order of the tests matters: the exact prefixes come before the general ones, which take
// either slash. So \\?\C:\x is Verbatim, while //?/C:/x fails the first test and ends as Device.
template <typename Char>
WindowsPathForm classify(std::basic_string_view<Char> path) {
  if (path.empty()) {
    return WindowsPathForm::Empty;
  }
  // Only exactly \\?\ turns the system's rewriting off.
  if (starts_with_ascii(path, "\\\\?\\", false)) {
    return starts_with_ascii(path.substr(4), "UNC\\", true) ? WindowsPathForm::VerbatimUnc
                                                            : WindowsPathForm::Verbatim;
  }
  if (starts_with_ascii(path, "\\??\\", false)) {
    return WindowsPathForm::Device;
  }
  // One leading separator, as in \x, still depends on the current drive; two begin a share or a
  // device.
  if (is_separator(path[0])) {
    if (path.size() < 2 || !is_separator(path[1])) {
      return WindowsPathForm::RootRelative;
    }
    // The dot or question mark must be the whole name: \\.\x and a bare \\. are devices, but
    // \\.x\y is a share on a server called ".x".
    if (path.size() >= 3 && (path[2] == Char('.') || path[2] == Char('?')) &&
        (path.size() == 3 || is_separator(path[3]))) {
      return WindowsPathForm::Device;
    }
    return WindowsPathForm::Unc;
  }
  // Without a separator after the colon, as in C:x or just C:, the path depends on the current
  // directory of that drive.
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == Char(':')) {
    return path.size() >= 3 && is_separator(path[2]) ? WindowsPathForm::DriveAbsolute
                                                     : WindowsPathForm::DriveRelative;
  }
  return WindowsPathForm::Relative;
}

template <typename Char>
std::basic_string<Char> widen_ascii(std::string_view text) {
  return std::basic_string<Char>(text.begin(), text.end());
}

// The components of `rest`, with "." and ".." applied (never above the
// root) and periods and spaces trimmed as the system trims them.
template <typename Char>
std::vector<std::basic_string<Char>> normal_components(std::basic_string_view<Char> rest) {
  std::vector<std::basic_string<Char>> components;
  std::size_t at = 0;
  while (at < rest.size()) {
    std::size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) {
      ++end;
    }
    std::basic_string<Char> component(rest.substr(at, end - at));
    const bool last = end == rest.size();
    // Steps over the separator; after the last component this is one past the end, which also ends
    // the loop.
    at = end + 1;
    // Doubled separators and a trailing one give empty components, which name nothing.
    if (component.empty() || component == widen_ascii<Char>(".")) {
      continue;
    }
    // Tested before any trimming, which would otherwise turn a final ".." into nothing instead of
    // a step up. With no component left to drop it is ignored, so a\..\..\b gives just b.
    if (component == widen_ascii<Char>("..")) {
      if (!components.empty()) {
        components.pop_back();
      }
      continue;
    }
    if (last) {
      // The last component loses every trailing period and space...
      while (!component.empty() &&
             (component.back() == Char('.') || component.back() == Char(' '))) {
        component.pop_back();
      }
    } else if (component.back() == Char('.')) {
      // ...any other (or one a separator ends) one trailing period.
      component.pop_back();
    }
    // Trimming can use up a last component such as "...", which then counts as absent.
    if (!component.empty()) {
      components.push_back(std::move(component));
    }
  }
  return components;
}

template <typename Char>
std::optional<std::basic_string<Char>> verbatim(std::basic_string_view<Char> path) {
  std::basic_string<Char> result;
  std::basic_string_view<Char> rest;
  switch (classify(path)) {
    case WindowsPathForm::Verbatim:
    case WindowsPathForm::VerbatimUnc:
      return std::basic_string<Char>(path);
    case WindowsPathForm::DriveAbsolute:
      result = widen_ascii<Char>("\\\\?\\");
      result += path[0];
      result += Char(':');
      // Skips the drive letter, the colon and the separator; the loop at the end puts a backslash
      // before each component.
      rest = path.substr(3);
      break;
    case WindowsPathForm::Unc: {
      // \\server\share: both must be there.
      std::basic_string_view<Char> names = path.substr(2);
      // Collects \server\share apart from the other components, so that a later ".." cannot remove
      // either name.
      std::basic_string<Char> root;
      for (int part = 0; part < 2; ++part) {
        std::size_t end = 0;
        while (end < names.size() && !is_separator(names[end])) {
          ++end;
        }
        // An empty name means the server or the share is missing, as in \\server or \\server\.
        if (end == 0) {
          return std::nullopt;
        }
        root += Char('\\');
        root.append(names.substr(0, end));
        // Takes the separator along with the name when there is one, so the next name starts at
        // once.
        names.remove_prefix(end < names.size() ? end + 1 : end);
      }
      result = widen_ascii<Char>("\\\\?\\UNC");
      result += root;
      rest = names;
      break;
    }
    default:
      return std::nullopt;
  }
  const auto components = normal_components(rest);
  if (components.empty()) {
    result += Char('\\');  // the root itself
  }
  for (const auto& component : components) {
    result += Char('\\');
    result += component;
  }
  return result;
}

// The length of the next component of `path` from `at`, up to a backslash
// (the only separator of a verbatim path).
template <typename Char>
std::size_t component_end(std::basic_string_view<Char> path, std::size_t at) {
  while (at < path.size() && path[at] != Char('\\')) {
    ++at;
  }
  return at;
}

// Where the root of the verbatim `path` ends, before its separator: after
// UNC\server\share, GLOBALROOT\Device\<name>, or one component (C:,
// Volume{...}, a device's own name).
template <typename Char>
std::optional<std::size_t> root_end(std::basic_string_view<Char> path) {
  std::size_t components = 1;
  switch (classify(path)) {
    case WindowsPathForm::VerbatimUnc:
      components = 3;
      break;
    case WindowsPathForm::Verbatim:
      if (starts_with_ascii(path.substr(4), "GLOBALROOT\\", true)) {
        components = 3;
      }
      break;
    default:
      return std::nullopt;
  }
  std::size_t at = 4;
  for (std::size_t i = 0; i < components; ++i) {
    if (i > 0) {
      if (at == path.size()) {
        return std::nullopt;  // cut short: \\?\UNC\server
      }
      ++at;  // the separator
    }
    const std::size_t end = component_end(path, at);
    if (end == at) {
      return std::nullopt;
    }
    at = end;
  }
  return at;
}

template <typename Char>
std::optional<WindowsSplit<Char>> split(std::basic_string_view<Char> path) {
  const auto root = root_end(path);
  if (!root) {
    return std::nullopt;
  }
  std::size_t end = path.size();
  while (end > *root && path[end - 1] == Char('\\')) {
    --end;
  }
  if (end == *root) {
    return std::nullopt;  // the root itself
  }
  // path[*root] is a separator, so the search stops there at the latest.
  std::size_t slash = end - 1;
  while (path[slash] != Char('\\')) {
    --slash;
  }
  WindowsSplit<Char> result;
  result.parent = std::basic_string<Char>(path.substr(0, slash));
  if (slash == *root) {
    result.parent += Char('\\');  // the root's directory, not the volume or share
  }
  result.name = std::basic_string<Char>(path.substr(slash + 1, end - slash - 1));
  return result;
}

template <typename Char>
std::basic_string<Char> display(std::basic_string_view<Char> path) {
  switch (classify(path)) {
    case WindowsPathForm::VerbatimUnc:
      return widen_ascii<Char>("\\\\") + std::basic_string<Char>(path.substr(8));
    case WindowsPathForm::Verbatim:
      // What follows the prefix must be a full drive path such as C:\a. Other names, such as a
      // volume name, would read as relative without the prefix, so they keep it.
      if (classify(path.substr(4)) == WindowsPathForm::DriveAbsolute) {
        return std::basic_string<Char>(path.substr(4));
      }
      [[fallthrough]];
    default:
      return std::basic_string<Char>(path);
  }
}

}  // namespace

WindowsPathForm classify_windows_path(std::string_view path) {
  return classify(path);
}

WindowsPathForm classify_windows_path(std::wstring_view path) {
  return classify(path);
}

// Root-relative and drive-relative forms are left out because they depend on the current drive or
// directory. Device paths do not count as absolute here either.
bool is_absolute_windows_form(WindowsPathForm form) {
  return form == WindowsPathForm::DriveAbsolute || form == WindowsPathForm::Unc ||
         form == WindowsPathForm::Verbatim || form == WindowsPathForm::VerbatimUnc;
}

std::optional<std::string> windows_verbatim_path(std::string_view path) {
  return verbatim(path);
}

std::optional<std::wstring> windows_verbatim_path(std::wstring_view path) {
  return verbatim(path);
}

std::optional<WindowsSplit<char>> split_windows_path(std::string_view path) {
  return split(path);
}

std::optional<WindowsSplit<wchar_t>> split_windows_path(std::wstring_view path) {
  return split(path);
}

std::string windows_display_path(std::string_view path) {
  return display(path);
}

std::wstring windows_display_path(std::wstring_view path) {
  return display(path);
}

}  // namespace zem::platform
