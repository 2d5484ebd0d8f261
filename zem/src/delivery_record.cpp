/*
 * Keeps a pending delivery as a small JSON file in the home directory and turns it into the
 * sentinel once it is done. A new record gets its random generation here, is staged as JSON text,
 * and on a later run is read back through checks that accept it whole or not at all. Putting it in
 * force just moves the staged file to the sentinel's name, which is why the JSON has to serve as
 * both. The functions that change the home take a VersionLock they never read, so that a caller
 * must have one to call them.
 */
#include "zem/delivery_record.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "zem/error.hpp"
#include "zem/home_files.hpp"
#include "zem/perch.hpp"
#include "zem/random_token.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"

namespace zem {

namespace {

constexpr std::size_t kGenerationBytes = 16;

// Accepts exactly 32 characters, two for each of the 16 bytes, and lower-case hex only. bytes()
// writes the generation into the JSON unescaped and relies on this alphabet.
bool is_generation(const std::string& text) {
  return text.size() == kGenerationBytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// An absent member and one that is not a string both give nothing; a caller that must tell them
// apart has to ask the document itself, as is done for "session".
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

// From 1.2.0 to 1.3.0 the key is "1.2.0->1.3.0#" and the generation. The perch is not part of it,
// so a moved delivery keeps its key.
std::string DeliveryRecord::delivery_key() const {
  return from.to_string() + "->" + to.to_string() + "#" + generation;
}

std::string DeliveryRecord::bytes() const {
  // Versions, generations and perch names need no JSON escaping; a session
  // id is any text, escaped by the JSON library. "version" comes first, as
  // in every sentinel.
  std::string text = "{\"version\":\"" + to.to_string();
  text += "\",\"from\":\"" + from.to_string() + "\",\"generation\":\"" + generation +
          "\",\"perch\":\"" + perch + "\"";
  if (session) {
    // With `replace`, a session id that is not valid UTF-8 gets replacement characters; the
    // default handler would throw here.
    text += ",\"session\":" +
            nlohmann::json(*session).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (refused > 0) {
    text += ",\"refused\":" + std::to_string(refused);
  }
  if (zem_table) {
    text += ",\"zem_table\":true";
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

// Versions and generation stay, so the key does too; what was learned about the old perch is
// reset.
void move_delivery(DeliveryRecord& record, const std::string& perch,
                   const std::optional<std::string>& session) {
  record.perch = perch;
  record.refused = 0;
  record.zem_table = false;
  // An overlong session id is left out, not cut: the reader rejects a record whose session exceeds
  // the limit.
  record.session = session && session->size() <= kRecordedSessionLimit ? session : std::nullopt;
}

namespace {

// A missing file gives neither record nor problem, so callers can tell "nothing staged" from
// "unusable".
StagedDeliveryReading staged_delivery_in(const SmallFile& content) {
  switch (content.kind) {
    case platform::Found::Missing:
      return {};
    case platform::Found::Link:
      return unusable("is a symbolic link, not a staged delivery");
    case platform::Found::Other:
      // Nothing zem staged; the next staging replaces it (or, for a
      // directory, fails and says so).
      return unusable("is not a regular file");
    case platform::Found::Opened:
      break;
  }
  if (content.truncated) {
    return unusable("is too large to be a staged delivery");
  }
  // The `false` turns off exceptions: malformed text gives a discarded value, tested next.
  const nlohmann::json document = nlohmann::json::parse(content.bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return unusable("is not a staged delivery's JSON");
  }
  const auto to = text_member(document, "version");
  const auto from = text_member(document, "from");
  const auto generation = text_member(document, "generation");
  const auto perch = text_member(document, "perch");
  const auto session = text_member(document, "session");
  const auto refused = document.find("refused");
  // The range is checked in 64 bits before the value is narrowed to `unsigned` below; 4294967296
  // would otherwise pass as 0 where that type has 32 bits.
  const bool refused_ok =
      refused == document.end() ||
      (refused->is_number_unsigned() && refused->get<std::uint64_t>() <= kRefusalsBeforeMove);
  const auto zem_table = document.find("zem_table");
  const auto version = [](const std::optional<std::string>& text) {
    return text ? take_version(*text).version : std::nullopt;
  };
  std::optional<SemVer> to_version = version(to);
  std::optional<SemVer> from_version = version(from);
  if (!to_version || !from_version || !generation || !is_generation(*generation) || !perch ||
      !is_valid_perch_name(*perch) ||
      (document.contains("session") && (!session || session->size() > kRecordedSessionLimit)) ||
      !refused_ok || (zem_table != document.end() && !zem_table->is_boolean())) {
    return unusable("does not describe a delivery");
  }
  return {DeliveryRecord{std::move(*from_version), std::move(*to_version), *generation, *perch,
                         session, refused == document.end() ? 0U : refused->get<unsigned>(),
                         zem_table != document.end() && zem_table->get<bool>()},
          {}};
}

}  // namespace

StagedDeliveryReading read_staged_delivery(const platform::Directory& home) {
  return staged_delivery_in(read_home_file(home, kStagedDeliveryFileName, kSentinelReadLimit));
}

StagedDeliveryReading read_staged_delivery(const std::filesystem::path& home) {
  return staged_delivery_in(read_home_file(home, kStagedDeliveryFileName, kSentinelReadLimit));
}

void stage_delivery(const platform::Directory& home, const DeliveryRecord& record,
                    const VersionLock& /*held*/) {
  // The flush follows the replacement because callers enqueue the notice only after this returns,
  // counting on the record being on disk.
  replace_home_file(home, kStagedDeliveryFileName, record.bytes());
  flush_home(home);
}

void put_staged_delivery_in_force(const platform::Directory& home, const VersionLock& /*held*/) {
  move_home_file(home, kStagedDeliveryFileName, kSentinelFileName);
}

KeyLookup look_up_record_key(const std::filesystem::path& home, const DeliveryRecord& record,
                             SpoolDeadline give_up_at, Diagnostics& diagnostics,
                             std::filesystem::path* perch_directory) {
  const PerchPlace place = locate_perch(home, record.perch, diagnostics);
  switch (place.kind) {
    case PerchPlace::Kind::Missing:
      return {KeyPresence::Vanished, "its perch is gone"};
    case PerchPlace::Kind::Refused:
      return {KeyPresence::Unknown, "its perch is reached through a link zem does not follow here"};
    case PerchPlace::Kind::Found:
      break;
  }
  // Written only when the perch is found; on the returns above the caller's path keeps its old
  // value.
  if (perch_directory != nullptr) {
    *perch_directory = place.directory;
  }
  return look_up_delivery_key(place.directory / kSpoolFileName, record.delivery_key(), give_up_at,
                              record.zem_table);
}

void discard_staged_delivery(const platform::Directory& home, const VersionLock& /*held*/) {
  // A directory there is not a record; nothing to discard.
  if (remove_home_file(home, kStagedDeliveryFileName)) {
    flush_home(home);
  }
}

}  // namespace zem
