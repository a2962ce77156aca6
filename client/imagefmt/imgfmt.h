// imgfmt.h: the client library's image file readers (private; the
// exports are in krelapi.h).
//
//   Records      compression kinds, reader codes, tiff_dir_t, tiff_chain,
//                tiff_src_state
//   TIFF core    tiff_read_header, tiff_open_first, tiff_read_next,
//                tiff_read_main_ifd, tiff_read_sub_ifd, tiff_load_strips,
//                tiff_alloc_strips, tiff_free_strips, tiff_read_subifds,
//                tiff_read_software, tiff_seek_last_link,
//                tiff_write_picture, tiff_copy_bytes, tiff_find_entry,
//                tiff_free_entries
//   TIFF source  tiff_src_state, tiff_src_state_new, tiff_src_open_page,
//                tiff_src_read, tiff_src_close, tiff_probe
//   Other files  pcx_*, dcx_*, bmp_*, kpag_* readers, sources and probes,
//                image_probe_table
//   Guards       tiff_stream_size, tiff_chain_visit, tiff_chain_free
//   Byte order   tiff_swap16, tiff_swap32, tiff_host_is_intel
//   Errors       tiff_handle_error, tiff_source_error, subpict_error
//
// Every reader sees its file through a token data stream (tok.h): read,
// write, seek to an absolute position, tell. Memory comes from
// tok_alloc_mem and goes back through tok_free_mem.
#pragma once

#include <cstdint>

#include "tok.h"

// The coding of page data that follows a page image header.
enum compression_kind : int32_t {
  CK_MH = 1,           // CCITT modified Huffman rows
  CK_T4_2D = 2,        // CCITT T.4, two-dimensional
  CK_T4_1D = 3,        // CCITT T.4, one-dimensional
  CK_T6 = 5,           // CCITT T.6
  CK_RAW = 6,          // uncompressed rows
  CK_RAW_EVEN = 7,     // uncompressed rows padded to an even byte count
  CK_PACKBITS = 8,     // PackBits runs
  CK_PCX = 11,         // PCX run-length rows
  CK_TAGGED_TEXT = 78  // tagged document text, not an image
};

// Reader codes: positive ones are conditions of the file, negative ones
// faults of its content.
enum tiff_code : int32_t {
  TRC_OK = 0,
  TRC_SHORT = 16,          // the file ends early
  TRC_BAD_ORDER = 32,      // byte order neither "II" nor "MM"
  TRC_NO_MORE = 64,        // no further directory
  TRC_NOT_TIFF = -100,     // version is not 42
  TRC_FORBIDDEN = -101,    // a forbidden tag is present
  TRC_UNSUPPORTED = -102,  // a valid value this reader does not take
  TRC_BAD_DIR = -200,      // no entries, bad field type, no offsets, a loop
  TRC_BAD_TYPE = -202,     // bad field type for a tag the table asks for
  TRC_BAD_COUNT = -203,    // byte counts differ from the number of strips
  TRC_BAD_VALUE = -204,
  TRC_MISSING = -205,      // a required tag is missing
  TRC_SHORT_WRITE = -300,
  TRC_NO_MEMORY = -400
};

// Subfile kinds (field subfile of tiff_dir_t).
enum : uint32_t {
  TIFF_SUB_FULL = 1,
  TIFF_SUB_REDUCED = 2,
  TIFF_SUB_MASK = 4,
  TIFF_SUB_PAGE = 8,
  TIFF_SUB_FAILED = 65535
};

// One interpreted directory: 38 fields in their order; the two arrays are
// pointers in the 64-bit build, owned by whoever allocated them.
struct tiff_dir_t {
  uint32_t next;             // offset of the next directory (first, after the header)
  uint32_t width;
  uint32_t bytes_per_row;
  uint32_t length;           // rows
  uint32_t rows_per_strip;
  uint32_t strips;           // count of StripOffsets or TileOffsets
  uint32_t *strip_offsets;   // strips + 1 entries (tiff_alloc_strips)
  uint32_t offsets_word;     // the offsets entry's value word
  uint32_t counts_word;      // the byte-counts entry's value word
  uint32_t *strip_counts;    // strips + 1 entries
  uint32_t t4_options;
  uint32_t t6_options;
  uint32_t docname_offset;
  uint32_t offsets_long;     // 1 LONG, 0 SHORT
  uint32_t counts_present;
  uint32_t counts_long;
  uint32_t msb_first;        // 1 FillOrder 1, 0 FillOrder 2
  uint32_t mirrored;
  uint32_t compression;      // the TIFF value
  uint32_t subfile;          // TIFF_SUB_*; 65535 after a failed read
  uint32_t docname_length;
  uint32_t page_number;
  uint32_t page_count;
  uint32_t min_sample;
  uint32_t max_sample;
  int32_t x_res, y_res;      // dots per inch
  int32_t x_pos, y_pos;      // pixels
  int32_t rotation;          // 0, 90, 180 or -90
  uint32_t photometric;      // 0 white is zero, 1 black is zero
  uint32_t bits_per_sample;
  uint32_t intel;            // byte order: 1 "II", 0 "MM"
  uint32_t subifd_count;     // 0 none
  uint32_t subifds_long;
  uint32_t subifds_word;
  uint32_t software_length;
  uint32_t software_offset;
};

// A loaded directory entry, in host order after loading. The value word
// keeps the entry's last four bytes; tiff_entry_half reads them as two
// 16-bit values.
struct tiff_entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};
uint16_t tiff_entry_half(const tiff_entry *e, int which);

// Offsets of directories met on one walk of a chain (page chain, sub-IFD
// chain, the walk to the last link), so that a chain that loops back ends.
struct tiff_chain {
  uint32_t *seen;  // sorted, owned
  uint32_t count, cap;
};

// The state of one TIFF image source, the token's extra record.
struct tiff_src_state {
  tiff_dir_t page;        // the current page, owning its strip arrays
  int32_t control;        // bit 0 done, bit 1 the next read seeks to the strip
  uint32_t strip;         // the strip being sent
  tiff_dir_t *sub;        // sub-picture directory, owned; null until a list
  uint32_t *sub_list;     // SubIFD offsets of the page the list was built for
  uint32_t sub_count;
  int32_t sub_index;      // -2 no list, -1 before the first / after the last
  uint32_t sub_offset;    // directory of the current sub-picture
  // Guards: the file's size, the current page's directory offset, and the
  // directories met in the page chain and in the current sub-IFD chain.
  int64_t file_size;
  uint32_t page_offset;
  tiff_chain page_chain, sub_chain;
};

// ---- TIFF core ----------------------------------------------------------------

// tiff_read_header: reads and checks the 8-byte header; sets rec->intel
// and puts the first directory's offset into rec->next.
// Returns 0, 16 (short), 32 (byte order) or -100 (version not 42).
int32_t tiff_read_header(tok_data_stream *st, tiff_dir_t *rec);

// tiff_open_first: the header, then the first page directory.
int32_t tiff_open_first(tok_data_stream *st, tiff_dir_t *rec);

// tiff_read_next: reads the directory at rec->next with the main table and
// frees the loaded entries. Returns 0, 64 when rec->next is 0, or a reader
// code (the record then has subfile 65535).
int32_t tiff_read_next(tok_data_stream *st, tiff_dir_t *rec);

// tiff_read_main_ifd: loads the directory at `offset` and walks the main
// table over it; the entries stay loaded (tiff_free_entries) on success.
int32_t tiff_read_main_ifd(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset);

// tiff_read_sub_ifd: loads the directory at `offset` and walks the
// sub-picture table; *jpeg becomes 1 for an old-style JPEG sub-picture
// (compression 6 with tags 513 and 514), else 0. Frees the entries.
int32_t tiff_read_sub_ifd(tok_data_stream *st, tiff_dir_t *rec, uint32_t offset,
                          int32_t *jpeg);

// tiff_alloc_strips: checks that the record's offset and byte-count
// arrays lie inside the file (size from tiff_stream_size, or -1 to
// measure it) and allocates both arrays with strips + 1 entries.
// Returns 0, 16 when an array reaches past the file's end (nothing is
// allocated), -400 when memory runs out.
int32_t tiff_alloc_strips(tok_data_stream *st, tiff_dir_t *rec, int64_t file_size);
void tiff_free_strips(tiff_dir_t *rec);

// tiff_load_strips: fills the strip offset and byte-count arrays (the
// caller allocated them with tiff_alloc_strips). Returns 0 or 16.
int32_t tiff_load_strips(tok_data_stream *st, tiff_dir_t *rec);

// tiff_read_subifds: copies the SubIFD offsets into `array`; *count goes
// in as its capacity and comes back as the number copied. Returns 0, -1
// for a missing array or count or a capacity of 0, 16 on a short read.
int32_t tiff_read_subifds(tok_data_stream *st, const tiff_dir_t *rec, uint32_t *array,
                          uint32_t *count);

// tiff_read_software: copies the Software string as stored, at most *size
// bytes; *size becomes the number copied (0 without the tag). Returns 0
// or 16.
int32_t tiff_read_software(tok_data_stream *st, const tiff_dir_t *rec, uint8_t *buffer,
                           uint32_t *size);

// tiff_seek_last_link: positions the stream at the link field a new last
// directory is written into. Every directory of the chain must pass the
// main table, and no directory or value may share bytes with the first
// directory or the last one (which the writer patches). Returns 0 or a
// reader code (-200 for a chain that loops or such shared bytes).
int32_t tiff_seek_last_link(tok_data_stream *st);

// tiff_write_picture: writes the sub-picture whose directory lies at
// `offset` of the source as a stand-alone TIFF file into the destination
// (a new file positioned at 0), in the source's byte order; an old-style
// JPEG sub-picture becomes its JPEG interchange stream alone. `rec` is the
// record the walk fills (its byte order says the file's). Returns 0 or a
// reader code (-300 short write).
int32_t tiff_write_picture(tok_data_stream *src, tok_data_stream *dst, tiff_dir_t *rec,
                           uint32_t offset);

// tiff_copy_bytes: copies `count` bytes from the source's position to the
// destination's, in pieces of at most 128 bytes. Returns 0, 16, or -300.
int32_t tiff_copy_bytes(tok_data_stream *src, tok_data_stream *dst, uint32_t count);

// tiff_find_entry: the first loaded entry with this tag, or null.
tiff_entry *tiff_find_entry(uint16_t tag);

// tiff_free_entries: frees the loaded entries.
void tiff_free_entries();

// ---- the TIFF image source (call-backs of a format-77 token) ------------------------

// tiff_src_state_new: a state with no sub-picture directory, no list and
// index -2; null when memory runs out.
tiff_src_state *tiff_src_state_new();

// tiff_src_open_page: the page reader. Reads the next page (reduced-
// resolution images and masks skipped), loads its strips, fills the page
// image header and compression kind and sizes the token's buffer.
// Returns 0, or -1 with the session's error set (687 no more pages).
int32_t tiff_src_open_page(session_record *s, acq_params *params, io_token *t,
                           int32_t *compression);

// tiff_src_read: the data call-back: sends the next piece of the current
// strip (tp_send_data, image data) and takes the server's control word
// (bit 0 the page is done, bit 1 the strip is). Returns 0 or -1.
int32_t tiff_src_read(session_record *s, status_block *status, io_token *t);

// tiff_src_close: the release call-back; frees the state and all it owns.
void tiff_src_close(void *extra);

// tiff_probe: 1 when a file-read token's file starts with a TIFF header
// (the stream is left at 0), else 0.
int32_t tiff_probe(io_token *t);

// ---- PCX, DCX, BMP and tagged-text sources (page readers of file tokens) -----------

// Image format codes of krel_get_im_format.
enum image_format : int32_t {
  IMG_TIFF = 77,
  IMG_TAGGED_TEXT = 78,
  IMG_PCX = 79,
  IMG_DCX = 80,
  IMG_BMP = 81
};

// The 128-byte PCX header, the fields read.
struct pcx_header {
  uint8_t manufacturer, version, encoding, bits_per_pixel;
  uint16_t x_min, y_min, x_max, y_max;
  uint16_t x_res, y_res;
  uint8_t planes;
  uint16_t bytes_per_line;
};

// pcx_read_header: reads 128 bytes at the stream's position. Returns 0,
// -1 not manufacturer 10, -3 short read, -4 encoding not 1.
int32_t pcx_read_header(tok_data_stream *st, pcx_header *h);

// A DCX source's state (the token's extra record).
struct dcx_state {
  uint32_t magic;
  uint32_t count;   // pages
  uint32_t *table;  // page offsets, owned
  uint32_t next;    // the next page's index
};

// dcx_read_header: the magic and the page table at the stream's position.
// Returns 0, -2 wrong magic, -3 short read, -100 no memory.
int32_t dcx_read_header(tok_data_stream *st, dcx_state *d);
void dcx_state_free(void *extra);

// The BMP file header and either information header.
struct bmp_file_header {
  uint16_t type;
  uint32_t size;
  uint32_t data_offset;
};
struct bmp_info_header {
  uint32_t size;  // 40 Windows form, 12 core form
  int32_t width, height;
  uint16_t planes, bits_per_pixel;
  uint32_t compression;
  int32_t x_ppm, y_ppm;
};
// Returns 0, -3 short read, -10 not "BM".
int32_t bmp_read_file_header(tok_data_stream *st, bmp_file_header *h);
// Returns 0, -3 short read, -10 a size other than 40 or 12.
int32_t bmp_read_info_header(tok_data_stream *st, bmp_info_header *h);
// Both resolutions of a page without them, from its width and height (h
// not 0).
void bmp_guess_dpi(int32_t w, int32_t h, int32_t *x_res, int32_t *y_res);

// A tagged-text source's page table (the token's extra record).
struct kpag_state {
  uint32_t *offsets;  // the "[" of each page record, in page-number order; owned
  uint32_t count;
  uint32_t next;
};
// kpag_index_pages: scans the stream from offset 0 for page records.
// Returns 0, -2 bad text (no page record, 500 or more, a bad number or
// record), -3 no memory.
int32_t kpag_index_pages(tok_data_stream *st, kpag_state *k);

// Page readers: (session, out header, token, out compression kind) -> 0,
// or -1 with the session's error.
int32_t pcx_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression);
int32_t dcx_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression);
int32_t bmp_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression);
int32_t kpag_src_open(session_record *s, acq_params *params, io_token *t, int32_t *compression);
// The tagged-text source's data and release call-backs.
int32_t kpag_src_read(session_record *s, status_block *status, io_token *t);
void kpag_src_close(void *extra);

// Probes: 1 when a file-read token's file starts like the format, else 0;
// the stream is left at offset 0.
int32_t pcx_probe(io_token *t);
int32_t dcx_probe(io_token *t);
int32_t bmp_probe(io_token *t);

// The probes in the order krel_get_im_format tries them (tagged text has
// none).
struct image_probe {
  int32_t (*probe)(io_token *t);
  int32_t format;
};
extern const image_probe image_probe_table[4];

// ---- region output ------------------------------------------------------------------

// The remote calls region output makes; region_rpc_set replaces them (the
// fuzz target's scripted server), null puts the wrappers back.
struct region_rpc {
  int32_t (*get_region)(session_record *s, int32_t region, region_info *out);
  int32_t (*recv_data)(session_record *s, int32_t kind, uint32_t *length, void *buffer,
                       int32_t *control);
  int32_t (*inspect)(session_record *s, int32_t region, int32_t count, value_item *items,
                     pgon *polygon);
  int32_t (*start)(session_record *s);
};
void region_rpc_set(const region_rpc *calls);

// img_replace_buffer: frees the token's buffer and gives it a new one of
// `size` bytes (its piece size). False, with no buffer, when none.
bool img_replace_buffer(io_token *t, uint32_t size);

// ---- guards ---------------------------------------------------------------------

// tiff_stream_size: the stream's length (its position is kept), -1 when
// it cannot be measured.
int64_t tiff_stream_size(tok_data_stream *st);

// tiff_chain_visit: notes a directory offset. Returns 0 for a new one,
// -200 for one met before, -400 when memory runs out.
int32_t tiff_chain_visit(tiff_chain *c, uint32_t offset);
void tiff_chain_free(tiff_chain *c);

// ---- byte order -------------------------------------------------------------------

void tiff_swap16(uint16_t *v);
void tiff_swap32(uint32_t *v);
int32_t tiff_host_is_intel();

// ---- errors -------------------------------------------------------------------

// The API errors of reader codes: for the page handles, the TIFF image
// source and the sub-picture calls.
int32_t tiff_handle_error(int32_t code);
int32_t tiff_source_error(int32_t code);
int32_t subpict_error(int32_t code);
