// floor_emit HOME: the least program that does an emitting Stop hook's disk
// work, the floor the emitting zem run is measured against. It arms the hard
// deadline, acts as the home's owner when run as root, reads standard input
// while the host writes it, locks the home through its lock file
// (floor_home.h), reads the sentinel, inserts one message into the perch's
// spool in one BEGIN IMMEDIATE transaction with synchronous=EXTRA (a commit
// durable through the journal's removal, as zem's is), and replaces the
// sentinel durably (temporary file, fdatasync, rename, directory fsync). No
// checks beyond what it needs to do that work.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "floor_home.h"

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
  if (floor_arm_deadline() != 0 || floor_act_as_home_owner(home) != 0) {
    return fail(home);
  }
  char buffer[65536];
  if (floor_read_input(STDIN_FILENO, buffer, sizeof buffer, 100) < 0) {
    return fail("stdin");
  }
  int lock = -1;
  const int dir = floor_lock_home(home, &lock);
  if (dir < 0) {
    return fail(home);
  }
  char path[4096];
  const int sentinel =
      openat(dir, "last-seen-version.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (sentinel < 0 || read_all(sentinel, buffer, sizeof buffer) < 0) {
    return fail("last-seen-version.json");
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

  char temporary[64];
  snprintf(temporary, sizeof temporary, ".floor-%ld", (long)getpid());
  static const char next[] = "{\"version\":\"1.10.10\"}";
  const int fd = openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, next, sizeof next - 1) != (ssize_t)(sizeof next - 1) ||
      fdatasync(fd) != 0 || close(fd) != 0 ||
      renameat(dir, temporary, dir, "last-seen-version.json") != 0 || fsync(dir) != 0) {
    return fail(temporary);
  }
  close(lock);
  close(dir);
  return 0;
}
