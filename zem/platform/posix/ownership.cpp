/*
 * Tells whether a directory belongs to the effective user and its mode lets neither group nor
 * others write; a failed lookup gives false.
 */
#include "zem/platform/ownership.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace zem::platform {

bool only_this_user_can_write(const std::filesystem::path& dir) noexcept {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace zem::platform
