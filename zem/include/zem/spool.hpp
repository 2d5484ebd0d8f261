// Leaving a message in a perch's SQLite spool, at most once per delivery key.
#pragma once

#include <filesystem>
#include <string>

namespace zem {

inline constexpr const char* kSpoolFileName = "spool.db";

struct SpoolMessage {
  std::string from_id;
  std::string body;
  // Identifies one delivery: a second enqueue with the same key is a no-op.
  std::string delivery_key;
};

enum class EnqueueOutcome {
  Inserted,
  AlreadyDelivered,  // a message with this delivery key is already in the spool
};

// Opens (creating if needed) the spool at `spool_path`, makes sure its tables
// exist, and in one BEGIN IMMEDIATE transaction inserts the message and its
// delivery key unless the key is already recorded. The message row goes to
// `messages` (id, from_id, body); the key to `zem_deliveries`, a table of its
// own, so a `messages` table made by another writer works unchanged.
// Throws Error, naming the spool and SQLite's message, on any failure; the
// transaction is then rolled back.
EnqueueOutcome enqueue_once(const std::filesystem::path& spool_path, const SpoolMessage& message);

}  // namespace zem
