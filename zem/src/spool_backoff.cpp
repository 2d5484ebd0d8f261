/*
 * Keeps one note in the home that names a delivery and the second until which to try briefly.
 * Starting replaces the note, asking reads it back against the clock, and ending removes it.
 * Starting and ending take the version lock as a parameter, while asking takes none. An exception
 * leaves no caller to handle it: a note that cannot be read means no back-off.
 */
#include "zem/spool_backoff.hpp"

#include <charconv>
#include <string>

#include "zem/error.hpp"
#include "zem/home_files.hpp"

namespace zem {

namespace {

// "<generation> <perch> <seconds since the epoch until which to try briefly>"
constexpr std::size_t kBackoffReadLimit = 512;

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The closing space makes the prefix test exact: a note for perch "ab1" does not match a record of
// perch "ab".
std::string backoff_subject(const DeliveryRecord& record) {
  return record.generation + " " + record.perch + " ";
}

}  // namespace

bool spool_backoff_active(const platform::Directory& home, const DeliveryRecord& record) {
  try {
    const SmallFile content = read_home_file(home, kSpoolBackoffFileName, kBackoffReadLimit);
    const std::string subject = backoff_subject(record);
    if (content.kind != SmallFile::Kind::Content || content.truncated ||
        !content.bytes.starts_with(subject)) {
      return false;
    }
    const std::string_view until_text = std::string_view(content.bytes).substr(subject.size());
    long long until = 0;
    const auto [end, error] =
        std::from_chars(until_text.data(), until_text.data() + until_text.size(), until);
    // The number must run to the last byte, so "1060x" or a trailing newline counts as no
    // back-off.
    if (error != std::errc() || end != until_text.data() + until_text.size()) {
      return false;
    }
    const long long now = now_seconds();
    // A clock set back by more than the window does not extend it.
    const long long window = std::chrono::seconds(kSpoolBackoffWindow).count();
    // With a window of 60 s, a note made at 1000 holds until 1060 and is over at 1060 itself. Set
    // the clock back to 900 and 160 s remain, more than the window, so it no longer counts.
    return now < until && until - now <= window;
  } catch (const std::exception&) {
    return false;
  }
}

void start_spool_backoff(const platform::Directory& home, const DeliveryRecord& record,
                         const VersionLock& /*held*/, Diagnostics& diagnostics) noexcept {
  try {
    const long long until = now_seconds() + std::chrono::seconds(kSpoolBackoffWindow).count();
    replace_home_file(home, kSpoolBackoffFileName, backoff_subject(record) + std::to_string(until),
                      Flush::None);
  } catch (const std::exception& error) {
    diagnostics.report(std::string("cannot record the spool's back-off: ") + error.what());
  }
}

void end_spool_backoff(const platform::Directory& home, const VersionLock& /*held*/) noexcept {
  try {
    remove_home_file(home, kSpoolBackoffFileName);
  } catch (const std::exception&) {
    // Advisory: a leftover only names a delivery that is no longer staged.
  }
}

}  // namespace zem
