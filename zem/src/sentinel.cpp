#include "zem/sentinel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "zem/error.hpp"
#include "zem/file_io.hpp"

namespace zem {

namespace {

// A real sentinel is about twenty bytes; anything far larger is not one.
constexpr std::size_t kSentinelReadLimit = 64 * 1024;

constexpr const char* kTemporaryName = ".last-seen-version.json.tmp";

SentinelReading malformed(FileIdentity identity, std::string problem) {
  SentinelReading reading;
  reading.kind = SentinelReading::Kind::Malformed;
  reading.identity = identity;
  reading.problem = std::move(problem);
  return reading;
}

}  // namespace

SentinelReading read_sentinel(const std::filesystem::path& home) {
  const std::filesystem::path path = home / kSentinelFileName;
  const UniqueFd fd = open_regular_file(path, LinkPolicy::Refuse);
  if (!fd) {
    return {};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw_errno("examining " + path.string(), errno);
  }
  const FileIdentity identity{static_cast<std::uint64_t>(info.st_ino),
                              static_cast<std::int64_t>(info.st_ctim.tv_sec),
                              static_cast<std::int64_t>(info.st_ctim.tv_nsec)};

  const BoundedRead content = read_up_to(fd.get(), kSentinelReadLimit, path.string());
  if (content.truncated) {
    return malformed(identity, "is larger than " + std::to_string(kSentinelReadLimit) + " bytes");
  }
  // Parsing without exceptions; invalid UTF-8 inside strings is a parse error too.
  const nlohmann::json document = nlohmann::json::parse(content.bytes, nullptr, false);
  if (document.is_discarded()) {
    return malformed(identity, "is not JSON");
  }
  if (!document.is_object()) {
    return malformed(identity, "is not a JSON object");
  }
  const auto member = document.find("version");
  if (member == document.end() || !member->is_string()) {
    return malformed(identity, "has no \"version\" text");
  }
  auto version = parse_semver(member->get_ref<const std::string&>());
  if (!version) {
    return malformed(identity, "records a version that is not SemVer");
  }
  SentinelReading reading;
  reading.kind = SentinelReading::Kind::Valid;
  reading.version = std::move(version);
  reading.identity = identity;
  return reading;
}

std::string sentinel_bytes(std::string_view version_text) {
  // SemVer text holds only [0-9A-Za-z.+-], so it needs no JSON escaping.
  std::string bytes = "{\"version\":\"";
  bytes += version_text;
  bytes += "\"}";
  return bytes;
}

StagedSentinel StagedSentinel::stage(const std::filesystem::path& home, const SemVer& version,
                                     const VersionLock& /*held*/) {
  const std::filesystem::path temporary = home / kTemporaryName;
  StagedSentinel staged(home);
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    staged.home_.clear();  // nothing of ours to remove
    throw_errno("creating " + temporary.string(), errno);
  }
  write_all(fd.get(), sentinel_bytes(version.to_string()), temporary.string());
  // The data must be on disk before a rename can make it the sentinel.
  if (::fdatasync(fd.get()) != 0) {
    throw_errno("flushing " + temporary.string(), errno);
  }
  return staged;
}

StagedSentinel::StagedSentinel(StagedSentinel&& other) noexcept
    : home_(std::exchange(other.home_, {})) {}

StagedSentinel::~StagedSentinel() {
  if (!home_.empty()) {
    ::unlink((home_ / kTemporaryName).c_str());
  }
}

void StagedSentinel::commit() {
  const std::filesystem::path temporary = home_ / kTemporaryName;
  const std::filesystem::path target = home_ / kSentinelFileName;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    throw_errno("replacing " + target.string(), errno);  // the destructor removes the temporary
  }
  home_.clear();
  // The directory is not fsynced: should the rename be lost in a power cut, the
  // old sentinel comes back, and the spool's delivery record keeps the retried
  // notice from being enqueued twice.
}

void write_sentinel(const std::filesystem::path& home, const SemVer& version,
                    const VersionLock& held) {
  StagedSentinel::stage(home, version, held).commit();
}

}  // namespace zem
