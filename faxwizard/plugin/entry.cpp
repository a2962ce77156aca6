// entry.cpp: the plug-in's start and its two exports.
//
// Holds: the load-time entry (registers the resources), InitSENDPILOT,
// ExecuteFaxWizard.
#include "sendpilot/sendpilot.h"
#include "wizard.h"

namespace {

// What the library entry does on process attach.
__attribute__((constructor)) void sendpilot_attach() { InitSENDPILOT(); }

}  // namespace

extern "C" int InitSENDPILOT(void) {
  kit_module_register(&sendpilot_module);
  return 1;
}

extern "C" int ExecuteFaxWizard(kit_wnd* parent, IPL_Memory* session, int print_item) {
  if (!session) return 0;
  // The fax application's libraries work on the host's context while the
  // wizard runs.
  kit_app* prev = kit_bind_app(parent ? parent->app : nullptr);
  CWnd host;  // the parent window's wrapper (borrowed, not attached)
  host.m_hWnd = parent;
  int result = 0;
  {
    CFxWizSheet sheet(&host);
    sheet.m_print_item = print_item;
    sheet.m_session = session;
    if (sheet.CreateFaxJob()) {
      int r = sheet.DoModal();
      result = (r == 3 || r == -1) ? 0 : 1;
    }
  }
  host.m_hWnd = nullptr;
  kit_bind_app(prev);
  return result;
}
