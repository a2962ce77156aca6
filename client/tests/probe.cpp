// probe.cpp: a second client process. Exits 0 when it is refused a
// handle, 1 when it got one (and then closes it again), 2 on bad usage.
#include <cstdlib>

#include "clnt_shm.h"

int main() {
  clnt_shm_handle *h = clnt_shm_create(0, KREL_PROGRAM, KREL_VERSION, "tcp");
  if (h == nullptr)
    return 0;
  clnt_destroy(h);
  return 1;
}
