// plat_internal.h: shared pieces of the platform layer and the readers of
// stored bytes (window entries, datagrams, registry value files), kept
// here so tests and fuzz targets can reach them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/msgwin.h"

// Datagram on a window socket: magic, target window, msg, wparam, lparam,
// each 32 bits in host order.
enum : uint32_t { MW_DGRAM_MAGIC = 0x4B4D5731u };  // "1WMK"
enum { MW_DGRAM_SIZE = 20 };

// mw_dgram_encode: writes m into out (MW_DGRAM_SIZE bytes).
void mw_dgram_encode(const plat_msg *m, uint8_t *out);

// mw_dgram_decode: reads a datagram; 1 when it is well formed and aimed
// at window `expect` (m filled), 0 otherwise.
int mw_dgram_decode(const uint8_t *buf, size_t len, plat_hwnd expect,
                    plat_msg *m);

// mw_entry_format: the text of a window's entry file.
std::string mw_entry_format(const plat_win_entry *e);

// mw_entry_parse: reads an entry file's text; 1 when well formed (e filled,
// strings terminated), 0 otherwise. e->window is left as it was.
int mw_entry_parse(const char *buf, size_t len, plat_win_entry *e);

// One stored registry value.
struct reg_value {
  std::string name;
  uint32_t type;
  std::vector<uint8_t> data;
};

// reg_parse_values: reads a key's value file. Returns PLAT_OK (values
// filled in file order) or PLAT_ERR_FORMAT.
int reg_parse_values(const char *buf, size_t len, std::vector<reg_value> *out);

// reg_format_values: the value file for a list of values.
std::string reg_format_values(const std::vector<reg_value> &values);

// plat_checked_dir: makes the directory when missing (mode 0700) and
// checks it: PLAT_ERR_UNSAFE when it is a symlink, not a directory, not
// the effective user's or open to group or others.
int plat_checked_dir(const char *path);

// plat_rundir_name: the run directory's name, unchecked (see plat_rundir).
int plat_rundir_name(char *buf, size_t cap);

// plat_fork_hook: closes this layer's inherited descriptors in a forked
// child (installed once by each family that holds descriptors).
void mw_after_fork();
void map_after_fork();
