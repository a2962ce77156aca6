// probe.cpp: a second client process. With a window of its own, it asks
// for a handle: exits 0 when refused, 1 when it got one (and closes it
// again), 2 when it cannot make its window.
#include "clnt_shm.h"
#include "platform/status.h"

int main() {
  plat_hwnd app = 0;
  if (plat_win_create("ClientProbeApp", "probe", nullptr, &app) != PLAT_OK)
    return 2;
  clnt_set_app_window(app);
  clnt_shm_handle *h = clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp");
  int rc = 0;
  if (h != nullptr) {
    clnt_destroy(h);
    rc = 1;
  }
  plat_win_destroy(app);
  return rc;
}
