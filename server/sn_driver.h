// sn_driver.h: the scanner-driver library as the server sees it: the
// C signatures of its fourteen entry points, the record of their
// addresses, and the names they are looked up by, in lookup order.
//
//   Types      sn_trace_fn and the sn_*_fn entry types
//   Record     sn_driver
//   Names      sn_entry_row, sn_entry_rows (SN_REQUIRED_ENTRIES required)
//
// Every entry point returns a 32-bit integer. Items and codes travel as
// 16-bit values widened with their sign. sn_inq and sn_get_config answer
// 0 on failure; sn_init and sn_open answer 0 on success.
#pragma once
#include <cstddef>
#include <cstdint>

struct sn_scan_buffer;

extern "C" {
typedef void (*sn_trace_fn)(const char *text, int32_t level);
typedef int32_t (*sn_init_fn)(uint32_t window, uint32_t instance, sn_trace_fn trace);
typedef int32_t (*sn_open_fn)(int32_t code);
typedef int32_t (*sn_void_fn)(void);  // sn_close, sn_scanned_buf, sn_delbuf,
                                      // sn_start, sn_check_paper, sn_abort
typedef int32_t (*sn_addbuf_fn)(sn_scan_buffer *buffer);
typedef int32_t (*sn_inq_fn)(int32_t item, int32_t length, void *value);
typedef int32_t (*sn_config_fn)(int32_t item, int32_t option, int32_t length, void *value);
typedef int32_t (*sn_get_config_fn)(int32_t item, uint32_t *option, void *value);
typedef int32_t (*sn_code_fn)(int32_t code);  // sn_error, sn_prescan
}

// The entry points of one driver; null where the library has none.
struct sn_driver {
  sn_init_fn init;
  sn_open_fn open;
  sn_void_fn close;
  sn_addbuf_fn addbuf;
  sn_void_fn scanned_buf;
  sn_void_fn delbuf;
  sn_void_fn start;
  sn_inq_fn inq;
  sn_config_fn config;
  sn_get_config_fn get_config;
  sn_code_fn error;
  sn_void_fn check_paper;
  sn_code_fn prescan;  // may be missing
  sn_void_fn abort;    // may be missing
};

// One entry point: its exported name and where its address goes.
struct sn_entry_row {
  const char *name;
  size_t offset;  // of the member in sn_driver
};
enum { SN_ENTRIES = 14, SN_REQUIRED_ENTRIES = 12 };
inline constexpr sn_entry_row sn_entry_rows[SN_ENTRIES] = {
    {"sn_init", offsetof(sn_driver, init)},
    {"sn_open", offsetof(sn_driver, open)},
    {"sn_close", offsetof(sn_driver, close)},
    {"sn_addbuf", offsetof(sn_driver, addbuf)},
    {"sn_scanned_buf", offsetof(sn_driver, scanned_buf)},
    {"sn_delbuf", offsetof(sn_driver, delbuf)},
    {"sn_start", offsetof(sn_driver, start)},
    {"sn_inq", offsetof(sn_driver, inq)},
    {"sn_config", offsetof(sn_driver, config)},
    {"sn_get_config", offsetof(sn_driver, get_config)},
    {"sn_error", offsetof(sn_driver, error)},
    {"sn_check_paper", offsetof(sn_driver, check_paper)},
    {"sn_prescan", offsetof(sn_driver, prescan)},
    {"sn_abort", offsetof(sn_driver, abort)},
};
