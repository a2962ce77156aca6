// iaerror.h: the image library's result codes.
//
// Every pixmill operation returns one of these. Engine wrappers turn any
// non-zero code into their own -8 (KDL_ERR_LIBRARY).
#pragma once

enum PIXMILL_ERR : int {
  PIXMILL_OK = 0,
  PIXMILL_ERR_NOMEM = 1,      // a memory hook returned null
  PIXMILL_ERR_BADARG = 2,     // negative size, bad connectivity, factor or pad-mask depth
  PIXMILL_ERR_NOSKEW = 3,     // no skew estimate
  PIXMILL_ERR_GENERATED = 6,  // code generators: accepted as success by their callers
  PIXMILL_ERR_DEPTH = 8,      // unsupported or mismatched depth
  PIXMILL_ERR_ANGLE = 9,      // rotation angle beyond 910 units of 1/32768 turn
  PIXMILL_ERR_ABORTED = 14,   // the abort query answered non-zero
};
