// engine.h: engine start-up, shutdown and document sessions.
//
//   entries:  D_StartupKrel, D_ShutdownKrel, D_StartSession, D_EndSession
//   options:  eng_startup_option_get
//
// Every entry passes the state gate first and changes nothing when it is
// refused (-120).
#pragma once
#include <cstdint>

struct TAGOBJ;

// D_StartupKrel: start-up options (tags 1 memory maximum, 2 reserve,
// 3 span-pool spans, 4 low-water mark of free spans) applied over their
// defaults, then memory and every module started. 0 and state 0x1, or the
// first failure (-101 unknown option, -100 limits mem_init refuses, -130
// the memory probe failed, -1020 a big-endian machine, ...).
int D_StartupKrel(int32_t count, const TAGOBJ* options);
// D_ShutdownKrel: releases what the engine holds; 0 or -120.
int D_ShutdownKrel(void);
// D_StartSession: opens a document session writing output kind `kind`
// (-1: engine value 22) for document `name`. 0, -100 for a kind not
// accepted, -120.
int D_StartSession(int32_t kind, const char* name);
// D_EndSession: closes the session and everything of its pages. 0 or -120.
int D_EndSession(void);

// One start-up option; -9876 for an unknown tag.
int32_t eng_startup_option_get(uint32_t tag);
