// module.cpp: the shared library's own translation unit; everything else
// comes from the plug-in's classes linked in whole.
#include "sendpilot/sendpilot.h"
