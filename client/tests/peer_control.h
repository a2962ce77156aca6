// peer_control.h: the control messages the tests post to the scripted
// server peer (rpc_peer.cpp), and the files it writes in $PEER_DIR.
//
// Files: argv.txt (its arguments, one a line), log.txt (one line per
// request: "proc=<n> in=<request bytes> chunks_in=<n> chunks_out=<n>",
// and for some procedures a line of their arguments first),
// req-<seq>.bin (the request bytes as reassembled), sent-<seq>.bin (data
// of tp_send_data), source.bin (read by tp_recv_data, else a pattern).
#pragma once

#include <cstdint>

#include "platform/msgwin.h"

enum : uint32_t { PEER_CTL = WM_USER + 100 };  // wparam: command, lparam: value

enum peer_command : uint32_t {
  PC_RV = 1,            // return value of every result (persistent)
  PC_ERR = 2,           // API error of every result (persistent)
  PC_STALL = 3,         // never answer the next request
  PC_LATE = 4,          // answer the next request after lparam ms
  PC_VERSION = 5,       // version word of every reply (0: the right one)
  PC_DIE = 6,           // exit at the next request without answering
  PC_ENDED = 7,         // answer the next request with 201
  PC_ODD = 8,           // answer the next request with code lparam
  PC_IGNORE_CLOSE = 9,  // ignore WM_CLOSE
  PC_NITEMS = 11,       // items returned (-1: as many as asked)
  PC_NVERT = 12,        // polygon vertices returned
  PC_GARBAGE = 13,      // next tp_get_value_array reply fails to decode
  PC_OVERGIVE = 14,     // return more than asked where a length is asked
  PC_PING = 15,         // answer with PEER_CTL PC_PING to the window lparam
  PC_PAD = 16,          // pad the next reply with zeros to lparam bytes
  PC_SLOW_CHUNK = 17,   // wait lparam ms before asking for the next request block
  PC_SEND_CONTROL = 18, // queue a control word for a tp_send_data reply (else 3)
  PC_GET_VALUE = 19,    // tp_get_value returns lparam for every tag (persistent)
  PC_RECV_PIECE = 20,   // queue a tp_recv_data piece: at most (lparam & 0xFFFFFF)
                        // bytes, control word lparam >> 24 (else as asked, 7)
  PC_REGION = 21,       // load region.txt (17 words of tp_get_region),
                        // region_text.bin (tag 22 of tp_inspect_region), source.bin
  // Status loop, cancel and scanner scripting.
  PC_STATUS = 30,       // load status.txt: one block a line (13 words), each
                        // api_get_status takes the next, the last repeats
  PC_LATE_N = 31,       // answer the next lparam requests late (PC_LATE's ms)
  PC_STATUS_WORD = 32,  // the status word of tp_save_training / tp_load_training
};

// Scanner values the peer returns: shorts counting up from
// PEER_SN_FIRST by item shape (tp_sn_inq's and tp_sn_get_config's), and
// the byte PEER_SN_BYTE for a one-byte value; with PC_OVERGIVE tp_sn_inq
// answers 8 bytes more than asked.
constexpr int16_t PEER_SN_FIRST = 1;
constexpr uint8_t PEER_SN_BYTE = 'Q';

// The text the peer returns from tp_sn_u_scnr_list.
constexpr char PEER_SCANNERS[] = "alpha\0beta";  // 11 bytes with the last 0
