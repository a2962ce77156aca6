// srv_scanner.cpp: the scanner-driver interface: the registry and
// installed lists, loading a driver by index, the sn_ wrappers the engine
// and the operations call, and the functions of procedures 500 to 513.
//
//   Lists      sn_read_registry_list, sn_search_driver, sn_u_scnr_cnt,
//              sn_u_scnr_list
//   Loading    load_sn_drv, sn_u_load, sn_u_unload, sn_driver_attach,
//              sn_state_reset, sn_no_driver, sn_trace_cb
//   Wrappers   sn_open, sn_close, sn_error, sn_check_paper, sn_inq,
//              sn_config, sn_get_config, sn_delbuf, sn_scanned_buf,
//              sn_addbuf, sn_start, sn_prescan, sn_abort
//   Table      srv_scanner_table
//   Procedures api_scanner_slots_install (500 to 513)
//
// A load that fails at any step leaves nothing loaded: the library is
// freed, and sn_close is called only on a driver whose sn_init answered
// 0. An entry point that was not found is never called.
#include <cstdio>
#include <cstring>

#include "api.h"
#include "api/acq.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/status.h"
#include "protocol/api_errors.h"
#include "server.h"
#include "sn_driver.h"

namespace {

struct sn_registry_entry {
  char file[SN_NAME_MAX + 1];     // the value's data: the driver file name
  char display[SN_NAME_MAX + 1];  // the value's name
};

struct sn_installed {
  char path[SN_PATH_SLOT + 1];  // at most SN_PATH_MAX characters filled
  sn_info info;
};

struct sn_state {
  sn_registry_entry registry[SN_LIST_MAX];
  int32_t registry_count = -1;  // -1 until the registry has been read
  sn_installed installed[SN_LIST_MAX];
  int32_t installed_count = -1;  // -1 until the list has been built
  int32_t current = -1;          // the current driver's index
  plat_handle library = 0;
  bool loaded = false;           // a library (or an attached driver) is in place
  bool initialised = false;      // its sn_init answered 0
  sn_driver entry{};
};

sn_state g_sn;

void store_entry(sn_driver *d, const sn_entry_row &row, void *address) {
  std::memcpy(reinterpret_cast<char *>(d) + row.offset, &address, sizeof address);
}

// Frees what a load left: the driver's close when it was initialised,
// then the library.
void sn_release() {
  if (g_sn.loaded && g_sn.initialised && g_sn.entry.close != nullptr)
    g_sn.entry.close();
  if (g_sn.library != 0)
    plat_lib_close(g_sn.library);
  g_sn.library = 0;
  g_sn.loaded = g_sn.initialised = false;
  g_sn.entry = sn_driver{};
}

// Copies at most n characters of src and terminates.
void copy_text(char *dst, const char *src, size_t n) {
  size_t len = strnlen(src, n);
  std::memcpy(dst, src, len);
  dst[len] = 0;
}

}  // namespace

// ---- lists -----------------------------------------------------------------------

int32_t sn_read_registry_list(plat_handle root, const char *key) {
  plat_handle h = 0;
  if (plat_reg_open(root, key != nullptr ? key : "", &h) != PLAT_OK)
    return -1;
  std::memset(g_sn.registry, 0, sizeof g_sn.registry);
  int32_t count = 0;
  for (uint32_t index = 0; count < SN_LIST_MAX; index++) {
    char name[SN_NAME_MAX + 1];
    uint8_t data[SN_NAME_MAX];
    uint32_t name_len = sizeof name, data_len = sizeof data, type = 0;
    if (plat_reg_enum_value(h, index, name, &name_len, &type, data, &data_len) != PLAT_OK)
      break;
    if (type != PLAT_REG_SZ)
      continue;
    sn_registry_entry &e = g_sn.registry[count++];
    copy_text(e.file, reinterpret_cast<const char *>(data),
              data_len < uint32_t(SN_NAME_MAX) ? data_len : uint32_t(SN_NAME_MAX));
    copy_text(e.display, name, SN_NAME_MAX);
  }
  plat_reg_close(h);
  return count;
}

void sn_search_driver(const char *file, char *path) {
  char found[SN_PATH_SLOT + 1];
  path[0] = 0;
  if (plat_search_path(file, found, sizeof found) > 0)
    copy_text(path, found, SN_PATH_SLOT);
}

int32_t sn_u_scnr_cnt() {
  if (g_sn.registry_count < 0) {
    const char *key = api_scanner_key();
    g_sn.registry_count = sn_read_registry_list(PLAT_HKEY_CURRENT_USER, key);
    if (g_sn.registry_count <= 0)
      g_sn.registry_count = sn_read_registry_list(PLAT_HKEY_LOCAL_MACHINE, key);
    if (g_sn.registry_count <= 0)
      return 0;
  }
  if (g_sn.installed_count >= 0)
    return g_sn.installed_count;
  g_sn.installed_count = 0;
  std::memset(g_sn.installed, 0, sizeof g_sn.installed);
  int32_t n = g_sn.registry_count < SN_LIST_MAX ? g_sn.registry_count : SN_LIST_MAX;
  for (int32_t i = 0; i < n; i++) {
    char path[SN_PATH_SLOT + 1];
    sn_search_driver(g_sn.registry[i].file, path);
    // A path longer than the list keeps would name another file: such a
    // driver is left out like one that is not found.
    size_t len = std::strlen(path);
    if (len == 0 || len > SN_PATH_MAX)
      continue;
    sn_installed &e = g_sn.installed[g_sn.installed_count++];
    copy_text(e.path, path, SN_PATH_MAX);
    copy_text(e.info.name, g_sn.registry[i].display, SN_NAME_MAX);
  }
  return g_sn.installed_count;
}

int32_t sn_u_scnr_list(int32_t size, void *buffer) {
  if (g_sn.installed_count <= 0 || buffer == nullptr || size <= 0)
    return 0;
  int32_t n = g_sn.installed_count;
  if (n > size / int32_t(sizeof(sn_info)))
    n = size / int32_t(sizeof(sn_info));
  if (n > SN_LIST_MAX)
    n = SN_LIST_MAX;
  for (int32_t i = 0; i < n; i++)
    std::memcpy(static_cast<uint8_t *>(buffer) + size_t(i) * sizeof(sn_info),
                &g_sn.installed[i].info, sizeof(sn_info));
  return 0;
}

// ---- loading ---------------------------------------------------------------------

void sn_trace_cb(const char *text, int32_t level) {
  if (text == nullptr)
    return;
  char line[512];
  copy_text(line, text, sizeof line - 1);
  srv_trace(line, level);
}

int32_t load_sn_drv(int32_t index) {
  if (index < 0 || index >= g_sn.installed_count)
    return -1;
  if (g_sn.loaded) {
    srv_log("LoadLibrary not called in load_sn_drv\n", 3);
    return 0;
  }
  plat_handle lib = 0;
  if (plat_lib_open(g_sn.installed[index].path, &lib) != PLAT_OK) {
    srv_log("LoadLibrary Failed in load_sn_drv\n", 1);
    return -1;
  }
  g_sn.library = lib;
  g_sn.loaded = true;
  for (int32_t i = 0; i < SN_ENTRIES; i++) {
    const sn_entry_row &row = sn_entry_rows[i];
    void *address = nullptr;
    if (plat_lib_sym(lib, row.name, &address) != PLAT_OK || address == nullptr) {
      srv_logf(1, "Couldn't get proc address for %s\n", row.name);
      if (i < SN_REQUIRED_ENTRIES) {
        sn_release();
        return -1;
      }
      continue;
    }
    store_entry(&g_sn.entry, row, address);
  }
  if (g_sn.entry.init(uint32_t(srv_window()), 0, sn_trace_cb) != 0) {
    srv_log("sn_init failed\n", 1);
    sn_release();
    return -1;
  }
  g_sn.initialised = true;
  return 0;
}

int32_t sn_u_load(int32_t index) {
  // Index -1 is never current: "no driver" is not a successful load.
  if (index >= 0 && index == g_sn.current)
    return 0;
  if (g_sn.current >= 0) {
    srv_log("sn_u_unload called in sn_u_load\n", 3);
    sn_u_unload();
  }
  int32_t rc = load_sn_drv(index);
  if (rc == 0)
    rc = sn_open(5);
  if (rc != 0) {
    sn_u_unload();
    return rc;
  }
  g_sn.current = index;
  return 0;
}

int32_t sn_u_unload() {
  g_sn.current = -1;
  sn_release();
  return 0;
}

int32_t sn_driver_attach(const sn_driver *entries) {
  sn_u_unload();
  for (int32_t i = 0; i < SN_REQUIRED_ENTRIES; i++) {
    void *address = nullptr;
    std::memcpy(&address, reinterpret_cast<const char *>(entries) + sn_entry_rows[i].offset,
                sizeof address);
    if (address == nullptr)
      return -1;
  }
  g_sn.entry = *entries;
  g_sn.loaded = g_sn.initialised = true;
  g_sn.current = 0;
  return 0;
}

void sn_state_reset() {
  sn_u_unload();
  g_sn = sn_state{};
}

int32_t sn_no_driver() { return g_sn.loaded ? 0 : 1; }
int32_t sn_current_driver() { return g_sn.current; }

// ---- wrappers --------------------------------------------------------------------

namespace {

int32_t widen(int32_t v) { return int32_t(int16_t(v)); }

// The entry point when a driver is loaded, else null with the
// wrapper's line written.
template <class F>
F entry_or_line(F sn_driver::*member, const char *line) {
  if (!g_sn.loaded) {
    srv_log(line, 1);
    return nullptr;
  }
  return g_sn.entry.*member;
}

}  // namespace

int32_t sn_open(int32_t code) {
  auto f = entry_or_line(&sn_driver::open, "sn_open: sn dll not loaded\n");
  return f != nullptr ? f(widen(code)) : -15;
}

int32_t sn_close() {
  auto f = entry_or_line(&sn_driver::close, "sn_close sn dll not loaded\n");
  return f != nullptr ? f() : -15;
}

int32_t sn_error(int32_t code) {
  auto f = entry_or_line(&sn_driver::error, "sn_error sn dll not loaded\n");
  return f != nullptr ? f(widen(code)) : -15;
}

int32_t sn_check_paper() {
  if (!g_sn.loaded) {
    srv_log("sn_check_paper: sn dll not loaded\n", 1);
    return -15;
  }
  return g_sn.entry.check_paper != nullptr ? g_sn.entry.check_paper() : 0;
}

int32_t sn_inq(int32_t item, int32_t length, void *value) {
  auto f = entry_or_line(&sn_driver::inq, "sn_inq sn dll not loaded\n");
  return f != nullptr ? f(widen(item), length, value) : 0;
}

int32_t sn_config(int32_t item, int32_t option, int32_t length, void *value) {
  auto f = entry_or_line(&sn_driver::config, "sn_config sn dll not loaded\n");
  return f != nullptr ? f(widen(item), option, length, value) : 0;
}

int32_t sn_get_config(int32_t item, uint32_t *option, void *value) {
  auto f = entry_or_line(&sn_driver::get_config, "sn_get_config sn dll not loaded\n");
  return f != nullptr ? f(widen(item), option, value) : 0;
}

int32_t sn_delbuf() {
  auto f = entry_or_line(&sn_driver::delbuf, "sn_delbuf sn dll not loaded\n");
  return f != nullptr ? f() : 0;
}

int32_t sn_scanned_buf() {
  auto f = entry_or_line(&sn_driver::scanned_buf, "sn_scanned_buf sn dll not loaded\n");
  return f != nullptr ? f() : 0;
}

int32_t sn_addbuf(sn_scan_buffer *buffer) {
  auto f = entry_or_line(&sn_driver::addbuf, "sn_addbuf sn dll not loaded\n");
  return f != nullptr ? f(buffer) : 0;
}

int32_t sn_start() {
  auto f = entry_or_line(&sn_driver::start, "sn_start sn dll not loaded\n");
  return f != nullptr ? f() : 0;
}

int32_t sn_prescan(int32_t value) {
  srv_log("sn_prescan called\n", 3);
  auto f = entry_or_line(&sn_driver::prescan, "sn_prescan: sn dll not loaded\n");
  if (!g_sn.loaded)
    return 0;
  if (f == nullptr) {
    srv_log("sn_prescan: sn dll not implemented\n", 1);
    return 0;
  }
  return f(value);
}

int32_t sn_abort() {
  srv_log("sn_abort called\n", 3);
  auto f = entry_or_line(&sn_driver::abort, "sn_abort sn dll not loaded\n");
  if (!g_sn.loaded)
    return 0;
  if (f == nullptr) {
    srv_log("sn_abort: sn dll not implemented\n", 1);
    return 0;
  }
  return f();
}

const KDL_SCANNER *srv_scanner_table() {
  static const KDL_SCANNER table = {sn_config, sn_inq,   sn_addbuf,      sn_delbuf,
                                    sn_error,  sn_start, sn_scanned_buf, sn_abort};
  return &table;
}

// ---- procedures 500 to 513 -------------------------------------------------------

namespace {

int32_t fn_get_inq_msg(void *, void *) { return 0; }
int32_t fn_zero(void *, void *) { return 0; }

int32_t fn_inq(void *av, void *rv) {
  auto *a = static_cast<tp_sn_inq_args *>(av);
  auto *r = static_cast<tp_sn_inq_res *>(rv);
  // The value block and the length the reply carries are the capped ones
  // the outputs step made.
  return sn_inq(a->item, r->value != nullptr ? r->length : 0, r->value);
}

int32_t fn_config(void *av, void *) {
  auto *a = static_cast<tp_sn_config_args *>(av);
  // The driver is told only the bytes the decoded value holds.
  uint32_t held = sn_value_size(PROC_TP_SN_CONFIG, a->item, a->length, a->value);
  int32_t length = a->length < 0 ? 0 : a->length;
  if (uint32_t(length) > held)
    length = int32_t(held);
  return sn_config(a->item, int32_t(a->option), length, a->value);
}

int32_t fn_get_config(void *av, void *rv) {
  auto *a = static_cast<tp_sn_get_config_args *>(av);
  auto *r = static_cast<tp_sn_get_config_res *>(rv);
  uint32_t option = 0;
  int32_t rc = sn_get_config(a->item, &option, r->value);
  if (r->option != nullptr)
    *r->option = option;
  return rc;
}

int32_t fn_check_paper(void *, void *) { return sn_check_paper(); }

int32_t fn_error(void *av, void *) {
  return sn_error(static_cast<tp_sn_error_args *>(av)->code);
}

int32_t fn_scnr_cnt(void *, void *) { return sn_u_scnr_cnt(); }

int32_t fn_scnr_list(void *, void *rv) {
  auto *r = static_cast<tp_sn_u_scnr_list_res *>(rv);
  sn_u_scnr_list(r->names != nullptr ? r->length : 0, r->names);
  return 0;
}

int32_t fn_load(void *av, void *) {
  int32_t rc = sn_u_load(static_cast<tp_sn_u_load_args *>(av)->index);
  if (rc < 0)
    api_set_error(0, API_ERR_ENG700);
  return rc;
}

int32_t fn_unload(void *, void *) { return sn_u_unload(); }

struct scanner_slot {
  int32_t number;
  svc_api_fn fn;
};
constexpr scanner_slot scanner_slots[] = {
    {PROC_TP_SN_GET_INQ_MSG, fn_get_inq_msg}, {PROC_TP_SN_INQ, fn_inq},
    {PROC_TP_SN_CONFIG, fn_config},           {PROC_TP_SN_GET_CONFIG, fn_get_config},
    {PROC_TP_SN_EJECT_PAPER, fn_zero},        {PROC_TP_SN_FEED_PAPER, fn_zero},
    {PROC_TP_SN_CHECK_PAPER, fn_check_paper}, {PROC_TP_SN_BUTTON, fn_zero},
    {PROC_TP_SN_HOME, fn_zero},               {PROC_TP_SN_ERROR, fn_error},
    {PROC_TP_SN_U_SCNR_CNT, fn_scnr_cnt},     {PROC_TP_SN_U_SCNR_LIST, fn_scnr_list},
    {PROC_TP_SN_U_LOAD, fn_load},             {PROC_TP_SN_U_UNLOAD, fn_unload},
};

}  // namespace

void api_scanner_slots_install() {
  for (const scanner_slot &s : scanner_slots)
    svc_api_set(s.number, s.fn);
}
