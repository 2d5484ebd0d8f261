// The platform's FileStatus of what a query by name found.
#pragma once

#include <windows.h>

#include "zem/platform/file_status.hpp"

namespace zem::platform::win32 {

// `reparse_tag` counts only where `attributes` say the entry is a reparse point.
FileStatus status_from_attributes(DWORD attributes, DWORD reparse_tag, const FILETIME& modified);

}  // namespace zem::platform::win32
