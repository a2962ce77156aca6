// laypass.cpp: the block passes: margin zone, running heads and feet,
// heading votes, and captions found by a small network over pairs of a
// graphic and a text block.
//
//   passes:    lay_block_passes (lay_running_heads, lay_running_feet,
//              lay_running_prune, lay_headings_vote, lay_captions_find)
//   features:  lay_feature_put
//   network:   lay_caption_tables
#include <page/layout.h>

#include <recog/net.h>

#include <algorithm>
#include <cstring>

namespace {

// Computed in 64 bits because callers multiply heights by widths, and a product of two 32-bit
// extents could overflow.
int64_t height_of(const KDL_LAYOUT_BLOCK& b) { return int64_t(b.bottom) - b.top + 1; }
int64_t width_of(const KDL_LAYOUT_BLOCK& b) { return int64_t(b.right) - b.left + 1; }

// The caption network's tables as printed (signed bytes in hexadecimal).
constexpr LAY_CAPTION_NET kCaptionNet = {
    {
        0x55, 0x4f, 0xa2, 0x08, 0xac, 0xf4, 0x81, 0x13, 0x04, 0x39, 0x50, 0xfb, 0x4c, 0xfe, 0x30, 0x1e,
        0x37, 0x7d, 0xa7, 0x2a, 0x43, 0xc3, 0x3f, 0x0e, 0x29, 0xd6, 0x1f, 0x4f, 0x1a},
    {
        0xd3, 0xe8, 0x49, 0xfd, 0x20, 0x06, 0x0c, 0xfa, 0x01, 0xe5, 0xdb, 0xfe, 0xca, 0xfe, 0xe4, 0x04,
        0xe5, 0xe1, 0x00, 0x08, 0xf7, 0x07, 0xb3, 0x00, 0x09, 0x11, 0xff, 0xf3, 0xf6},
    1125,
    {0x31, 0x0a, 0x58, 0xe9},
    891,
    {{
         0xed, 0xe2, 0x0b, 0xfc, 0x2d, 0xfe, 0x46, 0x05, 0x00, 0xf9, 0xba, 0xfb, 0x7d, 0xfc, 0xcf,
         0x05, 0x04, 0xe5, 0xd1, 0x15, 0x2b, 0xa9, 0x34, 0xff, 0x16, 0x10, 0x08, 0x04, 0x06},
     {
         0x30, 0xbc, 0xd2, 0xfe, 0xdb, 0xfe, 0xb3, 0xed, 0x05, 0xf6, 0xcc, 0xfe, 0x0c, 0xfe, 0x24,
         0x08, 0x3e, 0x7f, 0x1a, 0x1d, 0xdc, 0x0a, 0x07, 0xf2, 0x09, 0x28, 0xe1, 0x1b, 0xfe},
     {
         0xb2, 0xf5, 0xb1, 0x00, 0x1c, 0x0a, 0xb1, 0x04, 0x05, 0xc8, 0x3f, 0xff, 0xd8, 0xfd, 0x59,
         0x18, 0xe1, 0xf0, 0xc3, 0x0f, 0xea, 0x20, 0xec, 0x09, 0x19, 0x0c, 0x17, 0x51, 0xdf},
     {
         0x25, 0x22, 0xee, 0x05, 0xcf, 0x0b, 0x06, 0x04, 0x02, 0xf8, 0x1f, 0x00, 0x07, 0xfa, 0x20,
         0x06, 0x23, 0xc6, 0x25, 0xf0, 0xc0, 0x16, 0xcb, 0xf4, 0xef, 0x05, 0xf6, 0xf3, 0xf1}},
    {0xf8, 0x03},
    2034,
    {{0x9b, 0x9e, 0x8d, 0x40}, {0x72, 0x6f, 0x7f, 0xbb}},
};

}  // namespace

const LAY_CAPTION_NET* lay_caption_tables(void) { return &kCaptionNet; }

// Appends one network input in fixed point, where 512 stands for 1.0. A size of 12 over 18 becomes
// 12 * 512 / 18 = 341. Results are held between 0 and 2560, so negative values read as 0 and
// nothing exceeds 5.0. A divisor of 0 makes the input a flag, 512 for any nonzero value. The
// caller's array must have room at the current count.
void lay_feature_put(int32_t* vector, int64_t value, int64_t divisor, int* count) {
  int64_t v;
  if (divisor == 0)
    v = value != 0 ? 512 : 0;
  else
    v = std::clamp<int64_t>(value * 512 / divisor, 0, 2560);
  vector[(*count)++] = int32_t(v);
}

namespace {

struct Pass {
  int32_t** m;
  KDL_LAYOUT_BLOCK* t;
  int n;
  const KDL_LAYOUT_BLOCK* g;
  int gn;
  const uint16_t* in;
  int32_t page_width, page_height, text_width, text_left, text_right, head_line, size_measure;
};

// Both tests are needed: the line count alone would admit a tall single line, and the height alone
// two small lines.
bool one_line_body(const KDL_LAYOUT_BLOCK& b) {
  return b.kind == LAY_KIND_BODY && height_of(b) <= 20 && b.lines == 1;
}

// Takes the head or foot kind back from blocks that do not sit at the edge of the page content,
// then from those too tall for their group. Margin blocks do not influence the reference edge.
void running_prune(Pass& P, uint32_t kind) {
  KDL_LAYOUT_BLOCK* t = P.t;
  const bool heads = kind == LAY_KIND_HEAD;
  // For heads this becomes the smallest top, with other blocks counted 10 points higher than they
  // are. Since a head must start less than 10 below it, a body block at 100 strips heads that
  // start at 100 or lower, and a head at 40 strips another at 55.
  int64_t ref = heads ? INT64_MAX : 0;
  bool any = false;
  for (int i = 0; i < P.n; i++) {
    const KDL_LAYOUT_BLOCK& b = t[i];
    if (b.kind == LAY_KIND_MARGIN) continue;
    any = true;
    if (heads)
      ref = std::min<int64_t>(ref, b.kind == kind ? b.top : std::max(b.top - 10, 0));
    else
      ref = std::max<int64_t>(ref, b.kind == kind ? b.bottom : height_of(b) > 32 ? int64_t(b.bottom) + 20 : 0);
  }
  if (!any) return;
  for (int i = 0; i < P.n; i++) {
    KDL_LAYOUT_BLOCK& b = t[i];
    if (b.kind != kind) continue;
    // For feet, other blocks taller than 32 points count 20 lower than their bottom and shorter
    // ones do not count. A tall block ending at 700 gives 720, so a foot must end at 710 or below
    // to stay.
    if (heads ? b.top >= ref + 10 : b.bottom < std::max<int64_t>(ref - 10, 0)) b.kind = LAY_KIND_BODY;
  }
  // Among the survivors, one at least twice as tall as the smallest goes back to body text. It is
  // measured after the first pass so that blocks already dropped do not set the smallest height.
  int64_t least = INT64_MAX;
  for (int i = 0; i < P.n; i++)
    if (t[i].kind == kind) least = std::min(least, height_of(t[i]));
  for (int i = 0; i < P.n; i++)
    if (t[i].kind == kind && height_of(t[i]) >= 2 * least) t[i].kind = LAY_KIND_BODY;
}

void running_heads(Pass& P) {
  // The measure is five times the mean size, so 24 percent of it is about 1.2 times the mean. A
  // mean of 12 gives a measure of 60 and a limit of 1490 / 100 = 14.
  const int64_t limit = (24 * int64_t(P.size_measure) + 50) / 100;
  for (int i = 0; i < P.n; i++) {
    KDL_LAYOUT_BLOCK& b = P.t[i];
    // A candidate has no predecessor in the precedence matrix and starts at most 72 points below
    // the head line; starting above that line also passes.
    if (one_line_body(b) && P.in[i] == 0 && int64_t(b.top) - P.head_line <= 72 && b.font_size <= limit) {
      b.kind = LAY_KIND_HEAD;
      b.position = lay_position_class(&b, P.text_left, P.text_right);
    }
  }
  // Pruning waits until the marking is done, because it compares the candidates with one another.
  running_prune(P, LAY_KIND_HEAD);
}

void running_feet(Pass& P) {
  // Feet may be larger than heads: 35 percent of the measure is about 1.75 times the mean size, or
  // 21 for a mean of 12.
  const int64_t limit = (35 * int64_t(P.size_measure) + 50) / 100;
  for (int i = 0; i < P.n; i++) {
    KDL_LAYOUT_BLOCK& b = P.t[i];
    // An empty matrix row means nothing follows the block, the counterpart of the zero in-degree
    // asked of heads.
    if (one_line_body(b) && lay_no_successor(P.m, P.n, i) && b.font_size <= limit) {
      b.kind = LAY_KIND_FOOT;
      b.position = lay_position_class(&b, P.text_left, P.text_right);
    }
  }
  running_prune(P, LAY_KIND_FOOT);
}

// Turns body blocks into headings when at least four of five signs agree. Heads and feet found
// earlier are no longer body text and do not take part.
void headings_vote(Pass& P) {
  for (int i = 0; i < P.n; i++) {
    KDL_LAYOUT_BLOCK& b = P.t[i];
    if (b.kind != LAY_KIND_BODY) continue;
    const int64_t h = height_of(b);
    const bool alone = lay_alone_in_band(P.t, P.n, i, P.page_width);
    // The signs are size 14 or more, size above the body mean, bold, at least four times as wide
    // as high, and alone in its band. With a mean of 12, a bold block of size 14 that is 200 by 20
    // points has four votes even with a neighbour beside it.
    const int votes = (b.font_size >= 14) + (5 * int64_t(b.font_size) > P.size_measure) + (b.bold != 0) +
                      (h > 0 && width_of(b) / h >= 4) + alone;
    if (votes < 4) continue;
    b.kind = LAY_KIND_HEADING;
    if (alone && lay_page_centred(&b, P.page_width)) b.spans_page = 1;
  }
}

// The 29 inputs of a graphic and a text block.
void caption_inputs(const Pass& P, const KDL_LAYOUT_BLOCK& G, const KDL_LAYOUT_BLOCK& T, int32_t* v) {
  // Extents are raised to at least 1 because a divisor of 0 would make lay_feature_put treat the
  // value as a flag.
  const int64_t gw = std::max<int64_t>(width_of(G), 1), gh = std::max<int64_t>(height_of(G), 1);
  const int64_t tw = std::max<int64_t>(P.text_width, 1), pw = std::max<int64_t>(P.page_width, 1),
                ph = std::max<int64_t>(P.page_height, 1);
  int n = 0;
  // The order of these calls is the order of the network's inputs. Adding, dropping or moving one
  // shifts the rest onto scales and weights meant for other values.
  lay_feature_put(v, lay_small_graphic(&G, int32_t(pw), int32_t(tw), int32_t(ph)), 0, &n);
  lay_feature_put(v, gw, tw, &n);
  lay_feature_put(v, gh, ph, &n);
  lay_feature_put(v, G.top, ph, &n);
  const int64_t gap = lay_gap(&G, &T);
  const bool beside = T.right < G.left || T.left > G.right;
  lay_feature_put(v, T.top, ph, &n);
  lay_feature_put(v, ph - G.bottom, ph, &n);
  lay_feature_put(v, width_of(T) * height_of(T), gw * gh, &n);
  lay_feature_put(v, lay_centre_offset(&T, &G), 100, &n);
  lay_feature_put(v, lay_overlap_percent(&G, &T), 100, &n);
  lay_feature_put(v, T.italic, 0, &n);
  lay_feature_put(v, T.bold, 0, &n);
  lay_feature_put(v, T.fixed_pitch, 0, &n);
  lay_feature_put(v, T.font_size, 18, &n);
  // The measure is five times the mean size, so text of average size gives about 102 here and not
  // 512.
  lay_feature_put(v, T.font_size, P.size_measure, &n);
  lay_feature_put(v, lay_far_gap(&G, &T), 72, &n);
  lay_feature_put(v, lay_text_between(&G, &T, P.t, P.n), 0, &n);
  lay_feature_put(v, lay_above_reach(&G, &T), 0, &n);
  lay_feature_put(v, gap, 36, &n);
  lay_feature_put(v, lay_align_misfit(&G, &T), 720, &n);
  lay_feature_put(v, gap, std::max<int64_t>(lay_facing_extent(&G, &T), 1), &n);
  lay_feature_put(v, T.between, 0, &n);
  lay_feature_put(v, lay_facing_aspect(&G, &T), 400, &n);
  lay_feature_put(v, lay_align_fit(&G, &T), 100, &n);
  lay_feature_put(v, beside, 0, &n);
  lay_feature_put(v, T.right < G.left, 0, &n);
  lay_feature_put(v, T.left > G.right, 0, &n);
  // The same flag as three inputs earlier. It fills its own position with its own weights, so it
  // cannot be removed as a duplicate.
  lay_feature_put(v, beside, 0, &n);
  lay_feature_put(v, T.bottom < G.top, 0, &n);
  lay_feature_put(v, T.top > G.bottom, 0, &n);
}

void captions_find(Pass& P) {
  KDL_NET* net = nullptr;
  // If the network cannot be made, the captions are left as they are and the other passes still
  // count.
  if (cls_nn_create(LAY_CAPTION_INPUTS, 4, 2, &net, 0) != 0) return;
  const LAY_CAPTION_NET& C = kCaptionNet;
  KDL_NN_LAYER& hidden = net->layers[0];
  KDL_NN_LAYER& out = net->layers[1];
  // The layers read the tables in place; the network does not own them.
  auto bytes = [](const uint8_t* p) { return reinterpret_cast<int8_t*>(const_cast<uint8_t*>(p)); };
  hidden.biases = bytes(C.hidden_biases);
  hidden.weights = bytes(&C.hidden_weights[0][0]);
  hidden.scale = C.hidden_scale;
  out.biases = bytes(C.output_biases);
  out.weights = bytes(&C.output_weights[0][0]);
  out.scale = C.output_scale;
  for (int k = 0; P.g && k < P.gn; k++) {
    const KDL_LAYOUT_BLOCK& G = P.g[k];
    const int64_t area = std::max<int64_t>(width_of(G), 1) * std::max<int64_t>(height_of(G), 1);
    for (int i = 0; i < P.n; i++) {
      KDL_LAYOUT_BLOCK& T = P.t[i];
      // Blocks that are already captions stay in the running, so a later graphic with a better
      // score can take them over.
      if (T.kind != LAY_KIND_BODY && T.kind != LAY_KIND_CAPTION) continue;
      // Cheap tests before the network: the text must lie within 36 points of the graphic, be at
      // most 144 high and cover no more area than the graphic.
      if (lay_gap(&G, &T) > 36 || height_of(T) > 144 || width_of(T) * height_of(T) > area) continue;
      int32_t v[LAY_CAPTION_INPUTS];
      caption_inputs(P, G, T, v);
      cls_nn_forward(v, LAY_CAPTION_INPUTS, C.input_factor, reinterpret_cast<const int8_t*>(C.input_scales),
                     reinterpret_cast<const int8_t*>(C.input_offsets));
      cls_nn_run(v, net);
      const int32_t s = net->outputs[0];
      // The score must beat the one the block already holds. That starts at 0 after
      // lay_block_init, so a score of exactly 0 attaches nothing, and of two equal scores the
      // earlier graphic keeps the caption.
      if (s >= 0 && s > T.caption_score) {
        T.kind = LAY_KIND_CAPTION;
        T.graphic = int16_t(G.id);
        // Compares the graphic's middle height with the caption's top. A graphic from 100 to 200
        // has its middle at 150, so text starting at 205 is below it, and so is text at its side
        // that starts at 150 or lower.
        T.caption_below = (int64_t(G.top) + G.bottom) / 2 <= T.top ? 1 : 0;
        T.caption_score = int16_t(s);
      } else if (s < 0 && T.kind == LAY_KIND_CAPTION && T.graphic == int16_t(G.id)) {
        // A detached caption is body text again: nothing of the caption
        // stays, so its entry does not read as a caption below.
        T.kind = LAY_KIND_BODY;
        T.graphic = -1;
        T.caption_below = 0;
        T.aside = 0;
        T.caption_score = 0;
      }
    }
  }
  cls_nn_free(net);
}

}  // namespace

void lay_block_passes(int32_t** m, KDL_LAYOUT_BLOCK* t, int n, const KDL_LAYOUT_BLOCK* g, int gn,
                      const uint16_t* in, int32_t page_width, int32_t page_height, int32_t text_width,
                      int32_t text_left, int32_t text_right, int32_t head_line, bool host_text, bool full,
                      bool headings, int32_t size_measure) {
  // A null graphics array forces the count to 0, whatever the caller passed.
  Pass P{m, t, n, g, g ? gn : 0, in, page_width, page_height, text_width, text_left, text_right, head_line,
         size_measure};
  // Margin blocks are settled first. With host text they become body text and can take part in the
  // later votes; otherwise they keep their kind and gain a position.
  for (int i = 0; i < n; i++) {
    if (t[i].kind != LAY_KIND_MARGIN) continue;
    if (host_text)
      t[i].kind = LAY_KIND_BODY;
    else
      t[i].position = lay_position_class(&t[i], text_left, text_right);
  }
  // Heads go before feet: a block taken as a head is no longer body text, so a lone line that
  // would fit both ends up as a head.
  if (!host_text) {
    running_heads(P);
    running_feet(P);
  }
  // Voting before the caption search keeps headings out of it, since that search looks only at
  // body text and captions.
  if (full && headings) headings_vote(P);
  if (full) captions_find(P);
  // Without headings, blocks that arrived with that kind are turned back into body text.
  if (!headings)
    for (int i = 0; i < n; i++)
      if (t[i].kind == LAY_KIND_HEADING) t[i].kind = LAY_KIND_BODY;
}
