// verify.h: verification of doubtful words by a verifier beside the host:
// the answer blocks of words, their presentation and the verifier's walk
// through them, the alignment of the answers with the boxes, and the
// entries through which the verifier reads results and images and answers.
//
//   record:    VFY_CHAR (one character of an answer block)
//   entries:   D_VImageGenerate, D_GetVImage, D_ReadVImageSupplement,
//              D_ReadVResults, D_WriteVResults, D_VerifierCommandRet,
//              D_CancelVerifier
//   engine:    eng_vfy_init (fills recognition's verification slots),
//              eng_vfy_answer_block, eng_vfy_apply
//
// The entries need a waiting verification (state 0x2000) and answer -120
// without one; they pass no state gate.
#pragma once
#include <cstdint>

struct KDL_IOP;
struct KDL_CLUSTER;

// One character of a word's answer: pos bit 0 doubtful, bits 1-15 the
// 1-based box it belongs to (0: it continues the previous character's box).
struct VFY_CHAR {
  uint16_t pos;
  uint8_t ch;    // 0x88 a box without a character, 0x89 the reject mark; 0 ends
  uint8_t conf;  // score / 10, at most 100
};
enum { VFY_MAX_BOXES = 100, VFY_MAX_CHARS = 2994, VFY_RANGE_CHARS = 200 };

int D_VImageGenerate(int32_t rows, int32_t width, int32_t mode, int32_t whole, int32_t ruler,
                     int32_t* size);
int D_GetVImage(const KDL_IOP* iop);
int D_ReadVImageSupplement(int32_t out[9]);
int D_ReadVResults(const KDL_IOP* iop);
int D_WriteVResults(const KDL_IOP* iop);
int D_VerifierCommandRet(int32_t command, int32_t value);
int D_CancelVerifier(void);

// Empties the verification record and installs the verification calls in
// recognition's slots; 0.
int eng_vfy_init(void);

// The answer block of a word's boxes (at most `cap` records and the 0
// record): the count, or -1 (more than 100 boxes or `cap` records).
int eng_vfy_answer_block(const KDL_CLUSTER* word, VFY_CHAR* out, int cap);
// Aligns an answer block (command `command`) with the word's boxes and
// settles them; 0, or -1 when it cannot be aligned (nothing changed).
int eng_vfy_apply(KDL_CLUSTER* word, const VFY_CHAR* block, int32_t command);
