#include "zem/obstacle_report.hpp"

#include <exception>
#include <string>

#include "zem/home_files.hpp"

namespace zem {

namespace {

const char* marker_name(Obstacle obstacle) {
  return obstacle == Obstacle::HomeLock ? kLockReportedFileName : kSpoolReportedFileName;
}

}  // namespace

void report_obstacle(const platform::Directory& home, Obstacle obstacle, std::string_view message,
                     Diagnostics& diagnostics) noexcept {
  bool first = true;
  try {
    // Creating the marker is one step, so of several runs meeting the
    // obstacle at once exactly one reports it.
    first = create_home_marker(home, marker_name(obstacle));
  } catch (const std::exception&) {
    // A home where no marker can be left gets the line every time.
  }
  if (first) {
    diagnostics.report(std::string(message) + " (said once until it clears)");
  }
}

void report_obstacle(const std::filesystem::path& home, Obstacle obstacle, std::string_view message,
                     Diagnostics& diagnostics) noexcept {
  try {
    const platform::OpenedDirectory opened = platform::Directory::open(home);
    if (opened.directory) {
      report_obstacle(*opened.directory, obstacle, message, diagnostics);
      return;
    }
  } catch (const std::exception&) {
    // Said without a marker, below.
  }
  diagnostics.report(std::string(message));
}

void obstacle_passed(const platform::Directory& home, Obstacle obstacle) noexcept {
  try {
    remove_home_file(home, marker_name(obstacle));
  } catch (const std::exception&) {
    // A marker left behind only keeps one later line back.
  }
}

}  // namespace zem
