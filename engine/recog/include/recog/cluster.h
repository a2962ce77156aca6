// cluster.h: word clusters (record).
//
//   record:    KDL_CLUSTER, flag bits CLU_*
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_FRAGMENT;
struct KDL_LINE;

struct KDL_CLUSTER {
  int16_t top, bottom, left, right;
  KDL_CLUSTER* list_next;
  KDL_CLUSTER* list_prev;
  KDL_CLUSTER* next;
  KDL_CLUSTER* prev;
  KDL_LINE* line;
  KDL_BOX* boxes;           // owned, left to right
  KDL_FRAGMENT* fragments;  // owned
  uint32_t word_hash;
  int32_t lex_classes;
  uint32_t retry_templates;
  int8_t font_votes[2];
  uint32_t flags;
  uint16_t lex_flags;
  uint16_t retry_batch;
  uint16_t serial;
  uint16_t fragment_flags;
  int16_t region;
  uint16_t confidence;
  uint16_t font_class;
  uint8_t schedule_state;
  uint8_t passes;
};

enum : uint32_t {
  CLU_WORDS_BUILT = 0x1,
  CLU_LEX_DONE = 0x2,
  CLU_ACCEPTED = 0x80,
  CLU_FINISHED = 0x1000,
  CLU_DROP_CAP = 0x8000,
};
