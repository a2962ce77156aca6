// derive.h: the engine's program data that mkpack derives from the
// training faces: the accent network's values and the italic thresholds.
//
//   accent:   AccentSample, accent_label, kAccentText, train_accent_net,
//             accent_values_source
//   italic:   SlantSample, derive_italic, italic_values_source
//
// Both are written as C++ sources (mkpack -g) that the engine compiles;
// the same faces give the same sources, so a test writes them again and
// compares them with the committed ones.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recog/classify.h"

// ---- accent network ----

struct AccentSample {
  int32_t in[CLS_ACCENT_INPUTS];
  uint8_t label;  // the output that should win
};

// The characters the network learns, and the output each should win: 0 e
// grave, 1 i acute, 2 i diaeresis (and their capitals), 3 and 4 the two
// marks the network also knows, 5 the other e and i forms (no accent of its
// three). -1 for a character it does not learn.
extern const std::string kAccentText;
int accent_label(uint8_t code);

struct AccentTraining {
  // The training samples decided right, the mean over the outputs of
  // each one's share: by the float net, by the integer net over the values.
  double float_rate = 0;
  double int_rate = 0;
  bool stand_in = false;  // training failed: the values answer output 3
};

// Trains 81-10-6 in the engine's integer units (layer scales 502 and 1552)
// and rounds to signed bytes; a fixed seed, so the same samples give the
// same values. A stand-in answering output 3 (no change) when the integer
// net decides fewer than 90 % of the samples right (each output's share
// weighing the same).
CLS_ACCENT_VALUES train_accent_net(const std::vector<AccentSample>& samples, AccentTraining* report);
// The decision of the integer net over v (as the engine runs it).
int accent_decide(const CLS_ACCENT_VALUES& v, const int32_t* in);
std::string accent_values_source(const CLS_ACCENT_VALUES& v);

// ---- italic thresholds ----

struct SlantSample {
  uint8_t code;
  bool italic;   // from an italic face
  int16_t slant; // the feature record's slant
};

// Per class the slant threshold that best tells upright faces from italic
// ones (above it italic), 127 where the slant does not tell them apart (or
// no glyph was seen); the examples every pack relies on are kept.
// derived (when given) receives the thresholds as the data alone gives
// them, before the examples are put back.
void derive_italic(const std::vector<SlantSample>& samples, int16_t out[384], int16_t* derived = nullptr);
std::string italic_values_source(const int16_t* t);
