// srv_scanner.cpp: the scanner-driver wrappers with no driver loaded,
// installed as the engine's scanner table, and sn_u_unload. Loading a
// driver, its entry points and procedures 500 to 513 come with the
// scanner-driver interface (its slots: sn_u_load, sn_u_scnr_cnt,
// sn_u_scnr_list and the wrappers' driver calls).
//
//   Wrappers   sn_open, sn_close, sn_error, sn_check_paper, sn_inq,
//              sn_config, sn_get_config, sn_delbuf, sn_scanned_buf,
//              sn_addbuf, sn_start, sn_prescan, sn_abort
//   Unload     sn_u_unload
//   Table      srv_scanner_table
#include "api/acq.h"
#include "server.h"

namespace {
int32_t g_current_driver = -1;  // none loaded
}

int32_t sn_open(int32_t) { srv_log("sn_open: sn dll not loaded\n", 1); return -15; }
int32_t sn_close() { srv_log("sn_close sn dll not loaded\n", 1); return -15; }
int32_t sn_error(int32_t) { srv_log("sn_error sn dll not loaded\n", 1); return -15; }
int32_t sn_check_paper() { srv_log("sn_check_paper: sn dll not loaded\n", 1); return -15; }
int32_t sn_inq(int32_t, int32_t, void *) { srv_log("sn_inq sn dll not loaded\n", 1); return 0; }
int32_t sn_config(int32_t, int32_t, int32_t, void *) {
  srv_log("sn_config sn dll not loaded\n", 1);
  return 0;
}
int32_t sn_get_config(int32_t, uint32_t *, void *) {
  srv_log("sn_get_config sn dll not loaded\n", 1);
  return 0;
}
int32_t sn_delbuf() { srv_log("sn_delbuf sn dll not loaded\n", 1); return 0; }
int32_t sn_scanned_buf() { srv_log("sn_scanned_buf sn dll not loaded\n", 1); return 0; }
int32_t sn_addbuf(sn_scan_buffer *) { srv_log("sn_addbuf sn dll not loaded\n", 1); return 0; }
int32_t sn_start() { srv_log("sn_start sn dll not loaded\n", 1); return 0; }
int32_t sn_prescan(int32_t) {
  srv_log("sn_prescan called\n", 3);
  srv_log("sn_prescan: sn dll not loaded\n", 1);
  return 0;
}
int32_t sn_abort() {
  srv_log("sn_abort called\n", 3);
  srv_log("sn_abort sn dll not loaded\n", 1);
  return 0;
}

int32_t sn_no_driver() { return g_current_driver < 0 ? 1 : 0; }

int32_t sn_u_unload() {
  g_current_driver = -1;  // no library is ever loaded yet: nothing to close
  return 0;
}

const KDL_SCANNER *srv_scanner_table() {
  static const KDL_SCANNER table = {sn_config, sn_inq,   sn_addbuf,      sn_delbuf,
                                    sn_error,  sn_start, sn_scanned_buf, sn_abort};
  return &table;
}
