// registry.h: keys and typed values of the user and the machine.
//
//   Keys      plat_reg_open, plat_reg_create, plat_reg_close
//   Values    plat_reg_enum_value, plat_reg_query_value, plat_reg_set_value,
//             plat_reg_delete_value
//
// Two roots: the current user ($KREL_REG_HKCU, else
// $XDG_CONFIG_HOME/krel/registry, else $HOME/.config/krel/registry) and
// the machine ($KREL_REG_HKLM, else /etc/krel/registry). A key is a
// directory below its root (key names use '\' between parts); its values
// are one text file in that directory, one value a line, in enumeration
// order. Handles are small positive integers.
#pragma once

#include <cstdint>

#include "platform/mapping.h"  // plat_handle

// Root keys, usable wherever a key handle is.
enum : plat_handle {
  PLAT_HKEY_CURRENT_USER = 0x40000001,
  PLAT_HKEY_LOCAL_MACHINE = 0x40000002,
};

// Value types, with their usual numbers.
enum : uint32_t {
  PLAT_REG_SZ = 1,      // text; data holds it with its terminating 0
  PLAT_REG_BINARY = 3,  // bytes
  PLAT_REG_DWORD = 4,   // 4 bytes, host order
};

// Limits: a value name, a value's data, the values of one key.
enum { PLAT_REG_NAME_MAX = 255, PLAT_REG_DATA_MAX = 65536,
       PLAT_REG_VALUES_MAX = 4096 };

// plat_reg_open: opens an existing key.
//   parent  in: a root or an open key
//   subkey  in: parts separated by '\' (or '/'); "" or null opens parent
//   out     out: the handle
// Returns PLAT_OK, PLAT_ERR_NOTFOUND, PLAT_ERR_ARG (a "." or ".." part,
// or a bad handle), PLAT_ERR_FORMAT (the value file does not parse),
// PLAT_ERR_TOOLONG, PLAT_ERR_NOMEM.
// The key's values are read once, here.
int plat_reg_open(plat_handle parent, const char *subkey, plat_handle *out);

// plat_reg_create: opens a key, creating it and its parents when missing.
// Arguments and results as plat_reg_open, plus PLAT_ERR_SYS.
int plat_reg_create(plat_handle parent, const char *subkey, plat_handle *out);

// plat_reg_close: closes an open key (roots need none). Returns PLAT_OK or
// PLAT_ERR_ARG.
int plat_reg_close(plat_handle h);

// plat_reg_enum_value: reads the value at an index.
//   h          in: the key
//   index      in: from 0
//   name       out: the value's name, terminated
//   name_len   in: room in name (characters, terminator included);
//              out: length of the name (terminator excluded)
//   type       out (may be null): its type
//   data       out (may be null): its data
//   data_len   in: room in data (bytes); out: bytes of data
//              (may be null when data is null)
// Returns PLAT_OK; PLAT_ERR_NOMORE past the last value; PLAT_ERR_MOREDATA
// when the name (with terminator) or the data does not fit, with the
// needed lengths in *name_len and *data_len and nothing copied.
int plat_reg_enum_value(plat_handle h, uint32_t index, char *name,
                        uint32_t *name_len, uint32_t *type, uint8_t *data,
                        uint32_t *data_len);

// plat_reg_query_value: reads a value by name.
//   h          in: the key
//   name       in: the value's name ("" is the key's default value)
//   type, data, data_len   as plat_reg_enum_value
// Returns PLAT_OK, PLAT_ERR_NOTFOUND or PLAT_ERR_MOREDATA.
int plat_reg_query_value(plat_handle h, const char *name, uint32_t *type,
                         uint8_t *data, uint32_t *data_len);

// plat_reg_set_value: writes a value and stores the key's file at once.
//   h          in: the key
//   name       in: the value's name (at most PLAT_REG_NAME_MAX characters)
//   type       in: PLAT_REG_SZ, PLAT_REG_BINARY or PLAT_REG_DWORD
//   data, len  in: the data (PLAT_REG_SZ: text with its terminating 0,
//              which is added when missing; PLAT_REG_DWORD: 4 bytes)
// Returns PLAT_OK, PLAT_ERR_ARG, PLAT_ERR_TOOLONG or PLAT_ERR_SYS.
// A new name goes last in the enumeration; a rewrite keeps its place.
int plat_reg_set_value(plat_handle h, const char *name, uint32_t type,
                       const uint8_t *data, uint32_t len);

// plat_reg_delete_value: removes a value. Returns PLAT_OK,
// PLAT_ERR_NOTFOUND or PLAT_ERR_SYS.
int plat_reg_delete_value(plat_handle h, const char *name);
