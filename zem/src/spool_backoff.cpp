#include "zem/spool_backoff.hpp"

#include <charconv>
#include <string>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"
#include "zem/staged_file.hpp"

namespace zem {

namespace {

// "<generation> <perch> <seconds since the epoch until which to try briefly>"
constexpr std::size_t kBackoffReadLimit = 512;

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string backoff_subject(const DeliveryRecord& record) {
  return record.generation + " " + record.perch + " ";
}

}  // namespace

bool spool_backoff_active(const std::filesystem::path& home, const DeliveryRecord& record) {
  try {
    const std::filesystem::path path = home / kSpoolBackoffFileName;
    const platform::OpenedFile opened =
        platform::open_regular_file(path, platform::LinkPolicy::Refuse);
    if (opened.status != platform::OpenStatus::Opened) {
      return false;
    }
    const BoundedRead content = read_up_to(opened.file, kBackoffReadLimit,
                                           platform::path_to_utf8(path), Source::RegularFile);
    const std::string subject = backoff_subject(record);
    if (content.truncated || !content.bytes.starts_with(subject)) {
      return false;
    }
    const std::string_view until_text = std::string_view(content.bytes).substr(subject.size());
    long long until = 0;
    const auto [end, error] =
        std::from_chars(until_text.data(), until_text.data() + until_text.size(), until);
    if (error != std::errc() || end != until_text.data() + until_text.size()) {
      return false;
    }
    const long long now = now_seconds();
    // A clock set back by more than the window does not extend it.
    const long long window = std::chrono::seconds(kSpoolBackoffWindow).count();
    return now < until && until - now <= window;
  } catch (const std::exception&) {
    return false;
  }
}

void start_spool_backoff(const std::filesystem::path& home, const DeliveryRecord& record,
                         const VersionLock& /*held*/, Diagnostics& diagnostics) noexcept {
  try {
    const long long until = now_seconds() + std::chrono::seconds(kSpoolBackoffWindow).count();
    StagedFile::write(home, backoff_subject(record) + std::to_string(until),
                      StagedFile::Flush::None)
        .rename_to(kSpoolBackoffFileName);
  } catch (const std::exception& error) {
    diagnostics.report(std::string("cannot record the spool's back-off: ") + error.what());
  }
}

void end_spool_backoff(const std::filesystem::path& home, const VersionLock& /*held*/) noexcept {
  try {
    platform::remove_file(home / kSpoolBackoffFileName);
  } catch (const std::exception&) {
    // Advisory: a leftover only names a delivery that is no longer staged.
  }
}

}  // namespace zem
