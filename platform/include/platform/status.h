// status.h: status codes of the platform layer.
// Every platform function returns one of these (or a count, where its
// comment says so): 0 or positive is success, negative is failure.
#pragma once

enum {
  PLAT_OK = 0,
  PLAT_ERR_ARG = -1,       // bad argument (null, empty, bad name, zero handle)
  PLAT_ERR_NOMEM = -2,     // out of memory or out of handle slots
  PLAT_ERR_SYS = -3,       // a system call failed; errno tells why
  PLAT_ERR_NOTFOUND = -4,  // no such window, object, key, value, file or symbol
  PLAT_ERR_GONE = -5,      // the window or process no longer exists
  PLAT_ERR_BUSY = -6,      // held by another (the one-client lock)
  PLAT_ERR_UNSAFE = -7,    // refused: symlink, wrong owner or open to others
  PLAT_ERR_TIMEOUT = -8,   // the wait ran out
  PLAT_ERR_MOREDATA = -9,  // the caller's buffer is too small; lengths say how much
  PLAT_ERR_NOMORE = -10,   // enumeration is past the last item
  PLAT_ERR_FORMAT = -11,   // stored data does not parse
  PLAT_ERR_TOOLONG = -12,  // a path or name does not fit its limit
  PLAT_ERR_FULL = -13,     // the receiving queue is full
};
