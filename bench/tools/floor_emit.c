// floor_emit HOME: the least program that does an emitting Stop hook's disk
// work, the floor the emitting zem run is measured against. It reads standard
// input and the sentinel, inserts one message into the perch's spool in one
// BEGIN IMMEDIATE transaction with synchronous=EXTRA (a commit durable
// through the journal's removal, as zem's is), and replaces the sentinel
// durably (temporary file, fdatasync, rename, directory fsync). No
// checks beyond what it needs to do that work.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

// Reads `fd` to its end; returns the byte count or -1.
static long read_all(int fd, char* buffer, size_t size) {
  size_t used = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer + used, size - used);
    if (got < 0) {
      return -1;
    }
    if (got == 0 || (size_t)got == size - used) {
      return (long)(used + (size_t)got);
    }
    used += (size_t)got;
  }
}

// About the length of the notice zem renders for 1.10.9 -> 1.10.10.
static char body[840];

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: floor_emit HOME\n", stderr);
    return 2;
  }
  const char* home = argv[1];
  char buffer[65536];
  if (read_all(STDIN_FILENO, buffer, sizeof buffer) < 0) {
    return fail("stdin");
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/last-seen-version.json", home);
  const int sentinel = open(path, O_RDONLY | O_CLOEXEC);
  if (sentinel < 0 || read_all(sentinel, buffer, sizeof buffer) < 0) {
    return fail(path);
  }
  close(sentinel);

  snprintf(path, sizeof path, "%s/brevan/test-zem/spool.db", home);
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", path, sqlite3_errmsg(db));
    return 1;
  }
  memset(body, 'x', sizeof body - 1);
  sqlite3_stmt* insert = NULL;
  if (sqlite3_exec(db, "PRAGMA synchronous=EXTRA", NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN IMMEDIATE", NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO messages (from_id, body) VALUES ('version-change', ?1)",
                         -1, &insert, NULL) != SQLITE_OK ||
      sqlite3_bind_text(insert, 1, body, -1, SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_step(insert) != SQLITE_DONE || sqlite3_finalize(insert) != SQLITE_OK ||
      sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", path, sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_close(db);

  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s/.floor-%ld", home, (long)getpid());
  snprintf(path, sizeof path, "%s/last-seen-version.json", home);
  static const char next[] = "{\"version\":\"1.10.10\"}";
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, next, sizeof next - 1) != (ssize_t)(sizeof next - 1) ||
      fdatasync(fd) != 0 || close(fd) != 0 || rename(temporary, path) != 0) {
    return fail(temporary);
  }
  const int dir = open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    return fail(home);
  }
  close(dir);
  return 0;
}
