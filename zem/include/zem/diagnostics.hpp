// Where zem's non-fatal problems go. The command line reports them on standard
// error, one line each; tests collect them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  virtual void report(std::string_view message) = 0;
};

// Writes "zem: <message>\n" to standard error in one write, with control
// characters escaped so that every report stays on one line.
class StderrDiagnostics final : public Diagnostics {
 public:
  void report(std::string_view message) override;
};

// Keeps the messages in memory.
class CollectedDiagnostics final : public Diagnostics {
 public:
  void report(std::string_view message) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

// `text` with every byte below 0x20 and 0x7f written as \xNN.
std::string escape_control_characters(std::string_view text);

}  // namespace zem
