// sendpilot.h: the exports of the send-fax wizard plug-in (libsendpilot.so).
//
// A host loads the library, resolves these two names and calls them. The
// parent window is the host's main window in the kit (see fxkit/kit.h);
// through it the plug-in reaches the host's settings, automation classes
// and scripted user.
#pragma once

struct kit_wnd;
class IPL_Memory;

#define SENDPILOT_API __attribute__((visibility("default")))

extern "C" {

// Registers the plug-in's resources with the kit (also done when the
// library is loaded). Returns 1.
SENDPILOT_API int InitSENDPILOT(void);

// Runs the send-fax wizard modally on parent.
//   session     the host's phonebook data session (borrowed); null returns 0
//   print_item  the host's item to print; > 0 makes a print job
// Returns 1 when the wizard ended through Finish, 0 when it was cancelled or
// could not start (no session, no "Sendara.SendFax" object). The job is sent
// or dropped before it returns.
SENDPILOT_API int ExecuteFaxWizard(kit_wnd* parent, IPL_Memory* session, int print_item);
}

using InitSENDPILOT_fn = int (*)(void);
using ExecuteFaxWizard_fn = int (*)(kit_wnd*, IPL_Memory*, int);
