// The child the test kit's own tests run, in place of shell scripts, so that the
// same tests run on every system. It takes the steps named in
// FRAME_CHILD_STEPS, separated by spaces, in order:
//
//   name          the program's file name, without directory and extension,
//                 on a line
//   args          each argument as "[ARG]" on a line
//   env:NAME      "NAME=VALUE", or "NAME=unset", on a line
//   cat           standard input to standard output, to its end
//   count         reads standard input to its end; "read N" on a line
//   head:N        the first N bytes of standard input to standard output
//   out:HEX       the bytes HEX (two digits each) to standard output
//   err:HEX       the same to standard error
//   err-fill:N    N bytes of "e\n" repeated to standard error
//   sleeper       starts a copy that sleeps for ten minutes with this one's
//                 standard streams, and writes its process id on a line
//   sleep:MS      sleeps MS milliseconds
//   exit:N        exits with code N at once
//   signal:N      ends by signal N (POSIX only)
//
// After the last step it exits 0. A step it cannot take ends it with 125 and
// a message on standard error.
#include "frame_child.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binary_stdio.hpp"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "frame_child: %s\n", message.c_str());
  std::exit(frame_child::FAILURE_EXIT_CODE);
}

void write_all(std::FILE* stream, std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
      std::fflush(stream) != 0) {
    fail("cannot write");
  }
}

long long number(std::string_view text) {
  const std::string digits(text);
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0') {
    fail("not a number: " + digits);
  }
  return value;
}

std::string from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    fail("odd number of hex digits: " + std::string(hex));
  }
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Copies at most `limit` bytes of standard input to `out` (none: only
// counts); yields how many were read.
long long copy_input(std::FILE* out, long long limit) {
  long long total = 0;
  char chunk[64 * 1024];
  while (total < limit) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<long long>(limit - total, sizeof chunk));
    const std::size_t got = std::fread(chunk, 1, wanted, stdin);
    if (got == 0) {
      break;
    }
    total += static_cast<long long>(got);
    if (out != nullptr) {
      write_all(out, std::string_view(chunk, got));
    }
  }
  return total;
}

constexpr long long NO_LIMIT = 1LL << 62;

void take(std::string_view step, const char* program, const std::vector<std::string>& args) {
  const std::size_t colon = step.find(':');
  const std::string_view verb = step.substr(0, colon);
  const std::string_view operand =
      colon == std::string_view::npos ? std::string_view() : step.substr(colon + 1);
  if (verb == "name") {
    write_all(stdout, std::filesystem::path(program).stem().string() + "\n");
  } else if (verb == "args") {
    for (const std::string& arg : args) {
      write_all(stdout, "[" + arg + "]\n");
    }
  } else if (verb == "env") {
    const std::string name(operand);
    const char* value = std::getenv(name.c_str());
    write_all(stdout, name + "=" + (value != nullptr ? value : "unset") + "\n");
  } else if (verb == "cat") {
    copy_input(stdout, NO_LIMIT);
  } else if (verb == "count") {
    write_all(stdout, "read " + std::to_string(copy_input(nullptr, NO_LIMIT)) + "\n");
  } else if (verb == "head") {
    copy_input(stdout, number(operand));
  } else if (verb == "out") {
    write_all(stdout, from_hex(operand));
  } else if (verb == "err") {
    write_all(stderr, from_hex(operand));
  } else if (verb == "err-fill") {
    const long long size = number(operand);
    std::string bytes;
    while (static_cast<long long>(bytes.size()) < size) {
      bytes += bytes.size() % 2 == 0 ? 'e' : '\n';
    }
    write_all(stderr, bytes);
  } else if (verb == "sleeper") {
    write_all(stdout, std::to_string(frame_child::start_sleeper(program)) + "\n");
  } else if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(operand)));
  } else if (verb == "exit") {
    std::exit(static_cast<int>(number(operand)));
  } else if (verb == "signal") {
    frame_child::end_by_signal(static_cast<int>(number(operand)));
  } else {
    fail("unknown step " + std::string(step));
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::use_binary_stdio();
  const char* steps = std::getenv(frame_child::STEPS_VARIABLE);
  if (steps == nullptr) {
    fail(std::string(frame_child::STEPS_VARIABLE) + " is not set");
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string_view rest(steps);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view step = rest.substr(0, space);
    if (!step.empty()) {
      take(step, argv[0], args);
    }
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
  }
  return 0;
}
