// peer.cpp: the other process of the platform tests.
//
//   peer echo <class> <title>        window; answers PEER_PING, ends on WM_CLOSE
//   peer late <class> <ms>           as echo, after sleeping ms
//   peer args <file> <arg>...        writes its arguments, one a line
//   peer sleep                       sleeps until killed
//   peer exit <code>                 exits with code
//   peer lock <name> <ready-file>    takes the lock, writes ready-file, sleeps
//   peer map <name>                  checks and rewrites a shared block
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "peer_protocol.h"
#include "platform/mapping.h"
#include "platform/msgwin.h"
#include "platform/status.h"

static int32_t peer_proc(plat_hwnd win, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  if (msg == PEER_PING) {
    // Reply to the window named in wparam, with lparam + 1.
    plat_post(wparam, PEER_PONG, win, lparam + 1);
    return 0;
  }
  if (msg == WM_DESTROY) {
    plat_post_quit(PEER_EXIT_CODE);
    return 0;
  }
  return plat_def_proc(win, msg, wparam, lparam);
}

static int run_echo(const char *cls, const char *title) {
  plat_hwnd win;
  if (plat_win_create(cls, title, peer_proc, &win) != PLAT_OK) return 2;
  plat_msg m;
  int rc;
  while ((rc = plat_get(&m, 0, 0, 0)) > 0) plat_dispatch(&m);
  return rc == 0 ? static_cast<int>(m.wparam) : 3;
}

int main(int argc, char **argv) {
  if (argc < 2) return 64;
  const char *mode = argv[1];
  if (strcmp(mode, "echo") == 0 && argc == 4) return run_echo(argv[2], argv[3]);
  if (strcmp(mode, "late") == 0 && argc == 4) {
    usleep(static_cast<useconds_t>(atoi(argv[3])) * 1000);
    return run_echo(argv[2], "late");
  }
  if (strcmp(mode, "args") == 0 && argc >= 3) {
    FILE *f = fopen(argv[2], "w");
    if (f == nullptr) return 2;
    for (int i = 3; i < argc; i++) fprintf(f, "%s\n", argv[i]);
    fclose(f);
    return 0;
  }
  if (strcmp(mode, "sleep") == 0) {
    for (;;) pause();
  }
  if (strcmp(mode, "exit") == 0 && argc == 3) return atoi(argv[2]);
  if (strcmp(mode, "lock") == 0 && argc == 4) {
    plat_handle h;
    if (plat_lock_acquire(argv[2], &h) != PLAT_OK) return 2;
    FILE *f = fopen(argv[3], "w");
    if (f == nullptr) return 2;
    fclose(f);
    for (;;) pause();
  }
  if (strcmp(mode, "map") == 0 && argc == 3) {
    // The block holds bytes i*7 at offset i; the peer checks them and
    // writes their complement back.
    plat_handle h;
    if (plat_map_open(argv[2], &h) != PLAT_OK) return 2;
    uint32_t size = plat_map_size(h);
    void *v;
    if (plat_map_view(h, &v) != PLAT_OK) return 3;
    unsigned char *p = static_cast<unsigned char *>(v);
    for (uint32_t i = 0; i < size; i++)
      if (p[i] != static_cast<unsigned char>(i * 7)) return 4;
    for (uint32_t i = 0; i < size; i++) p[i] = static_cast<unsigned char>(~(i * 7));
    plat_map_unview(h, v);
    plat_map_close(h);
    return 0;
  }
  return 64;
}
