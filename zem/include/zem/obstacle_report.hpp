// One line per episode of an obstacle, not one per Stop hook. An obstacle
// that outlasts a run's wait (another run holding the home lock, a spool
// held by its owner) usually outlasts many turns: the first run that meets it
// says so and leaves a marker in the home; runs that meet it while the marker
// is there stay quiet; the first run that gets past it removes the marker.
// The markers are advisory, empty and never flushed: losing one costs at most
// one more line.
#pragma once

#include <filesystem>
#include <string_view>

#include "zem/diagnostics.hpp"
#include "zem/platform/directory.hpp"

namespace zem {

enum class Obstacle { HomeLock, Spool };

// Reports `message` unless this episode of `obstacle` was reported already:
// in the locked home, or in the home at `home` for a run without the lock.
void report_obstacle(const platform::Directory& home, Obstacle obstacle, std::string_view message,
                     Diagnostics& diagnostics) noexcept;
void report_obstacle(const std::filesystem::path& home, Obstacle obstacle, std::string_view message,
                     Diagnostics& diagnostics) noexcept;

// This run got past `obstacle`: its next appearance is a new episode.
void obstacle_passed(const platform::Directory& home, Obstacle obstacle) noexcept;

}  // namespace zem
