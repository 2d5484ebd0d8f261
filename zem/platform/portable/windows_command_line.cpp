/*
 * Splits a Windows command line into its arguments, with one template serving narrow and wide
 * text. The program name comes first and has simpler rules: a backslash in it is an ordinary
 * character, and a quote matters only at its start. A loop then skips blanks and builds one
 * argument at a time, with quotes turning the splitting at blanks off and on. The result holds at
 * least the program name, which is empty for an empty line.
 */
#include "zem/platform/windows_command_line.hpp"

namespace zem::platform {

namespace {

template <typename Char>
bool is_blank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <typename Char>
std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> line) {
  std::vector<std::basic_string<Char>> arguments;
  std::size_t at = 0;
  // The program name.
  std::basic_string<Char> program;
  if (at < line.size() && line[at] == Char('"')) {
    ++at;
    while (at < line.size() && line[at] != Char('"')) {
      program += line[at++];
    }
    if (at < line.size()) {
      ++at;  // the closing quote
    }
  } else {
    while (at < line.size() && !is_blank(line[at])) {
      program += line[at++];
    }
  }
  arguments.push_back(std::move(program));
  while (true) {
    while (at < line.size() && is_blank(line[at])) {
      ++at;
    }
    if (at >= line.size()) {
      return arguments;
    }
    std::basic_string<Char> argument;
    bool quoted = false;
    while (at < line.size() && (quoted || !is_blank(line[at]))) {
      if (line[at] == Char('\\')) {
        std::size_t backslashes = 0;
        while (at < line.size() && line[at] == Char('\\')) {
          ++backslashes;
          ++at;
        }
        // Backslashes are special only before a quote: each pair gives one, and an odd one makes
        // the quote literal. Three before a quote give one backslash and a literal quote; two give
        // one backslash and leave the quote to switch quoting on the next round.
        if (at < line.size() && line[at] == Char('"')) {
          argument.append(backslashes / 2, Char('\\'));
          if (backslashes % 2 == 1) {
            argument += Char('"');
            ++at;
          }
        } else {
          argument.append(backslashes, Char('\\'));
        }
        continue;
      }
      if (line[at] == Char('"')) {
        // Inside quotes a doubled quote is one literal quote and quoting goes on, so "a""b" gives
        // a"b.
        if (quoted && at + 1 < line.size() && line[at + 1] == Char('"')) {
          argument += Char('"');
          at += 2;
          continue;
        }
        quoted = !quoted;
        ++at;
        continue;
      }
      argument += line[at++];
    }
    // Reached for "" as well, so an empty quoted argument is kept.
    arguments.push_back(std::move(argument));
  }
}

}  // namespace

std::vector<std::wstring> split_windows_command_line(std::wstring_view line) {
  return split(line);
}

std::vector<std::string> split_windows_command_line(std::string_view line) {
  return split(line);
}

}  // namespace zem::platform
