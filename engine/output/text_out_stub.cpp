// text_out_stub.cpp: placeholder text-output state until the writers exist.
//
//   state:    out_reset, out_byte_proc, out_header_pending
//   hooks:    out_format_hooks_install
#include <output/text_out.h>

#include <format/format.h>

out_byte_fn out_byte_proc = nullptr;
int out_header_pending = 1;

void out_reset(int flag) {
  if (flag != 2) out_header_pending = 1;
  // Slot: the written mark of every line of the current page is cleared
  // here once the writers keep one.
}

namespace {
void byte_proc_clear(void) { out_byte_proc = nullptr; }
}  // namespace

void out_format_hooks_install(void) {
  static const FA_OUTPUT_HOOKS hooks = {out_reset, byte_proc_clear, nullptr};
  fa_output_hooks_set(&hooks);
}
