/*
 * Decodes UTF-8 by hand and builds replacement, validation, trimming and lower-casing on that one
 * decoder. `decode_at` yields one step at a time, and the forward loops advance by its length,
 * which is at least one byte even for bad input, so they end. Lower-casing first decodes the whole
 * text, since a capital sigma depends on the letters on both sides, then maps and encodes each
 * code point. No state is kept between calls.
 */
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "unicode_lowercase_table.hpp"

namespace suite {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t SMALL_FINAL_SIGMA = 0x03C2;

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

// Expects a Unicode scalar value. U+03C2 takes the two-byte branch: 0xC0 | 0x0F and 0x80 | 0x02
// give CF 82.
void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [](char32_t value) {
    return static_cast<char>(static_cast<std::uint8_t>(value));
  };
  if (code_point < 0x80) {
    out += byte(code_point);
  } else if (code_point < 0x800) {
    out += byte(0xC0 | (code_point >> 6));
    out += byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += byte(0xE0 | (code_point >> 12));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  } else {
    out += byte(0xF0 | (code_point >> 18));
    out += byte(0x80 | ((code_point >> 12) & 0x3F));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  }
}

std::vector<char32_t> decode_lossy(std::string_view bytes) {
  std::vector<char32_t> code_points;
  code_points.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const DecodeStep step = decode_at(bytes, pos);
    code_points.push_back(step.valid ? step.code_point : REPLACEMENT_CHARACTER);
    pos += step.length;
  }
  return code_points;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs `ranges` sorted and without overlap: the range before the first one that starts after `c`
// is then the only one that can hold it.
bool in_ranges(std::span<const unicode::CodePointRange> ranges, char32_t c) {
  const auto it = std::upper_bound(
      ranges.begin(), ranges.end(), c,
      [](char32_t value, const unicode::CodePointRange& range) { return value < range.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

// The single code point `c` lowers to, when its mapping is one code point.
char32_t lower_single(char32_t c) {
  const auto runs = unicode::LOWERCASE_RUNS;
  const auto it = std::upper_bound(
      runs.begin(), runs.end(), c,
      [](char32_t value, const unicode::LowercaseRun& run) { return value < run.first; });
  if (it == runs.begin()) {
    return c;
  }
  const unicode::LowercaseRun& run = *std::prev(it);
  // A stride above one skips code points inside the run: with first 0x100 and stride 2, 0x101
  // leaves remainder 1 and stays as it is.
  if (c > run.last || (c - run.first) % run.stride != 0) {
    return c;
  }
  // Signed arithmetic, because a lower-case form can lie below its capital: U+2126 goes to U+03C9,
  // a delta of -7517.
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

const unicode::MultiLowercase* lower_multi(char32_t c) {
  for (const unicode::MultiLowercase& entry : unicode::MULTI_LOWERCASE) {
    if (entry.code_point == c) {
      return &entry;
    }
  }
  return nullptr;
}

// Final_Sigma: a capital sigma preceded by a cased letter and not followed by
// one, case-ignorable characters skipped on both sides, lowers to final sigma.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t index) {
  const auto cased = [](char32_t c) { return in_ranges(unicode::CASED, c); };
  const auto ignorable = [](char32_t c) { return in_ranges(unicode::CASE_IGNORABLE, c); };
  // With A, apostrophe, sigma, apostrophe, B, `before` drops from 2 to 1 and finds A, `after`
  // rises from 3 to 4 and finds B, so the sigma is not final.
  std::size_t before = index;
  while (before > 0 && ignorable(text[before - 1])) {
    --before;
  }
  if (before == 0 || !cased(text[before - 1])) {
    return false;
  }
  std::size_t after = index + 1;
  while (after < text.size() && ignorable(text[after])) {
    ++after;
  }
  return after == text.size() || !cased(text[after]);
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
      append_utf8(text, REPLACEMENT_CHARACTER);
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

std::string to_lower_unicode(std::string_view text) {
  const std::vector<char32_t> code_points = decode_lossy(text);
  std::string lowered;
  lowered.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c < 0x80) {
      lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else if (c == CAPITAL_SIGMA) {
      append_utf8(lowered, is_final_sigma(code_points, i) ? SMALL_FINAL_SIGMA : SMALL_SIGMA);
    } else if (const unicode::MultiLowercase* multi = lower_multi(c)) {
      for (const char32_t part : multi->lowered) {
        // A zero slot is skipped as padding; U+0130 gives i and U+0307.
        if (part != 0) {
          append_utf8(lowered, part);
        }
      }
    } else {
      append_utf8(lowered, lower_single(c));
    }
  }
  return lowered;
}

}  // namespace suite
