#include "zem/delivery_record.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/perch.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"
#include "zem/random_token.hpp"
#include "zem/sentinel.hpp"
#include "zem/staged_file.hpp"

namespace zem {

namespace {

constexpr std::size_t kGenerationBytes = 16;

bool is_generation(const std::string& text) {
  return text.size() == kGenerationBytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> text_member(const nlohmann::json& document, const char* name) {
  const auto member = document.find(name);
  if (member == document.end() || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

StagedDeliveryReading unusable(std::string problem) {
  return {std::nullopt, std::string(kStagedDeliveryFileName) + " " + std::move(problem)};
}

}  // namespace

std::string DeliveryRecord::delivery_key() const {
  return from.to_string() + "->" + to.to_string() + "#" + generation;
}

std::string DeliveryRecord::bytes() const {
  // Versions, generations and perch names need no JSON escaping; a session
  // id is any text, escaped by the JSON library.
  std::string text = sentinel_bytes(to.to_string());
  text.pop_back();  // the closing brace
  text += ",\"from\":\"" + from.to_string() + "\",\"generation\":\"" + generation +
          "\",\"perch\":\"" + perch + "\"";
  if (session) {
    text += ",\"session\":" +
            nlohmann::json(*session).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text += "}";
  return text;
}

DeliveryRecord new_delivery(const SemVer& from, const SemVer& to, const std::string& perch,
                            const std::optional<std::string>& session) {
  DeliveryRecord record{from, to, random_hex(kGenerationBytes), {}, {}};
  move_delivery(record, perch, session);
  return record;
}

void move_delivery(DeliveryRecord& record, const std::string& perch,
                   const std::optional<std::string>& session) {
  record.perch = perch;
  record.session = session && session->size() <= kRecordedSessionLimit ? session : std::nullopt;
}

StagedDeliveryReading read_staged_delivery(const std::filesystem::path& home) {
  const std::filesystem::path path = home / kStagedDeliveryFileName;
  const platform::OpenedFile opened =
      platform::open_regular_file(path, platform::LinkPolicy::Refuse);
  switch (opened.status) {
    case platform::OpenStatus::Missing:
      return {};
    case platform::OpenStatus::Link:
      return unusable("is a symbolic link, not a staged delivery");
    case platform::OpenStatus::NotRegular:
      // Nothing zem staged; the next staging replaces it (or, for a
      // directory, fails and says so).
      return unusable("is not a regular file");
    case platform::OpenStatus::Opened:
      break;
  }
  const BoundedRead content = read_up_to(opened.file, kSentinelReadLimit,
                                         platform::path_to_utf8(path), Source::RegularFile);
  if (content.truncated) {
    return unusable("is too large to be a staged delivery");
  }
  const nlohmann::json document = nlohmann::json::parse(content.bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return unusable("is not a staged delivery's JSON");
  }
  const auto to = text_member(document, "version");
  const auto from = text_member(document, "from");
  const auto generation = text_member(document, "generation");
  const auto perch = text_member(document, "perch");
  const auto session = text_member(document, "session");
  const auto version = [](const std::optional<std::string>& text) {
    return text && within_version_length_limit(*text) ? parse_semver(*text) : std::nullopt;
  };
  std::optional<SemVer> to_version = version(to);
  std::optional<SemVer> from_version = version(from);
  if (!to_version || !from_version || !generation || !is_generation(*generation) || !perch ||
      !is_valid_perch_name(*perch) ||
      (document.contains("session") && (!session || session->size() > kRecordedSessionLimit))) {
    return unusable("does not describe a delivery");
  }
  return {DeliveryRecord{std::move(*from_version), std::move(*to_version), *generation, *perch,
                         session},
          {}};
}

void stage_delivery(const std::filesystem::path& home, const DeliveryRecord& record,
                    const VersionLock& /*held*/) {
  StagedFile::write(home, record.bytes()).rename_to(kStagedDeliveryFileName);
  platform::sync_directory(home);
}

void put_staged_delivery_in_force(const std::filesystem::path& home, const VersionLock& /*held*/) {
  const std::filesystem::path staged = home / kStagedDeliveryFileName;
  const std::filesystem::path sentinel = home / kSentinelFileName;
  platform::replace_file(staged, sentinel);
}

void discard_staged_delivery(const std::filesystem::path& home, const VersionLock& /*held*/) {
  const std::filesystem::path staged = home / kStagedDeliveryFileName;
  // A directory there is not a record; nothing to discard.
  if (platform::remove_file(staged) == platform::RemoveStatus::Removed) {
    platform::sync_directory(home);
  }
}

}  // namespace zem
