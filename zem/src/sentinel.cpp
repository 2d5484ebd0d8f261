/*
 * Reads and writes the small JSON file in the home that records a version. Both read_sentinel()
 * overloads fetch the bytes with a size limit and pass them through sentinel_in() to
 * parse_sentinel(). Bad content comes back as a Malformed reading with a problem text, while a
 * link or another non-regular file throws. write_sentinel() replaces the file with the form that
 * sentinel_bytes() builds.
 */
#include "zem/sentinel.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "zem/error.hpp"
#include "zem/home_files.hpp"
#include "zem/platform/process.hpp"

namespace zem {

namespace {

// `problem` is a phrase without a subject, such as "is not JSON", so the file's name has to be put
// in front of it.
SentinelReading malformed(std::string problem) {
  SentinelReading reading;
  reading.kind = SentinelReading::Kind::Malformed;
  reading.problem = std::move(problem);
  return reading;
}

}  // namespace

SentinelReading parse_sentinel(std::string_view bytes, bool truncated) {
  // Tested before parsing, because JSON cut at the limit would otherwise be reported as not being
  // JSON. The size test covers bytes passed in without the flag.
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
  // Other members are ignored; a version given as a number counts as missing.
  if (member == document.end() || !member->is_string()) {
    return malformed("has no \"version\" text");
  }
  // Refers into `document`, which stays alive until the function returns.
  const std::string& text = member->get_ref<const std::string&>();
  OutsideVersion taken = take_version(text);
  if (taken.refusal == OutsideVersion::Refusal::TooLong) {
    return malformed("records a version longer than " + std::to_string(kVersionLengthLimit) +
                     " bytes");
  }
  if (taken.refusal == OutsideVersion::Refusal::NotSemVer) {
    return malformed("records a version that is not SemVer");
  }
  SentinelReading reading;
  reading.kind = SentinelReading::Kind::Valid;
  reading.version = std::move(taken.version);
  return reading;
}

namespace {

SentinelReading sentinel_in(const SmallFile& content, const std::filesystem::path& home) {
  // A lambda, so the path is only formatted when an error is thrown.
  const auto what = [&] { return platform::path_for_message(home / kSentinelFileName); };
  switch (content.kind) {
    case platform::Found::Missing:
      // A missing file is no error: the caller gets a default reading.
      return {};
    case platform::Found::Link:
      throw Error(what() + " is a symbolic link; zem does not follow links inside the home");
    case platform::Found::Other:
      throw Error(what() + " is not a regular file");
    case platform::Found::Opened:
      break;
  }
  return parse_sentinel(content.bytes, content.truncated);
}

}  // namespace

SentinelReading read_sentinel(const platform::Directory& home) {
  return sentinel_in(read_home_file(home, kSentinelFileName, kSentinelReadLimit), home.path());
}

SentinelReading read_sentinel(const std::filesystem::path& home) {
  return sentinel_in(read_home_file(home, kSentinelFileName, kSentinelReadLimit), home);
}

std::string sentinel_bytes(std::string_view version_text) {
  // SemVer text holds only [0-9A-Za-z.+-], so it needs no JSON escaping.
  std::string bytes = "{\"version\":\"";
  bytes += version_text;
  bytes += "\"}";
  return bytes;
}

// The lock parameter is not used in the body; it makes each caller present a VersionLock.
void write_sentinel(const platform::Directory& home, const SemVer& version,
                    const VersionLock& /*held*/) {
  // The directory is not flushed: a lost rename brings back the old sentinel,
  // which a first install or a rewind simply repeats on the next run.
  replace_home_file(home, kSentinelFileName, sentinel_bytes(version.to_string()));
}

}  // namespace zem
