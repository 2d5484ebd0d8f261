// The baseline of the start-up benchmarks: a statically linked program that
// does nothing, so its time is the bare cost of fork, exec, exit and wait.
int main(void) {
  return 0;
}
