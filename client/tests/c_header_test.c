/* c_header_test.c: krelapi.h compiles as C and its token exports link
 * against the shared library: a token of kind 2 is made and freed, and a
 * second free is refused. */
#include "krelapi.h"

int main(void) {
  int32_t t = krel_make_io_token(0, KREL_TOKEN_APP_INPUT, 0);
  if (t != 0)
    return 1;
  if (krel_free_token(0, t) != 0)
    return 2;
  if (krel_free_token(0, t) != -1)
    return 3;
  return 0;
}
