// Training data: a synthetic set made, handed out and loaded back in
// pieces, checked field by field and against an independent reading of
// the block with the system's XDR decoder; the size estimate; the slot a
// loaded set takes; malformed blocks, each refused with the current set
// left as it was.
#include "entry_env.h"

#include "api/iop.h"
#include "api/train.h"

#include <core/bytebuf.h>
#include <core/errors.h>
#include <recog/cellgrid.h>
#include <recog/font.h>
#include <recog/template.h>

#include <rpc/xdr.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- a plain image of the training state, for comparisons ----

struct AlterImage {
  // Unsigned although the engine's key is signed: engine_image casts it, so a key of -1 becomes
  // 0xFFFFFFFF, the same word oracle_decode reads from the stream.
  uint32_t key;
  uint16_t weight;
  uint8_t votes[2];
  std::string label;
  bool operator==(const AlterImage&) const = default;
};
// One template with its alternatives and bitmap. Planes holds rows and columns in turn for the
// four maps, and cells holds the maps back to back, so the sum of rows times columns gives the
// length of cells.
struct TemplateImage {
  uint16_t f[6];  // height, width, distance, fragment size and count, uses
  std::vector<AlterImage> alts;
  uint16_t density, stroke;
  uint16_t planes[8];
  std::vector<uint8_t> cells;
  bool operator==(const TemplateImage&) const = default;
};
struct ClassImage {
  // 31 of the 36 elements are filled: 18 for six measures, 1 column width, 9 for three vote
  // records, 3 for the stroke. The default comparison reads the rest too, so an image must start
  // value-initialized, as both class_image and oracle_decode do.
  int32_t ints[36];  // the measures, votes and column width in record order
  int16_t size, pitch;
  std::string name;
  uint16_t flags, merged;
  bool operator==(const ClassImage&) const = default;
};
struct SetImage {
  uint32_t total;
  // Index 4 is held, 5 is valid, 6 is the mode, 7 and 8 are the resolutions; the round trip test
  // patches index 5 by number.
  uint16_t head[9];  // extents, held, valid, mode, resolutions
  std::vector<ClassImage> classes;
  std::vector<std::vector<TemplateImage>> lists = std::vector<std::vector<TemplateImage>>(100);
  bool operator==(const SetImage&) const = default;
};

// Flattens a class record in the order the stream carries its integers, with size and pitch taken
// out into fields of their own. A change of order here has to be matched by the 9, 10 and 12
// integer runs in oracle_decode.
ClassImage class_image(const KDL_FONT_CLASS* c) {
  ClassImage im{};
  const KDL_MEASURE* m1[] = {&c->capital, &c->ascender, &c->small, &c->width[0], &c->width[1],
                             &c->width[2]};
  int i = 0;
  for (const KDL_MEASURE* m : m1) im.ints[i++] = m->sum, im.ints[i++] = m->mean, im.ints[i++] = m->count;
  im.ints[i++] = c->column_width;
  for (const KDL_VOTES* v : {&c->pitch_votes, &c->slant_votes, &c->serif_votes})
    im.ints[i++] = v->first, im.ints[i++] = v->second, im.ints[i++] = v->total;
  im.ints[i++] = c->stroke.sum, im.ints[i++] = c->stroke.mean, im.ints[i++] = c->stroke.count;
  im.size = c->size;
  im.pitch = c->pitch;
  // Bounded by the array, so a name without a closing zero would not be read past its end.
  im.name = std::string(c->name, strnlen(c->name, sizeof c->name));
  im.flags = c->flags;
  im.merged = c->merged_into;
  return im;
}

// The current set as it stands in the engine.
SetImage engine_image() {
  SetImage im{};
  const KDL_TEMPLATE_SET* s = tmpl_current;
  // A set with held at 0 counts as no set at all and gives the empty image, which is why build_set
  // never leaves held at 0.
  if (!s || !s->held) return im;
  im.total = s->alternatives_total;
  const uint16_t h[9] = {s->max_height, s->min_height, s->max_width, s->min_width, s->held,
                         s->valid, s->mode, s->x_dpi, s->y_dpi};
  std::memcpy(im.head, h, sizeof h);
  // Classes are numbered from 2 without gaps; the first empty table entry ends the list, so a
  // class placed after a gap would not be compared.
  for (int k = 2; k <= FONT_LAST_CLASS && font_class_table[k]; k++)
    im.classes.push_back(class_image(font_class_table[k]));
  for (int b = 0; b < 100; b++)
    for (const KDL_MPD* t = s->buckets[b]; t; t = t->next) {
      TemplateImage ti{};
      const uint16_t f[6] = {t->height, t->width, t->distance, t->fragment_size,
                             t->fragment_count, t->uses};
      std::memcpy(ti.f, f, sizeof f);
      // Both lists are walked in link order, and the order is part of the comparison: a load that
      // kept the same alternatives but reversed them would fail.
      for (const KDL_ALTER* a = t->alternatives; a; a = a->next)
        ti.alts.push_back({uint32_t(a->key), a->weight, {a->votes[0], a->votes[1]},
                           std::string(reinterpret_cast<const char*>(a->text))});
      // The data block is one allocation: the descriptor first, then the cells of the four maps
      // with nothing between them.
      const auto* d = static_cast<const KDL_OBJECT_DESC*>(t->data);
      ti.density = d->density;
      ti.stroke = d->stroke;
      size_t n = 0;
      for (int p = 0; p < 4; p++) {
        ti.planes[2 * p] = d->maps[p].rows;
        ti.planes[2 * p + 1] = d->maps[p].columns;
        n += size_t(d->maps[p].rows) * d->maps[p].columns;
      }
      // Reads the cells straight after the descriptor and ignores the offsets stored in the maps,
      // which build_set lays out to the same effect.
      const auto* cells = reinterpret_cast<const uint8_t*>(d) + sizeof *d;
      ti.cells.assign(cells, cells + n);
      im.lists[size_t(b)].push_back(ti);
    }
  return im;
}

// The test's own reading of a block with the system's XDR decoder.
bool oracle_decode(const std::vector<uint8_t>& block, SetImage* im) {
  // Written apart from the engine's own reader so that a mistake shared by its writer and reader
  // still shows. It is meant for blocks the engine made: list numbers are not checked here. On
  // false, the image may be partly filled.
  if (block.size() < 8) return false;
  const std::string head(block.begin(), block.begin() + 8);
  // The first 8 bytes are the whole block's length in decimal, these 8 included; std::stoul skips
  // the blanks that pad it on the left.
  if (std::stoul(head) != block.size()) return false;
  XDR x;
  // Decoding starts after the text header, so stream positions count from byte 8 of the block. The
  // const_cast is needed for the signature; XDR_DECODE only reads the memory.
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<uint8_t*>(block.data())) + 8,
                u_int(block.size() - 8), XDR_DECODE);
  auto u32 = [&](uint32_t* v) { return xdr_u_int(&x, v); };
  uint32_t w = 0;
  // Both reads share w, so the order of the tests matters: the magic number is checked before the
  // version overwrites it.
  if (!u32(&w) || w != 60156 || !u32(&w) || w != 3) return false;
  *im = SetImage{};
  if (!u32(&im->total)) return false;
  // XDR has no 16-bit unit here: each field travels as a 32-bit word and is narrowed after
  // reading.
  for (uint16_t& h : im->head) {
    if (!u32(&w)) return false;
    h = uint16_t(w);
  }
  // The template that the next alternative and bitmap records belong to. It points into a vector,
  // and stays good because push_back on a list happens only in the template branch, which sets it
  // again at once.
  TemplateImage* cur = nullptr;
  // Records come as a type word and a body: 43777 a class, 43778 a template, 43780 an alternative,
  // 43784 a bitmap. 43903 ends the stream, and running out of bytes before it fails the read of
  // the type.
  for (;;) {
    uint32_t type;
    if (!u32(&type)) return false;
    if (type == 43903) break;
    if (type == 43777) {
      ClassImage c{};
      int i = 0;
      // Nine integers are the capital, ascender and small measures. After size come ten, the three
      // widths and the column width; after pitch come twelve, the votes and the stroke.
      for (int k = 0; k < 9; k++)
        if (!xdr_int(&x, &c.ints[i++])) return false;
      int v;
      if (!xdr_int(&x, &v)) return false;
      c.size = int16_t(v);
      for (int k = 0; k < 10; k++)
        if (!xdr_int(&x, &c.ints[i++])) return false;
      if (!xdr_int(&x, &v)) return false;
      c.pitch = int16_t(v);
      for (int k = 0; k < 12; k++)
        if (!xdr_int(&x, &c.ints[i++])) return false;
      // Starting from null makes xdr_string allocate the text, so it has to be freed here after
      // copying.
      char* name = nullptr;
      if (!xdr_string(&x, &name, 20)) return false;
      c.name = name;
      free(name);
      if (!u32(&w)) return false;
      c.flags = uint16_t(w);
      if (!u32(&w)) return false;
      c.merged = uint16_t(w);
      im->classes.push_back(c);
    } else if (type == 43778) {
      TemplateImage t{};
      for (uint16_t& f : t.f) {
        if (!u32(&w)) return false;
        f = uint16_t(w);
      }
      // The stream holds no list number; it follows from the width, f[1]. Widths 396 to 399 give
      // list 99, the last of the 100.
      auto& list = im->lists[size_t(t.f[1] / 4)];
      list.push_back(t);
      cur = &list.back();
    } else if (type == 43780) {
      AlterImage a{};
      if (!cur || !u32(&a.key) || !u32(&w)) return false;
      a.weight = uint16_t(w);
      for (uint8_t& v : a.votes) {
        if (!u32(&w)) return false;
        v = uint8_t(w);
      }
      char* label = nullptr;
      if (!xdr_string(&x, &label, 6)) return false;
      a.label = label;
      free(label);
      cur->alts.push_back(a);
    } else if (type == 43784) {
      // The cell count comes first in the record, ahead of density and stroke, though the cells
      // themselves come last, after the eight plane sizes.
      uint32_t n;
      if (!cur || !u32(&n) || !u32(&w)) return false;
      cur->density = uint16_t(w);
      if (!u32(&w)) return false;
      cur->stroke = uint16_t(w);
      for (uint16_t& p : cur->planes) {
        if (!u32(&w)) return false;
        p = uint16_t(w);
      }
      cur->cells.resize(n);
      // xdr_opaque also steps over the zero bytes that pad the cells to a multiple of 4, so the
      // next type word is read from the right place.
      if (!xdr_opaque(&x, reinterpret_cast<char*>(cur->cells.data()), n)) return false;
    } else {
      return false;
    }
  }
  // The end record has to be the last word of the block; anything after it makes the reading fail.
  return xdr_getpos(&x) == block.size() - 8;
}

// ---- a synthetic set ----

struct SetSpec {
  int classes = 3;
  int templates = 5;
  uint16_t mode = 2, x_dpi = 300, y_dpi = 300;
  // The same seed gives the same set, which lets a test rebuild it after a restart and compare
  // with an image taken earlier.
  unsigned seed = 1;
};

// Builds a set in slot `slot` and makes it current.
void build_set(int slot, const SetSpec& spec) {
  // Returns nothing because ASSERT_NE needs a void function; the result is found through
  // tmpl_current. Each random draw stands in a statement of its own, so the sequence does not hang
  // on the order in which a compiler evaluates arguments.
  std::mt19937 rng(spec.seed);
  auto r = [&](uint32_t n) { return uint32_t(rng() % n); };
  KDL_TEMPLATE_SET* s = &tmpl_sets[slot];
  s->mode = spec.mode;
  s->x_dpi = spec.x_dpi;
  s->y_dpi = spec.y_dpi;
  s->valid = 1;
  // Fixed figures, not measured from the templates below, whose heights run to 60 and widths to
  // 399. The tests expect them to travel unchanged.
  s->max_height = 40;
  s->min_height = 3;
  s->max_width = 300;
  s->min_width = 2;
  tmpl_current = s;
  // tmpl_buckets has to follow tmpl_current, so the two are set together.
  tmpl_buckets = s->buckets;
  for (int k = 0; k < spec.classes; k++) {
    KDL_FONT_CLASS* c = font_class_alloc();
    ASSERT_NE(c, nullptr);
    int32_t* fields[] = {&c->capital.sum, &c->capital.mean, &c->ascender.count, &c->small.mean,
                         &c->width[1].sum, &c->width[2].count, &c->column_width,
                         &c->pitch_votes.total, &c->slant_votes.first, &c->serif_votes.second,
                         &c->stroke.sum};
    // Full 32-bit values, negative ones included, so a field cut to 16 bits or read unsigned would
    // show in the comparison.
    for (int32_t* f : fields) *f = int32_t(rng());
    c->size = int16_t(-int(r(50)));
    c->pitch = int16_t(r(20));
    // 1 to 19 characters: 19 is the longest name a load accepts, since one of 20 is refused for
    // want of room for its zero.
    const std::string name(1 + r(19), char('A' + k));
    std::memset(c->name, 0, sizeof c->name);
    std::memcpy(c->name, name.data(), name.size());
    c->flags = uint16_t(r(0x400));
    // The first class is unmerged and the others name it as their target, so both forms of the
    // field are covered.
    c->merged_into = k ? uint16_t(FONT_FIRST_CLASS) : uint16_t(FONT_NOT_MERGED);
    font_class_table[FONT_FIRST_CLASS + k] = c;
  }
  for (int i = 0; i < spec.templates; i++) {
    KDL_MPD* t = tmpl_mpd_alloc();
    ASSERT_NE(t, nullptr);
    // Widths of 1 to 399 keep width / 4 within the lists 0 to 99; a width of 400 would index list
    // 100, past the end.
    t->width = uint16_t(1 + r(399));
    t->height = uint16_t(1 + r(60));
    t->distance = uint16_t(r(300));
    t->fragment_size = uint16_t(r(40000));
    t->fragment_count = uint16_t(r(9));
    t->uses = uint16_t(r(65535));
    // Zero to three alternatives. The list links and the end of the text are not written below, so
    // the records must come zeroed from their allocators.
    const int alts = int(r(4));
    for (int a = 0; a < alts; a++) {
      KDL_ALTER* al = tmpl_alter_alloc();
      ASSERT_NE(al, nullptr);
      // The first key is negative on purpose, to take a sign through the stream's unsigned word.
      al->key = a == 0 ? -1 : int32_t(rng());
      al->weight = uint16_t(r(101));
      al->votes[0] = uint8_t(r(256));
      al->votes[1] = uint8_t(r(3));
      // At most five letters, which leaves a label room for its closing zero; an empty label
      // occurs too.
      const int len = int(r(6));
      for (int j = 0; j < len; j++) al->text[j] = uint8_t('a' + r(26));
      KDL_ALTER** tail = &t->alternatives;
      while (*tail) tail = &(*tail)->next;
      *tail = al;
      // Both counters rise once per alternative, not per template.
      s->alternatives_total++;
      s->held++;
    }
    uint16_t rows[4], cols[4];
    size_t n = 0;
    for (int p = 0; p < 4; p++) {
      // Sides of 0 to 8, so empty planes turn up as well. The sizes are drawn before the
      // allocation because it needs the sum of the cells.
      rows[p] = uint16_t(r(9));
      cols[p] = uint16_t(r(9));
      n += size_t(rows[p]) * cols[p];
    }
    auto* d = static_cast<KDL_OBJECT_DESC*>(tmpl_data_alloc(sizeof(KDL_OBJECT_DESC) + n));
    ASSERT_NE(d, nullptr);
    d->density = uint16_t(r(512));
    d->stroke = uint16_t(r(30));
    // Offsets count from the start of the descriptor, not of the cells. With planes of 2 x 3 and 4
    // x 1 first, they are sizeof *d, then 6 more, then 10 more.
    uint32_t at = sizeof *d;
    for (int p = 0; p < 4; p++) {
      d->maps[p] = {rows[p], cols[p], at};
      at += uint32_t(rows[p]) * cols[p];
    }
    auto* cells = reinterpret_cast<uint8_t*>(d) + sizeof *d;
    for (size_t j = 0; j < n; j++) cells[j] = uint8_t(r(128));
    t->data = d;
    // Appended at the tail, so templates of one list keep the order they were made in.
    KDL_MPD** tail = &s->buckets[t->width / 4];
    while (*tail) tail = &(*tail)->next;
    *tail = t;
  }
  // With no alternatives drawn, held would still be 0 and the set would pass for one not in use.
  if (!s->held) s->held = 1;
}

// ---- moving blocks through I/O-procedure records ----

// D_GetTraining in pieces of `piece` into a vector.
std::vector<uint8_t> hand_out(int32_t piece) {
  std::vector<uint8_t> out;
  // A fresh, empty buffer record is laid over the same bytes for each piece, with 16 bytes to
  // spare, so a piece that overran slightly would be caught by the check on n.
  std::vector<uint8_t> sink(size_t(piece) + 16);
  for (;;) {
    KDL_BYTEBUF bb;
    BytebufInit(&bb, sink.data(), int32_t(sink.size()), 0);
    KDL_IOP iop;
    SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
    const int32_t n = D_GetTraining(piece, &iop);
    // Both the end (0) and an error (negative) stop the loop; make tells them apart by comparing
    // the collected size with the total.
    if (n <= 0) break;
    EXPECT_LE(n, piece);
    out.insert(out.end(), sink.begin(), sink.begin() + n);
  }
  return out;
}

// D_LoadTraining in pieces; the results in order.
std::vector<int32_t> load(const std::vector<uint8_t>& block, int32_t piece) {
  std::vector<uint8_t> copy(block);
  KDL_BYTEBUF bb;
  BytebufInit(&bb, copy.data(), int32_t(copy.size()), int32_t(copy.size()));
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  std::vector<int32_t> results;
  size_t at = 0;
  while (at < copy.size()) {
    // The last piece is cut to what is left. A sound block of 60 bytes in pieces of 25 gives the
    // results 35, 10 and 0.
    const int32_t n = int32_t(std::min<size_t>(size_t(piece), copy.size() - at));
    const int32_t rc = D_LoadTraining(n, &iop);
    results.push_back(rc);
    at += size_t(n);
    // A positive result is the number of bytes still missing, 0 means loaded, and a negative one
    // is a refusal after which the rest is not sent.
    if (rc <= 0) break;
  }
  return results;
}
int32_t load_last(const std::vector<uint8_t>& block, int32_t piece = 4096) {
  const auto r = load(block, piece);
  // An empty block sends nothing; 1 stands for still incomplete, so it cannot be taken for a
  // successful load.
  return r.empty() ? 1 : r.back();
}

// ---- a test-side writer of raw streams ----

struct Raw {
  // Builds a stream record by record and checks nothing, so that tests can write streams the
  // engine must refuse. The methods return the object for chaining.
  std::vector<uint8_t> bytes;
  Raw& w(uint32_t v) {
    // High byte first, as XDR wants: 60156 is 0xEAFC and becomes 00 00 EA FC. The magic case below
    // therefore alters byte 3, and the version case byte 7.
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
    return *this;
  }
  Raw& str(const std::string& s) {
    // Length, characters, then zeros up to a multiple of 4: a label of 5 takes 4 + 5 + 3 = 12
    // bytes. Padding by the size of the whole stream works because what comes before is already a
    // multiple of 4.
    w(uint32_t(s.size()));
    for (char c : s) bytes.push_back(uint8_t(c));
    while (bytes.size() % 4) bytes.push_back(0);
    return *this;
  }
  Raw& head(uint16_t mode = 2, uint16_t dpi = 300) {
    w(60156).w(3).w(1);
    // Held and valid are both 1, so a set loaded from this head counts as in use even with no
    // template in it.
    for (uint32_t v : {40u, 3u, 300u, 2u, 1u, 1u, uint32_t(mode), uint32_t(dpi), uint32_t(dpi)}) w(v);
    return *this;
  }
  Raw& font(const std::string& name = "F") {
    w(43777);
    for (int i = 0; i < 9; i++) w(uint32_t(i));
    w(10);
    for (int i = 0; i < 10; i++) w(uint32_t(i));
    w(0);
    for (int i = 0; i < 12; i++) w(uint32_t(i));
    str(name);
    return w(0).w(0xFFFF);
  }
  Raw& tmpl(uint16_t width = 12, uint16_t height = 10) {
    // Takes the width first but writes the height first, as the record has it.
    return w(43778).w(height).w(width).w(5).w(30).w(2).w(1);
  }
  Raw& alt(const std::string& label = "a") { return w(43780).w(7).w(60).w(0).w(1).str(label); }
  // A bitmap of four 2 x 2 planes unless given.
  Raw& bitmap(uint32_t n = 16, std::vector<uint16_t> planes = {2, 2, 2, 2, 2, 2, 2, 2},
              uint32_t data = 16) {
    // The stated count n, the plane sizes and the number of bytes written are separate arguments,
    // so a case can make any of them disagree with the others.
    w(43784).w(n).w(100).w(2);
    for (uint16_t p : planes) w(p);
    for (uint32_t i = 0; i < data; i++) bytes.push_back(uint8_t(i));
    while (bytes.size() % 4) bytes.push_back(0);
    return *this;
  }
  Raw& end() { return w(43903); }
  // The block: header of the right length (or `length`) and the stream.
  std::vector<uint8_t> block(int length = -1) const {
    // Eight characters and the zero that snprintf adds; only the eight are copied. A given length
    // replaces the true one, for blocks whose header lies.
    char h[9];
    std::snprintf(h, sizeof h, "%8d", length < 0 ? int(bytes.size() + 8) : length);
    std::vector<uint8_t> b(h, h + 8);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
  }
};

struct TrainTest : EntryEngine {
  // Leaves the engine freshly started with a session, as the server would.
  void restart() {
    entry_teardown();
    host_script_install(nullptr);
    // Start-up passes only from state 0, so the status is cleared between the teardown and the
    // start.
    eng_status_set(1, 0);
    ASSERT_EQ(entry_startup(), 0);
    ASSERT_EQ(D_StartSession(1, "doc"), 0);
  }
  std::vector<uint8_t> make(int32_t piece = 4096) {
    const int32_t total = D_MakeTraining();
    // EXPECT, not ASSERT, since this function returns a value.
    EXPECT_GT(total, 0);
    auto b = hand_out(piece);
    EXPECT_EQ(int32_t(b.size()), total);
    return b;
  }
};

// ---- round trip ----

TEST_F(TrainTest, ASetMadeAndLoadedInPiecesComesBackWhole) {
  build_set(1, {.classes = 4, .templates = 40, .seed = 7});
  const SetImage original = engine_image();
  ASSERT_EQ(original.classes.size(), 4u);
  // One byte at a time; 7, which splits both the 8-byte header and the 4-byte words; and 4096,
  // which takes many records at once.
  for (int32_t piece : {1, 7, 4096}) {
    SCOPED_TRACE(piece);
    const auto block = make(piece);
    SetImage read;
    ASSERT_TRUE(oracle_decode(block, &read));
    EXPECT_EQ(read, original);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%8zu", block.size());
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), digits);
    EXPECT_EQ(D_GetTraining(10, nullptr), 0);

    // Loaded into a freshly started engine.
    restart();
    const auto results = load(block, piece);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), 0);
    for (size_t i = 0; i + 1 < results.size(); i++) {
      // Before the header is complete the load must ask for at least its rest and one byte more:
      // after 7 bytes, 2 or more. From 8 bytes on the figure is exact.
      const size_t sent = (i + 1) * size_t(piece);
      if (sent < 8)
        EXPECT_GE(results[i], int32_t(9 - sent));  // the length is not known yet
      else
        EXPECT_EQ(results[i], int32_t(block.size() - sent));
    }
    SetImage loaded = engine_image();
    EXPECT_EQ(loaded.head[5], 0);  // valid cleared on loading
    // Valid is the one field loading changes, so it is put back before the whole images are
    // compared.
    loaded.head[5] = original.head[5];
    EXPECT_EQ(loaded, original);
    // The set was built in slot 1, but a fresh engine has no slot of its mode and resolutions, so
    // it lands in the last one.
    EXPECT_EQ(tmpl_current, &tmpl_sets[TMPL_SLOTS - 1]);
    // Made again it is the same block.
    tmpl_current->valid = 1;
    // Valid is part of the stream, hence its reset to 1 above; without it the blocks would differ
    // in that word.
    EXPECT_EQ(make(), block);
    restart();
    build_set(1, {.classes = 4, .templates = 40, .seed = 7});
  }
}

TEST_F(TrainTest, WithNoSetInUseTheStreamHoldsOnlyTheFrame) {
  const auto block = make();
  Raw want;
  want.w(60156).w(3);
  // The total and the nine head fields, all zero. With magic, version and end that makes 13 words,
  // 52 bytes, and 60 with the header.
  for (int i = 0; i < 10; i++) want.w(0);
  want.end();
  EXPECT_EQ(block, want.block());
  EXPECT_EQ(std::string(block.begin(), block.begin() + 8), "      60");
  EXPECT_EQ(D_GetTraining(100, nullptr), 0);
}

TEST_F(TrainTest, TheSizeEstimateCoversTheBlock) {
  for (unsigned seed = 1; seed <= 30; seed++) {
    restart();
    // Varies the slot, the classes from 0 to 6 and the templates from 0 to 49: seed 7 gives slot
    // 3, no classes and 21 templates.
    build_set(int(seed % 4), {.classes = int(seed % 7), .templates = int(seed * 3 % 50), .seed = seed});
    const int64_t estimate = train_size_estimate();
    const int32_t total = D_MakeTraining();
    ASSERT_GT(total, 0) << seed;
    EXPECT_GE(estimate, total) << seed;
    train_reset();
  }
}

TEST_F(TrainTest, HandingOutStopsAtTheEnd) {
  build_set(0, {});
  const int32_t total = D_MakeTraining();
  std::vector<uint8_t> sink(size_t(total) + 8);
  KDL_BYTEBUF bb;
  BytebufInit(&bb, sink.data(), int32_t(sink.size()), 0);
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  // Asking for more than there is gives what is left, and the next call gives 0 rather than an
  // error.
  EXPECT_EQ(D_GetTraining(total + 100, &iop), total);
  EXPECT_EQ(D_GetTraining(total, &iop), 0);
}

// ---- where a loaded set goes ----

TEST_F(TrainTest, ALoadedSetTakesTheSlotOfItsModeAndResolutions) {
  build_set(1, {.mode = 2, .x_dpi = 200, .y_dpi = 200, .seed = 3});
  const auto block = make();
  const KDL_MPD* kept = tmpl_sets[1].buckets[0];
  (void)kept;
  restart();
  // Slot 2 holds the same combination (not in use): the set goes there.
  tmpl_sets[2].mode = 2;
  // Held stays 0 here, so the match is on mode and resolutions alone and wins over slot 3, which
  // would be the last free one.
  tmpl_sets[2].x_dpi = tmpl_sets[2].y_dpi = 200;
  EXPECT_EQ(load_last(block), 0);
  EXPECT_EQ(tmpl_current, &tmpl_sets[2]);

  // A set of other resolutions takes the last slot not in use.
  Raw other;
  other.head(2, 600).end();
  EXPECT_EQ(load_last(other.block()), 0);
  EXPECT_EQ(tmpl_current, &tmpl_sets[3]);

  // Every slot in use for other combinations: -400, nothing changes.
  for (KDL_TEMPLATE_SET& s : tmpl_sets) s.held = 1;
  Raw third;
  // 400 matches none of the slots, and with held set in all of them there is no free one to fall
  // back on.
  third.head(2, 400).end();
  EXPECT_EQ(load_last(third.block()), TRAIN_ERR_NOSLOT);
  EXPECT_EQ(tmpl_current, &tmpl_sets[3]);
  for (KDL_TEMPLATE_SET& s : tmpl_sets) s.held = 0;
}

// ---- malformed blocks ----

struct Bad {
  const char* what;
  std::vector<uint8_t> block;
  int32_t piece;
};

std::vector<uint8_t> text_block(const std::string& head, size_t rest) {
  // The header is free text and the rest zeros. For the signed header, 8 + 52 = 60 bytes agree
  // with the digits, so the sign is what has to be refused.
  std::vector<uint8_t> b(head.begin(), head.end());
  b.resize(head.size() + rest, 0);
  return b;
}

TEST_F(TrainTest, MalformedBlocksAreRefusedAndChangeNothing) {
  build_set(0, {.classes = 2, .templates = 6, .seed = 11});
  const SetImage before = engine_image();
  // The rest of the stream is sound, so the label alone decides; the last check of this test loads
  // the same stream with a label of 5.
  auto bad_label = [](const std::string& l) { return Raw().head().tmpl().alt(l).bitmap().end().block(); };
  std::vector<std::string> names;
  std::vector<Bad> cases = {
      {"first piece of exactly 8 bytes", Raw().head().end().block(), 8},
      {"header not a number", text_block("   12a4 ", 1226), 4096},
      {"header of blanks", text_block("        ", 20), 4096},
      {"header with a sign", text_block("     -60", 52), 4096},
      {"length 8", Raw().head().end().block(8), 4096},
      {"length above the cap", text_block("99999999", 100), 4096},
      {"wrong magic", [] { Raw r; r.head(); r.bytes[3] ^= 1; return r.end().block(); }(), 4096},
      {"version 2", [] { Raw r; r.head(); r.bytes[7] = 2; return r.end().block(); }(), 4096},
      {"unknown type", Raw().head().w(43779).end().block(), 4096},
      {"alternative before a template", Raw().head().alt().end().block(), 4096},
      {"bitmap before a template", Raw().head().bitmap().end().block(), 4096},
      {"list number 100", Raw().head().tmpl(400).alt().bitmap().end().block(), 4096},
      {"planes above n", Raw().head().tmpl().bitmap(16, {2, 2, 2, 2, 2, 2, 3, 2}).end().block(), 4096},
      {"planes below n", Raw().head().tmpl().bitmap(16, {2, 2, 2, 2, 2, 2, 1, 2}).end().block(), 4096},
      {"n beyond the bytes left", Raw().head().tmpl().bitmap(0x7FFFFFF0).end().block(), 4096},
      {"name of 21", Raw().head().font(std::string(21, 'n')).end().block(), 4096},
      {"name of 20 (no room for its zero)", Raw().head().font(std::string(20, 'n')).end().block(), 4096},
      {"label of 7", bad_label("abcdefg"), 4096},
      {"label of 6 (no room for its zero)", bad_label("abcdef"), 4096},
      {"end missing", Raw().head().tmpl().bitmap().block(), 4096},
      {"end not at the length", Raw().head().end().w(0).block(), 4096},
      {"a template whose bitmap never came", Raw().head().font().tmpl().alt().end().block(), 4096},
      {"a second bitmap", Raw().head().tmpl().bitmap().bitmap().end().block(), 4096},
      {"a template too tall", Raw().head().tmpl(12, 60000).bitmap().end().block(), 4096},
  };
  {
    // Class numbers start at 2, so 61 classes reach the last number and the 62nd would go past it.
    Raw many;
    many.head();
    for (int i = 0; i < 62; i++) many.font();
    cases.push_back({"62 classes (past the last class number)", many.end().block(), 4096});
  }
  // Taken with the current set in place. An equal count after each refusal shows that the partly
  // read set was released and the old one was not.
  const int32_t live = mem_count_live(MEM_CAT_TRAINING);
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load_last(c.block, c.piece), TRAIN_ERR_DATA);
    EXPECT_EQ(engine_image(), before);
    EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING), live);
    // Stays under 1 MiB although the blocks claim far more, such as 99999999 in a header or
    // 0x7FFFFFF0 cells in a bitmap.
    EXPECT_LT(host_script_counts()->last_size, size_t(1) << 20);
  }
  // The same frames are sound when mended.
  EXPECT_EQ(load_last(bad_label("abcde")), 0);
}

TEST_F(TrainTest, ABlockCutAtAnyByteIsRefused) {
  build_set(0, {.classes = 2, .templates = 4, .seed = 5});
  const auto block = make();
  const SetImage before = engine_image();
  const int32_t live = mem_count_live(MEM_CAT_TRAINING);
  // Starts at 9, the shortest length with any stream after the header; a length of 8 has its own
  // case above.
  for (size_t cut = 9; cut < block.size(); cut++) {
    std::vector<uint8_t> b(block.begin(), block.begin() + long(cut));
    char h[9];
    // The header is rewritten to the cut length. Otherwise the load would report bytes missing and
    // wait, and the stream's own checks would not be reached.
    std::snprintf(h, sizeof h, "%8zu", cut);
    std::memcpy(b.data(), h, 8);
    ASSERT_EQ(load_last(b), TRAIN_ERR_DATA) << cut;
    ASSERT_EQ(engine_image(), before) << cut;
  }
  EXPECT_EQ(mem_count_live(MEM_CAT_TRAINING), live);
  EXPECT_EQ(load_last(block), 0);
}

TEST_F(TrainTest, SixtyOneClassesLoadIntoTheLastClassNumbers) {
  Raw r;
  r.head();
  // Numbers 2 to FONT_LAST_CLASS make FONT_LAST_CLASS - 1 classes, the most that fit; the entry
  // after the last must stay null.
  for (int i = 0; i < FONT_LAST_CLASS - 1; i++) r.font("c");
  ASSERT_EQ(load_last(r.end().block()), 0);
  EXPECT_NE(font_class_table[FONT_LAST_CLASS], nullptr);
  EXPECT_EQ(font_class_table[FONT_LAST_CLASS + 1], nullptr);
}

// ---- the load's progress and the entries' gates ----

TEST_F(TrainTest, ALoadReportsTheBytesMissingAndMakingDiscardsIt) {
  build_set(0, {.templates = 30, .seed = 9});
  const auto block = make();
  // Makes sure the 60 bytes sent below leave the load unfinished.
  ASSERT_GT(block.size(), 100u);
  std::vector<uint8_t> copy(block);
  KDL_BYTEBUF bb;
  BytebufInit(&bb, copy.data(), int32_t(copy.size()), int32_t(copy.size()));
  KDL_IOP iop;
  SetIop(&iop, &bb, IOP_KIND_BYTEBUF);
  EXPECT_EQ(D_LoadTraining(50, &iop), int32_t(block.size()) - 50);
  EXPECT_EQ(D_LoadTraining(10, &iop), int32_t(block.size()) - 60);
  // Making starts afresh: the rest of the old block is no block.
  ASSERT_GT(D_MakeTraining(), 0);
  // The iop now stands 60 bytes into the old block, so its next 8 bytes are read as a header and
  // refused. Had the load gone on, this call would have completed it and returned 0.
  EXPECT_EQ(D_LoadTraining(int32_t(block.size()) - 60, &iop), TRAIN_ERR_DATA);
}

TEST_F(TrainTest, EntriesNeedAnOpenSession) {
  const auto block = Raw().head().end().block();
  ASSERT_EQ(D_EndSession(), 0);
  EXPECT_EQ(D_MakeTraining(), KDL_ERR_STATE);
  EXPECT_EQ(load_last(block), KDL_ERR_STATE);
  ASSERT_EQ(D_StartSession(1, "doc"), 0);
  // The same block loads once a session is open, so the refusal above came from the state and not
  // from the data.
  EXPECT_EQ(load_last(block), 0);
}

}  // namespace
