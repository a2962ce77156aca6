// krel_fragments.cpp: the fragment dump. Reads a bilevel page (a PBM file
// or the demo's own sample page), runs it through the span source and the
// fragment builder and writes what came out: one line per fragment (box,
// pixels, holes, flags) and a PNG in which each fragment has its colour.
//
//   options:  dump_options, options_parse, usage
//   engine:   engine_start
//   output:   write_png (rows of RGB through zlib), colour_of, the dump
#include "pbm.h"
#include "sample.h"

#include <api/page.h>
#include <core/host.h>
#include <core/mem.h>
#include <core/values.h>
#include <recog/fragment.h>
#include <recog/span.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Defaults hold for whatever options_parse leaves alone. The two pointers refer to argv or to
// literals, so nothing here is freed.
struct dump_options {
  const char* input = nullptr;  // PBM file, or null for the sample page
  const char* out_dir = "build/demo-out";
  int dpi = 300;
  int connectivity = 8;
  bool raw = false;             // every rule of the builder off
};

void usage(FILE* f) {
  std::fprintf(f,
               "usage: krel_fragments [options] [page.pbm]\n"
               "Reads the page (default: the demo's sample page) as black runs, builds its\n"
               "fragments and writes fragments.txt and fragments.png to the output folder.\n"
               "  --out DIR     output folder (default build/demo-out)\n"
               "  --dpi N       page resolution, 75..1200 (default 300)\n"
               "  --conn 4|8    connectivity (default 8)\n"
               "  --raw         no noise, isolated-run or height rule\n"
               "  --help        this text\n");
}

// 0 on success, 1 to stop with the usage, 2 after --help.
int options_parse(int argc, char** argv, dump_options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that comes last without its value matches no branch: it starts with '-', so it
    // ends in return 1 like an unknown option.
    const bool has_value = i + 1 < argc;
    if (a == "--help") {
      usage(stdout);
      return 2;
    } else if (a == "--out" && has_value) {
      o->out_dir = argv[++i];
    } else if (a == "--dpi" && has_value) {
      // atoi gives 0 for text that is not a number, which the range test then refuses; the same
      // holds for --conn below.
      o->dpi = std::atoi(argv[++i]);
      if (o->dpi < 75 || o->dpi > 1200) return 1;
    } else if (a == "--conn" && has_value) {
      o->connectivity = std::atoi(argv[++i]);
      if (o->connectivity != 4 && o->connectivity != 8) return 1;
    } else if (a == "--raw") {
      o->raw = true;
    } else if (!a.empty() && a[0] != '-' && !o->input) {
      // Points into argv, not into a, which dies with this pass of the loop. A second page name
      // finds input already set and ends in return 1.
      o->input = argv[i];
    } else {
      return 1;
    }
  }
  return 0;
}

// The return conventions differ: the first three checked calls give 0 for success, while
// span_pool_reset gives a true value.
int engine_start(void) {
  if (mem_init(-1, -1) != 0 || eng_status_init() != 0) return -1;
  eng_opt_reset(eng_startup_options);
  if (rec_fragment_pools_init() != 0 || !span_pool_reset()) return -1;
  return 0;
}

// Big-endian, as PNG wants its integers: 0x01020304 is appended as 01 02 03 04.
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
}

void chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  // Taken after the length has been written, because the CRC covers the type and the data but not
  // the length. IEND has no data, yet still gets the CRC of its four type bytes.
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  const uLong crc = crc32(0, out->data() + start, uInt(out->size() - start));
  put32(out, uint32_t(crc));
}

// write_png: width x height RGB pixels as an 8-bit truecolour PNG. 0 or -1.
int write_png(const char* path, const std::vector<uint8_t>& rgb, int width, int height) {
  std::vector<uint8_t> raw;
  // Each row takes one byte more than its pixels, for the filter type that leads it.
  raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    const uint8_t* row = rgb.data() + size_t(y) * size_t(width) * 3;
    raw.insert(raw.end(), row, row + size_t(width) * 3);
  }
  // compressBound gives the worst case, so the buffer is large enough. compress2 then overwrites
  // packed_size with the real length, and the resize below cuts off the unused tail.
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 6) != Z_OK) return -1;
  packed.resize(packed_size);
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put32(&header, uint32_t(width));
  put32(&header, uint32_t(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
  chunk(&file, "IHDR", header);
  chunk(&file, "IDAT", packed);
  chunk(&file, "IEND", {});
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose stands first so that it runs even after a short write, and a failure while flushing at
  // close also counts as an error.
  return std::fclose(f) == 0 && ok ? 0 : -1;
}

// A colour of its own for fragment n, never white and never too pale.
void colour_of(uint32_t n, uint8_t rgb[3]) {
  // The three low bytes of the product become the channels, each folded into 40..209. For n = 0, h
  // is 0x9E3779B1: 0xB1 = 177 gives 40 + 7 = 47, 0x79 gives 161 and 0x37 gives 95. The + 1 keeps
  // fragment 0 from hashing to 0.
  uint32_t h = (n + 1) * 2654435761u;
  for (int i = 0; i < 3; ++i, h >>= 8) rgb[i] = uint8_t(40 + (h & 0xFF) % 170);
}

}  // namespace

// Exit status: 0 for success or --help, 2 for a bad command line, 1 when reading, starting or
// writing fails. The builder's final code is only printed and does not change the status.
int main(int argc, char** argv) {
  dump_options o;
  const int parsed = options_parse(argc, argv, &o);
  if (parsed == 2) return 0;
  if (parsed != 0) {
    usage(stderr);
    return 2;
  }
  DEMO_PBM page{};
  const int read = o.input ? demo_pbm_read(o.input, &page) : demo_sample_page(o.dpi, 0.0, 1, &page);
  if (read != DEMO_PBM_OK) {
    std::fprintf(stderr, "krel_fragments: %s: %s\n", o.input ? o.input : "sample page",
                 demo_pbm_error_text(read));
    return 1;
  }
  if (engine_start() != 0) {
    std::fprintf(stderr, "krel_fragments: the engine could not start\n");
    demo_pbm_free(&page);
    return 1;
  }
  // The result is ignored because the folder may exist already. A folder that cannot be made, for
  // instance because its parent is absent, shows up when fragments.txt is opened.
  mkdir(o.out_dir, 0777);
  const std::string txt = std::string(o.out_dir) + "/fragments.txt";
  const std::string png = std::string(o.out_dir) + "/fragments.png";

  eng_page_info.x_dpi = eng_page_info.y_dpi = o.dpi;
  // The block only points into page.rows, so the page must stay allocated until the last fragment
  // has been read. Its end is one past the last byte, stride times height from the start.
  KDL_PAGE_IMAGE block{};
  block.data = block.row = page.rows;
  block.end = page.rows + size_t(page.stride) * size_t(page.height);
  block.rows = page.height;
  block.bpr = page.stride;
  block.width = page.width;
  block.depth = SPAN_KIND_ROWS;
  KDL_FRAG_BUILDER b;
  rec_fragment_builder_init(&b, o.connectivity == 8 ? 1 : 0);
  if (o.raw) {
    // Zero limits and the largest 16-bit height stand for "no rule". The height setter takes no
    // builder, unlike the noise setter.
    rec_fragment_set_noise_limits(0, 0, &b);
    b.shortest_kept = 0;
    rec_fragment_set_max_height(0x7FFF);
  } else {
    // As the object page set-up sets them.
    rec_fragment_set_noise_limits(o.dpi / 100, o.dpi / 100, &b);
    // Integer division: 300 dpi gives noise limits of 3 and a height limit of 150, while 75 dpi
    // gives 0 and 37.
    rec_fragment_set_max_height(o.dpi / 2);
  }
  if (span_source_start(&block) != 0) {
    std::fprintf(stderr, "krel_fragments: the page cannot be read as runs\n");
    demo_pbm_free(&page);
    return 1;
  }
  FILE* t = std::fopen(txt.c_str(), "w");
  if (!t) {
    std::fprintf(stderr, "krel_fragments: cannot write %s\n", txt.c_str());
    demo_pbm_free(&page);
    return 1;
  }
  std::fprintf(t, "# %d x %d pixels, %d dpi, %d-connected%s\n", page.width, page.height, o.dpi,
               o.connectivity, o.raw ? ", rules off" : "");
  std::fprintf(t, "# fragment top bottom left right pixels holes flags\n");
  // Starts all white, so a pixel that ends up in no fragment stays white in the PNG.
  std::vector<uint8_t> rgb(size_t(page.width) * size_t(page.height) * 3, 255);
  uint32_t n = 0;
  uint64_t pixels = 0;
  int code = 0;
  for (;;) {
    KDL_FRAGMENT* f = nullptr;
    // The builder pulls its runs through span_source_next, with the block as the source's state,
    // and hands out one fragment a call. Any code other than 0 ends the loop.
    code = rec_fragment_next(&f, &b, span_source_next, &block);
    if (code != 0) break;
    std::fprintf(t, "%u %d %d %d %d %u %u 0x%04x\n", n, f->box.top, f->box.bottom, f->box.left,
                 f->box.right, f->pixels, f->holes, f->flags);
    uint8_t c[3];
    colour_of(n, c);
    // Span index 0 ends the chain. span_step needs the span just left as well as the current one,
    // so both are carried, and next is computed before prev is overwritten.
    uint32_t prev = 0, cur = f->first_span;
    while (cur) {
      const KDL_SPAN* s = span_at(cur);
      // last belongs to the run, hence <=. On a page 120 wide, row 2 and column 3 start at byte
      // (240 + 3) * 3 = 729.
      for (int x = s->first; x <= s->last; ++x) std::memcpy(&rgb[(size_t(s->row) * page.width + x) * 3], c, 3);
      const uint32_t next = span_step(prev, cur);
      prev = cur;
      cur = next;
    }
    pixels += f->pixels;
    ++n;
    // Freed only after painting and counting, which still read its spans and pixel count.
    rec_fragment_free(f);
  }
  rec_fragment_builder_release(&b);
  std::fclose(t);
  // The text file is closed by now, so it remains even when the PNG fails.
  const int png_rc = write_png(png.c_str(), rgb, page.width, page.height);
  std::printf("krel_fragments: %u fragments, %llu pixels (ended with %d)\n", n,
              static_cast<unsigned long long>(pixels), code);
  std::printf("  %s\n  %s%s\n", txt.c_str(), png.c_str(), png_rc ? " (could not be written)" : "");
  demo_pbm_free(&page);
  span_pool_release();
  return png_rc ? 1 : 0;
}
