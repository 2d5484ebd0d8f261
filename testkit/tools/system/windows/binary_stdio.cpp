/*
 * Puts the three standard streams into binary mode, so that no newline translation alters their
 * bytes.
 */
#include "binary_stdio.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

namespace tools {

void use_binary_stdio() {
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    ::_setmode(::_fileno(stream), _O_BINARY);
  }
}

}  // namespace tools
