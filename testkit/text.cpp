#include "text.hpp"

#include <cstddef>
#include <cstdint>

namespace suite {

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// One step of UTF-8 decoding. An invalid step covers the maximal subpart of an
// ill-formed sequence (at least one byte), so that lossy decoding yields one
// U+FFFD per maximal subpart, as the Unicode standard recommends.
struct DecodeStep {
  // Zero in an invalid step, but also for a valid NUL byte, so `valid` has to be checked and not
  // this value.
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// `pos` must lie inside `bytes`, because the lead byte is read before any comparison with the
// size.
DecodeStep decode_at(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<std::uint8_t>(bytes[pos]);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t continuation_count = 0;
  char32_t code_point = 0;
  // The second byte's range is narrower for some leads: it excludes overlong
  // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    code_point = lead & 0x07u;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5 to FF end
    // up here.
    return {0, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < continuation_count; ++i) {
    if (pos + length >= bytes.size()) {
      return {0, length, false};
    }
    const auto byte = static_cast<std::uint8_t>(bytes[pos + length]);
    // The refused byte is not counted, so the next step reads it as a lead. In E0 80 80 the first
    // 80 is below A0, the step covers E0 alone, and the three bytes give three invalid steps.
    if (byte < low || byte > high) {
      return {0, length, false};
    }
    low = 0x80;
    high = 0xBF;
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3Fu);
    ++length;
  }
  return {code_point, length, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodeStep step = decode_at(bytes, pos);
    if (step.valid) {
      text.append(bytes.substr(pos, step.length));
    } else {
      text.append(REPLACEMENT_CHARACTER);
    }
    pos += step.length;
  }
  return text;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodeStep step = decode_at(text, pos);
    if (!step.valid) {
      return false;
    }
    pos += step.length;
  }
  return true;
}

// The result is a view into the caller's bytes and lasts no longer than they do. An invalid
// sequence stops the trimming at either end.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodeStep step = decode_at(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) {
      break;
    }
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<std::uint8_t>(text[start]) & 0xC0u) == 0x80u) {
      --start;
    }
    const DecodeStep step = decode_at(text, start);
    // The step must end exactly at `end`. For `a`, space, 80 the walk back stops at the space,
    // whose step is one byte long, so the stray 80 is kept with everything before it.
    if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lowered;
}

}  // namespace suite
