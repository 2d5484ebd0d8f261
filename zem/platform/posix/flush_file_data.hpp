// Flushing a file's data to the storage device, which macOS does its own
// way; private to the POSIX sources.
#pragma once

namespace zem::platform::posix {

// Writes the data of `fd` through to the device, so that a power cut keeps
// it. 0, or -1 with errno set.
int flush_file_data(int fd) noexcept;

}  // namespace zem::platform::posix
