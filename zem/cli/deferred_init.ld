/* Moves the static constructors of command_line.cpp (CLI11's validators and
   the standard streams) out of .init_array, where the C runtime would run them
   before main, into a table of their own that main runs only on the way to
   the CLI11 parser. Used with the default linker script (INSERT), for the
   fully static zem only. */
SECTIONS
{
  zem_deferred_init :
  {
    PROVIDE_HIDDEN(zem_deferred_init_begin = .);
    KEEP(*command_line.cpp.o(.init_array .init_array.*))
    PROVIDE_HIDDEN(zem_deferred_init_end = .);
  }
}
INSERT BEFORE .init_array;
