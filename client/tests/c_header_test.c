/* c_header_test.c: krelapi.h compiles as C, its records have the sizes the
 * wire fixes, and exports link against the shared library: a token of
 * kind 2 is made and freed (a second free refused), a rectangle polygon
 * is made, the version text is there and a missing session is refused. */
#include <stddef.h>
#include <string.h>

#include "krelapi.h"

_Static_assert(sizeof(status_block) == 52, "status block: 13 words");
_Static_assert(sizeof(draw_info) == 60, "draw record");
_Static_assert(sizeof(orientation) == 8, "orientation");
_Static_assert(sizeof(vimage_supp) == 36, "supplement");
_Static_assert(sizeof(krel_init_record) == 24, "initialisation record: 6 words");
_Static_assert(offsetof(value_item, data) == 16, "value item");
_Static_assert(offsetof(pgon, vertices) == 16, "polygon");

int main(void) {
  int32_t t = krel_make_io_token(0, KREL_TOKEN_APP_INPUT, 0);
  if (t != 0)
    return 1;
  if (krel_free_token(0, t) != 0)
    return 2;
  if (krel_free_token(0, t) != -1)
    return 3;
  pgon *p = krel_make_pgon(10, 20, 100, 50);
  if (p == NULL || p->count != 4 || p->box.bottom != 69 || p->vertices[2].x != 109)
    return 4;
  krel_free_pgon(p);
  if (strstr(ocrapi_get_verstr(), "3.1(e)") == NULL)
    return 5;
  if (krel_destroy(KREL_NO_SESSION) != -1 || krel_get_percent_recognized(NULL) != -1)
    return 6;
  return 0;
}
