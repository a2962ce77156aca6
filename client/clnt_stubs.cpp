// clnt_stubs.cpp: the 60 client stubs over the procedure table.
//
//   rpc_report, clnt_xdr_void, clnt_stub, <procedure>_V3
#include "clnt_stubs.h"

#include <cstring>

// Shared call path behind the typed stubs: clnt_stub looks the number up in the procedure table,
// takes the filters from that entry and goes through the handle's call operation, while the
// macro-generated functions supply typed records and report texts.
int rpc_report(clnt_shm_handle *, const char *) { return 0; }

bool_t clnt_xdr_void(XDR *, void *) { return TRUE; }

int32_t clnt_stub(int32_t number, void *args, clnt_shm_handle *h, void *res,
                  clnt_timeout tmo, const char *no_handle, const char *failed) {
  const proc_entry *e = proc_find(number);
  if (e == nullptr)
    return CLNT_FAILED;
  // Cleared before the handle check, because clnt_outcome frees this record after a failure too
  // and must not find indeterminate pointers in it.
  std::memset(res, 0, e->res_size);
  if (h == nullptr) {
    rpc_report(h, no_handle);
    return CLNT_FAILED;
  }
  int32_t st = h->ops->call(h, number, e->args_filter, args,
                            e->early ? clnt_xdr_void : e->res_filter, res, tmo);
  if (st != CLNT_OK)
    rpc_report(h, failed);
  return st;
}

#define CLNT_STUB_DEF(num, name)                                              \
  int32_t name##_V3(name##_args *args, clnt_shm_handle *h, name##_res *res,    \
                    clnt_timeout tmo) {                                        \
    return clnt_stub(num, args, h, res, tmo, #name ":Client Handle=(nil)!",   \
                     #name "_V3");                                             \
  }
CLNT_STUB_LIST(CLNT_STUB_DEF)
#undef CLNT_STUB_DEF
