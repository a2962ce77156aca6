// train.h: training data, the learned templates and font classes as one
// block.
//
//   entries:  D_MakeTraining, D_GetTraining, D_LoadTraining
//   state:    train_init, train_reset
//   helpers:  train_size_estimate, train_decode
//
// A block is an 8-byte header holding its total length in decimal
// (right-aligned, blanks before it) and an XDR record stream: magic 60156,
// version 3, the template-set header, font classes (43777), templates
// (43778) each with its alternatives (43780) and its bitmap (43784), and
// the end (43903). A block being loaded is decoded aside and installed
// only when it is whole and every template passes tmpl_data_check, so a
// failed load leaves the current set as it was.
#pragma once
#include <cstdint>

struct KDL_IOP;

enum : int32_t {
  TRAIN_MAGIC = 60156,
  TRAIN_VERSION = 3,
  TRAIN_REC_FONT = 43777,
  TRAIN_REC_TEMPLATE = 43778,
  TRAIN_REC_ALTER = 43780,
  TRAIN_REC_BITMAP = 43784,
  TRAIN_REC_END = 43903,
  TRAIN_HEADER = 8,
  TRAIN_MAX_LENGTH = 32 << 20,  // the longest block D_LoadTraining accepts
  TRAIN_NAME_MAX = 20,          // class names on the wire (held with a zero byte)
  TRAIN_LABEL_MAX = 6,          // alternative labels on the wire (likewise)
};

enum { TRAIN_ERR_DATA = -360, TRAIN_ERR_NOSLOT = -400 };

// D_MakeTraining: discards the training state, then (gate 33) builds the
// block of the current set. The total length, -130 without memory, -360
// when a filter fails, -120.
int32_t D_MakeTraining(void);
// D_GetTraining: writes up to count bytes of the block through the
// record's write procedure. The bytes written; 0 when nothing is left (the
// state is discarded once all is out).
int32_t D_GetTraining(int32_t count, KDL_IOP* iop);
// D_LoadTraining: takes count bytes of a block from the record (gate 31).
// While the block is incomplete, the bytes still missing (while the header
// itself is incomplete, the least number missing); then the result of
// decoding it (0, -360, -400 no free template-set slot, -130). A first
// piece of 0 bytes or of exactly the header, a header that is not a length
// of 9..TRAIN_MAX_LENGTH: -360. Any failure discards the state.
int32_t D_LoadTraining(int32_t count, KDL_IOP* iop);

// Engine start-up: no training state.
void train_init(void);
// Frees the block and clears the state.
void train_reset(void);

// Bytes enough for the block of the current set.
int64_t train_size_estimate(void);
// Decodes the XDR stream of `length` bytes and installs it. 0 or an error.
int32_t train_decode(const uint8_t* stream, uint32_t length);
