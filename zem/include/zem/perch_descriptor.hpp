// The one thing zem needs from a perch's info.json: the session it serves.
// Read as a stream and only as far as the top-level "session_id", so that a
// descriptor with a long history costs what its first lines cost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zem/platform/file.hpp"

namespace zem {

// A descriptor is a few hundred bytes; "session_id" is looked for this far.
inline constexpr std::size_t kDescriptorReadLimit = 64 * 1024;

struct DescriptorSession {
  enum class Kind {
    Named,          // the first top-level "session_id" is the text `session_id`
    NoSessionText,  // an object whose first top-level "session_id" is no text, or none
    NotObject,      // not a JSON object (up to where it was read)
    TooLarge,       // no "session_id" in the first kDescriptorReadLimit bytes
  };
  Kind kind = Kind::NotObject;
  std::string session_id;      // set when Named
  std::size_t bytes_read = 0;  // what was read of the file to know it
};

// Reads `file` from its start until the first top-level "session_id" member
// of its JSON object has been read, checking the syntax up to there; what
// follows is not read. Only a descriptor without the member is read (and
// checked) whole. Throws Error naming `what` on a read error.
DescriptorSession read_descriptor_session(const platform::File& file, std::string_view what);

// The same for descriptor bytes in memory.
DescriptorSession descriptor_session_of(std::string_view bytes);

// Why a descriptor of `kind` names no session, for a report ("is not a JSON
// object"); empty for Named.
std::string descriptor_problem(DescriptorSession::Kind kind);

}  // namespace zem
