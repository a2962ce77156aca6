// probe.cpp: a second client process. With a window of its own, it asks
// for a handle: exits 0 when refused, 1 when it got one (and closes it
// again), 2 when it cannot make its window. With the argument "leave" it
// exits holding the handle, so the library's unload closes the server;
// with "hold" it keeps the handle, writes $PEER_DIR/probe-holds and waits
// (20 s at most) to be killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clnt_shm.h"
#include "platform/status.h"

int main(int argc, char **argv) {
  bool leave = argc > 1 && std::strcmp(argv[1], "leave") == 0;
  plat_hwnd app = 0;
  if (plat_win_create("ClientProbeApp", "probe", nullptr, &app) != PLAT_OK)
    return 2;
  clnt_set_app_window(app);
  clnt_shm_handle *h = clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp");
  if (h == nullptr)
    return 0;
  if (leave)
    return 1;
  if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
    const char *dir = std::getenv("PEER_DIR");
    std::string name = std::string(dir != nullptr ? dir : ".") + "/probe-holds";
    if (FILE *f = std::fopen(name.c_str(), "w"))
      std::fclose(f);
    sleep(20);
    return 1;
  }
  clnt_destroy(h);
  plat_win_destroy(app);
  return 1;
}
