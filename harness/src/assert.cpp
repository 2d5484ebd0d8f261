// Failures raised by checks, and the debug form of values in their reports.
#include "harness/assert.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace harness {

SourcePos SourcePos::from(const SourceLocation& loc) {
  return SourcePos{loc.file_name(), loc.line(), loc.column()};
}

Failure::Failure(std::string message, SourcePos where)
    : message_(std::move(message)), where_(std::move(where)) {}

void fail(std::string message, SourceLocation where) {
  // SourcePos copies the file name into its own string, so the failure does not depend on the
  // location object after unwinding.
  throw Failure(std::move(message), SourcePos::from(where));
}

namespace {

void append_unicode_escape(std::string& out, std::uint32_t code_point) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "\\u{%x}", code_point);
  out += digits;
}

// Code points a reader cannot see: shown escaped so that two texts that
// print alike still differ in the report.
bool is_invisible(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
         cp == 0x2028 || cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff;
}

// Decodes one UTF-8 sequence at `text[i]`; returns its length, or 0 when the
// bytes there are not valid UTF-8.
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // Smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
  // below 0x80, and is rejected.
  std::uint32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if ((lead & 0xe0) == 0xc0) {
    length = 2, cp = lead & 0x1fu, min = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, cp = lead & 0x0fu, min = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which would otherwise read past the end when the text stops in the
  // middle of a sequence.
  if (i + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20ac.
    cp = (cp << 6) | (byte(i + k) & 0x3fu);
  }
  // Well-formed bits can still be invalid: overlong forms, values past the Unicode limit and
  // UTF-16 surrogates.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return length;
}

}  // namespace

std::string debug_repr(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = decode_utf8(text, i, cp);
    if (length == 0) {
      // Not UTF-8: show the byte itself rather than guess a character.
      char digits[8];
      std::snprintf(digits, sizeof digits, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += digits;
      // Skip only this byte, so a valid character right after a stray lead byte is still decoded
      // and shown.
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (is_invisible(cp)) {
          append_unicode_escape(out, cp);
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string debug_repr(bool value) {
  return value ? "true" : "false";
}

std::string debug_repr(char value) {
  // Both quotes are handled before the string form is used, because it escapes the double quote
  // and leaves the single one bare, the reverse of what single-quoted output needs.
  if (value == '\'')
    return "'\\''";
  if (value == '"')
    return "'\"'";
  std::string inner = debug_repr(std::string_view(&value, 1));
  // Swaps the surrounding double quotes for single ones. A lone byte from 0x80 up is not valid
  // UTF-8, so 0xe9 shows as '\xe9'.
  return "'" + inner.substr(1, inner.size() - 2) + "'";
}

std::string debug_repr(std::int64_t value) {
  return std::to_string(value);
}
std::string debug_repr(std::uint64_t value) {
  return std::to_string(value);
}

std::string debug_repr(double value) {
  // NaN and infinities leave early; their text has neither a point nor an e, so the suffix step
  // below would turn inf into inf.0.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // unequal finite values never print alike. It adds no terminator, hence the length from
  // result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Floating-point values always show they are not integers: 1 prints as 1.0.
  if (text.find_first_of(".e") == std::string::npos)
    text += ".0";
  return text;
}

namespace detail {

void fail_comparison(std::string_view op, const std::string& left, const std::string& right,
                     const std::string* message, const SourceLocation& where) {
  std::string text = "assertion `left ";
  text += op;
  text += " right` failed";
  // A null message leaves the first line bare, while an empty one still adds the colon and space.
  if (message != nullptr) {
    text += ": ";
    text += *message;
  }
  text += "\n  left: " + left + "\n right: " + right;
  throw Failure(std::move(text), SourcePos::from(where));
}

}  // namespace detail
}  // namespace harness
