// text_out.h: the writers' shared state that the document model resets,
// and the byte procedure the writers emit through.
//
//   state:    out_reset, out_byte_proc
//   hooks:    out_format_hooks_install
//
// Placeholders (text_out_stub.cpp) until the text-output entry points and
// the writers exist: out_reset keeps the header-pending word only.
#pragma once
#include <cstdint>

// The routine the writers hand each output byte to; null when none.
typedef int (*out_byte_fn)(int byte);
extern out_byte_fn out_byte_proc;

// 1 while the output header is still to be written.
extern int out_header_pending;

// out_reset: the output header becomes pending unless flag is 2. (The
// written marks of the page's lines are the writers' and are cleared with
// them.)
void out_reset(int flag);

// Installs out_reset and the byte-procedure clear into the document model
// (fa_output_hooks_set). Engine start-up calls it before fa_startup.
void out_format_hooks_install(void);
