// The release headings of a changelog, read strictly in the one form this
// project writes them, "## [X.Y.Z] - YYYY-MM-DD". Kept apart from zem's own
// reader, which accepts many forms, so that each checks the other.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace packaging {

struct Release {
  std::array<unsigned long, 3> version;  // major, minor, patch: compares as versions do
  std::string version_text;              // "1.10.10"
  std::string date;                      // "2026-12-16"
};

struct ReleaseHeadings {
  std::vector<Release> releases;  // in the order of the file
  // One line each: a level-two heading that is no release heading (other
  // than "## [Unreleased]"), a release out of order, or a bad date.
  std::vector<std::string> problems;
};

ReleaseHeadings read_release_headings(std::string_view changelog);

}  // namespace packaging
