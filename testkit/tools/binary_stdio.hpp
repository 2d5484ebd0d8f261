// Standard streams that carry bytes as written: Windows' C runtime otherwise
// turns each line feed written into CR LF, and a CR LF read into a line feed.
#pragma once

namespace tools {

// Puts stdin, stdout and stderr in binary mode; nothing to do on POSIX.
void use_binary_stdio();

}  // namespace tools
