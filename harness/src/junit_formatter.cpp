/*
 * Collects each finished test during a run and builds the whole XML report at the end, because the
 * suite's opening tag carries totals known only then. The XML declaration goes out at the start of
 * the run and everything else in a single write from run_finish. Names and messages pass through
 * attribute(), captured output through cdata().
 */
#include "junit_formatter.hpp"

#include <charconv>

#include "console.hpp"
#include "console_text.hpp"

namespace harness::detail {
namespace {

// Text made safe for a double-quoted XML attribute.
std::string attribute(std::string_view text) {
  // Line breaks and tabs become character references because an XML parser turns the raw
  // characters in an attribute into spaces. The unsigned cast below keeps UTF-8 bytes, which are
  // negative where char is signed.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      default:
        // Other control characters are not allowed in XML 1.0 at all.
        if (static_cast<unsigned char>(c) >= 0x20)
          out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, since a replacement may contain the pattern, as
  // the one for "]]>" does. `from` must not be empty: it would match at every position.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Captured output as CDATA sections, with line feeds between them as
// character references, the way libtest keeps the document on one line.
std::string cdata(std::string text) {
  // The order matters: "]]>" in the output is split before later steps add section ends of their
  // own. The last step drops empty sections left by blank lines, so "a\n\nb" ends up as two
  // sections with two line feed references between them.
  replace_all(text, "]]>", "]]]]><![CDATA[>");
  replace_all(text, "<?", "<]]><![CDATA[?");
  replace_all(text, "\n", "]]>&#xA;<![CDATA[");
  replace_all(text, "<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

// Jenkins groups test cases by class: the module path of a unit test.
std::pair<std::string, std::string> class_and_name(const TestDesc& desc) {
  const std::string name(desc.name);
  switch (desc.kind) {
    case TestKind::Unit: {
      const std::size_t split = name.rfind("::");
      // "net::tcp::connects" gives class "net::tcp" and name "connects"; a name without "::" gets
      // the class "crate".
      if (split == std::string::npos)
        return {"crate", name};
      return {name.substr(0, split), name.substr(split + 2)};
    }
    case TestKind::Integration:
      return {"integration", name};
    case TestKind::Unknown:
      break;
  }
  return {"unknown", name};
}

std::string seconds_text(std::chrono::duration<double> duration) {
  char buffer[64];
  // Gives the shortest digits that read back as the same value, with a point in every locale: 1500
  // ms becomes "1.5". to_chars writes no terminating null, hence the explicit end.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, duration.count(), std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

void JunitFormatter::run_start(std::size_t /*test_count*/) {
  write_stdout(R"(<?xml version="1.0" encoding="UTF-8"?>)");
}

void JunitFormatter::test_result(const CompletedTest& test, const RunState& /*state*/) {
  // Kept as a copy in order of completion, which is also the order of the testcase elements.
  results_.push_back(test);
}

bool JunitFormatter::run_finish(const RunState& state) {
  std::string xml = "<testsuites>";
  const std::string name = attribute(suite_name_);
  xml += R"(<testsuite name=")" + name + R"(" package=")" + name +
         R"(" id="0" errors="0" failures=")" + std::to_string(state.failed) + R"(" tests=")" +
         std::to_string(state.total) + R"(" skipped=")" + std::to_string(state.ignored) + R"(" >)";
  for (const CompletedTest& test : results_) {
    const auto [class_name, test_name] = class_and_name(test.desc);
    xml += R"(<testcase classname=")" + attribute(class_name) + R"(" name=")" +
           attribute(test_name) + R"(" time=")" + seconds_text(test.exec_time) + "\"";
    const bool failed =
        test.result.kind == ResultKind::Failed || test.result.kind == ResultKind::FailedWithNote;
    if (failed) {
      xml += R"(><failure message=")" + attribute(test.result.message) + R"(" type="assert"/>)";
    } else if (test.result.kind == ResultKind::Ignored) {
      xml += "><skipped";
      if (test.desc.ignore_message) {
        xml += R"( message=")" + attribute(*test.desc.ignore_message) + "\"";
      }
      xml += "/>";
    } else if (state.show_output && !test.captured.empty()) {
      // Leaves the element open for the output of a passing test.
      xml += ">";
    } else {
      xml += "/>";
      // A passing test with nothing to show is already closed by "/>", so it must skip the closing
      // tag below.
      continue;
    }
    if (!test.captured.empty() && (failed || state.show_output)) {
      xml += "<system-out>" + cdata(test.captured) + "</system-out>";
    }
    xml += "</testcase>";
  }
  xml += "<system-out/><system-err/></testsuite></testsuites>\n";
  write_stdout(xml);
  return state.failed == 0;
}

// Listing has no XML shape; it reads as the pretty listing.
void JunitFormatter::test_discovered(const TestDesc& desc) {
  write_stdout(discovered_text(desc));
}

void JunitFormatter::discovery_finish(const DiscoveryCounts& counts) {
  write_stdout(discovery_counts_text(counts));
}

}  // namespace harness::detail
