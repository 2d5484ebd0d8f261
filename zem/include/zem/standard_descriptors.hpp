// Descriptors 0, 1 and 2 as every later open assumes them.
#pragma once

namespace zem {

// Opens /dev/null onto whichever of descriptors 0-2 is closed, so that no file
// zem opens later (the lock, a spool) becomes standard input, output or error
// by chance and receives a diagnostic. zem's main calls it first thing, once
// for the whole process.
// Best effort: when even /dev/null cannot be opened there is nothing better.
void make_standard_descriptors_safe() noexcept;

}  // namespace zem
