// errors.h: engine status codes shared by every engine module.
// 0 or positive is success, negative is failure.
#pragma once

enum {
  KDL_OK = 0,
  KDL_ERR_LIBRARY = -8,      // an image-library call failed
  KDL_ERR_BADARG = -100,
  KDL_ERR_NOITEM = -101,     // no such tag or item
  KDL_ERR_STATE = -120,      // refused by the state gate
  KDL_ERR_NOMEM = -130,
  KDL_ERR_NOREGION = -220,   // no such region or list
  KDL_ERR_NOOUTPUT = -240,   // the region has no output record
  KDL_ERR_DECODE = -510,     // page data could not be decoded
  KDL_ERR_NOMORE = -590,     // no more output data
  KDL_ERR_BYTEORDER = -1020, // not a little-endian machine
  KDL_ERR_NOVALUE = -9876,   // no such value (eng_value_get, eng_status_get)
};
