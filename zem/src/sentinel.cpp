#include "zem/sentinel.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"
#include "zem/staged_file.hpp"

namespace zem {

namespace {

SentinelReading malformed(std::string problem) {
  SentinelReading reading;
  reading.kind = SentinelReading::Kind::Malformed;
  reading.problem = std::move(problem);
  return reading;
}

}  // namespace

SentinelReading parse_sentinel(std::string_view bytes, bool truncated) {
  if (truncated || bytes.size() > kSentinelReadLimit) {
    return malformed("is larger than " + std::to_string(kSentinelReadLimit) + " bytes");
  }
  // Parsing without exceptions; invalid UTF-8 inside strings is a parse error too.
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded()) {
    return malformed("is not JSON");
  }
  if (!document.is_object()) {
    return malformed("is not a JSON object");
  }
  const auto member = document.find("version");
  if (member == document.end() || !member->is_string()) {
    return malformed("has no \"version\" text");
  }
  const std::string& text = member->get_ref<const std::string&>();
  if (!within_version_length_limit(text)) {
    return malformed("records a version longer than " + std::to_string(kVersionLengthLimit) +
                     " bytes");
  }
  auto version = parse_semver(text);
  if (!version) {
    return malformed("records a version that is not SemVer");
  }
  SentinelReading reading;
  reading.kind = SentinelReading::Kind::Valid;
  reading.version = std::move(version);
  return reading;
}

SentinelReading read_sentinel(const std::filesystem::path& home) {
  const std::filesystem::path path = home / kSentinelFileName;
  const std::string what = platform::path_for_message(path);
  const platform::OpenedFile opened =
      platform::open_regular_file(path, platform::LinkPolicy::Refuse);
  switch (opened.status) {
    case platform::OpenStatus::Missing:
      return {};
    case platform::OpenStatus::Link:
      throw Error(what + " is a symbolic link; zem does not follow links inside the home");
    case platform::OpenStatus::NotRegular:
      throw Error(what + " is not a regular file");
    case platform::OpenStatus::Opened:
      break;
  }
  const BoundedRead content =
      read_up_to(opened.file, kSentinelReadLimit, what, Source::RegularFile);
  return parse_sentinel(content.bytes, content.truncated);
}

std::string sentinel_bytes(std::string_view version_text) {
  // SemVer text holds only [0-9A-Za-z.+-], so it needs no JSON escaping.
  std::string bytes = "{\"version\":\"";
  bytes += version_text;
  bytes += "\"}";
  return bytes;
}

void write_sentinel(const std::filesystem::path& home, const SemVer& version,
                    const VersionLock& /*held*/) {
  // The directory is not flushed: a lost rename brings back the old sentinel,
  // which a first install or a rewind simply repeats on the next run.
  StagedFile::write(home, sentinel_bytes(version.to_string())).rename_to(kSentinelFileName);
}

}  // namespace zem
