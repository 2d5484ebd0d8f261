// What zem asks of the system about its own process: environment, arguments,
// standard streams, identity and randomness. Text is UTF-8 on every system;
// Windows' wide strings are converted at this boundary.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zem::platform {

// The family of system this build runs on, for the few choices whose rules
// differ (which variable names the user's home, what an absolute path is).
enum class SystemKind { Posix, Windows };
#if defined(_WIN32)
inline constexpr SystemKind kSystemKind = SystemKind::Windows;
#else
inline constexpr SystemKind kSystemKind = SystemKind::Posix;
#endif

// Called first thing in main: puts the null device onto any closed standard
// stream, so that no file zem opens later becomes one of them. Best effort.
// (A closed reader of standard output or error never ends the process with a
// signal: the writes below turn it into an error.)
void prepare_process() noexcept;

// The program's arguments as UTF-8, the program name first. On Windows they
// are read from the system's wide command line and `argv` is not used. Call
// it once, early: where the system cannot name the running executable, the
// program name is how executable_path() finds it.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The value of the environment variable `name`, or nothing when it is unset
// or empty.
std::optional<std::string> environment_value(const char* name);

// The running executable's own path, links resolved. Where the system has no
// call for it (POSIX has none), it is the program name that
// command_line_arguments() was given, resolved as a path or looked up in PATH
// as a shell would. Throws Error when it cannot be found.
std::filesystem::path executable_path();

// UTF-8 text and paths, converted without regard to the locale.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// `path` as UTF-8 for a message: on Windows without the \\?\ prefix that
// every path handed to the system carries.
std::string path_for_message(const std::filesystem::path& path);

// This process's id, to keep concurrent runs' file names apart.
unsigned long process_id() noexcept;

// Fills `bytes` from the system's random source. Throws Error when it has none.
void fill_random(std::span<unsigned char> bytes);

// Reads standard input into `buffer`, waiting until `give_up_at` at most for
// something to read, whether the input blocks or not: the count read (0 only
// at its end), or nothing when the time ran out. With kWithoutWaiting it only
// looks. Throws Error on a read error.
std::optional<std::size_t> read_standard_input(std::span<char> buffer,
                                               std::chrono::steady_clock::time_point give_up_at);

// A deadline always passed (the clock's start), for a read that takes only
// what is there already; the caller reads no clock for it.
inline constexpr std::chrono::steady_clock::time_point kWithoutWaiting{};

// Writes all of `bytes` to standard output; throws Error when that fails.
void write_standard_output(std::string_view bytes);

// Writes all of `bytes` to standard error; best effort, never throws.
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace zem::platform
