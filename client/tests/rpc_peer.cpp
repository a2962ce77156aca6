// rpc_peer.cpp: a scripted stand-in for the server's half of the
// transport, for the client tests. It owns a window of the server's
// class and title, reassembles each request from its chunks, decodes it
// with the procedure's argument filter, answers with a result built from
// the arguments (see peer_control.h for what the tests can script:
// errors, stalls, late or odd replies, a wrong version, death).
//
// Its block reader and writer are written here the plain way: a request
// is the concatenation of whole blocks, fetched one more whenever the
// decoder runs past what arrived; a reply is encoded flat, then sent as
// consecutive 4096-byte blocks, each but the last followed by a 102
// handshake.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_control.h"
#include "platform/mapping.h"
#include "platform/msgwin.h"
#include "platform/status.h"
#include "protocol/api_errors.h"
#include "protocol/procs.h"

namespace {

constexpr uint32_t kBlock = 4096;

// Taken from PEER_DIR in main and used as the folder for every file read or written here; it falls
// back to the current directory.
std::string g_dir;
uint32_t g_msg = 0;
plat_handle g_map = 0;
uint8_t *g_view = nullptr;
plat_hwnd g_self = 0;
plat_hwnd g_client = 0;

// The initial values are the unscripted behaviour: g_version 0 makes version_word() give
// API_VERSION_WORD, and g_nitems -1 makes fill_items return as many items as were asked for. A
// scripted 0 items is therefore different from no script.
int32_t g_rv = 0, g_err = 0, g_version = 0, g_nitems = -1, g_nvert = 6;
// g_stall, g_ended and g_garbage are cleared by the request that uses them, while g_ignore_close
// and g_overgive hold until a command with value 0 arrives.
bool g_stall = false, g_die = false, g_ended = false, g_ignore_close = false,
     g_garbage = false, g_overgive = false;
int g_late_ms = 0;
// Counts down only while g_late_ms is above 0, so PC_LATE_N has no effect until PC_LATE gives a
// delay. With 200 ms and a count of 3, the next three answered requests wait 200 ms each, then
// both go back to their defaults.
int g_late_n = 1;                         // requests PC_LATE still delays
std::vector<status_block> g_status;       // scripted status blocks
size_t g_status_at = 0;
int32_t g_status_word = 55;
size_t g_pad = 0;
int g_slow_chunk_ms = 0;
uint32_t g_odd = 0;
int g_seq = 0;
std::vector<uint8_t> g_source;
std::vector<int32_t> g_send_controls;  // returned by tp_send_data in turn, then 3
bool g_value_set = false;  // tp_get_value returns g_value instead of tag + 1000
int32_t g_value = 0;
// Region output: the description tp_get_region returns and the text
// value tp_inspect_region gives tag 22 (both from files, PC_REGION), and
// the pieces tp_recv_data serves in turn {bytes at most, control word}.
bool g_region_set = false;
region_info g_region{};
std::string g_region_text;
bool g_region_text_set = false;
std::vector<std::pair<uint32_t, int32_t>> g_recv_pieces;
// Shared by the file and the generated pattern and kept between calls, so successive tp_recv_data
// calls continue one stream. load_source() sets it back to 0 when it can open the file.
size_t g_source_pos = 0;

// Sent with the block handshakes as well as with the final reply, so a scripted version already
// shows in the first 102 of a long request.
int32_t version_word() { return g_version != 0 ? g_version : API_VERSION_WORD; }

void write_file(const std::string &name, const void *p, size_t n, const char *mode = "wb") {
  FILE *f = std::fopen((g_dir + "/" + name).c_str(), mode);
  // A file that cannot be opened is skipped silently; the request is still served.
  if (f == nullptr)
    return;
  // With n 0 the file is still created, empty, and p is not read, so it may be null.
  if (n > 0)
    std::fwrite(p, 1, n, f);
  std::fclose(f);
}

void log_line(const std::string &line) {
  std::string l = line + "\n";
  // Opened for append and closed again for each line, so what is logged survives the _Exit of
  // PC_DIE. The file is not emptied at start, so lines from an earlier run in the same directory
  // stay.
  write_file("log.txt", l.data(), l.size(), "ab");
}

// Waits for the client's next request message (the chunk acknowledgement
// or next chunk), dispatching everything else.
bool wait_request() {
  plat_msg m;
  for (;;) {
    int rc = plat_get(&m, 0, 0, 0);
    if (rc <= 0)
      return false;
    // A request message is taken here without being dispatched. Dispatching it would enter serve()
    // again through peer_proc in the middle of a transfer.
    if (m.window == g_self && m.msg == g_msg)
      return true;
    // Control commands that arrive between two blocks go through peer_proc here and take effect at
    // once, even on the request still being served.
    plat_dispatch(&m);
  }
}

// ---- flat reader over the reassembled request ----------------------------
struct reader {
  // Must stay the first member: the XDR callbacks get a pointer to it, and rd() casts that back to
  // the whole reader.
  XDR xdr;
  std::vector<uint8_t> buf;
  size_t pos;
  // Blocks received so far. serve() starts it at 1 for the block that came with the request
  // message, and ensure() adds the rest.
  int chunks;
  bool ensure(size_t n) {
    // Makes n bytes available from pos. Blocks are joined without gaps, so a value may straddle
    // two of them: at pos 4094 a 4-byte read needs 4098 bytes, which exceeds 4096, so one more
    // block is fetched and the buffer grows to 8192.
    while (pos + n > buf.size()) {
      if (g_slow_chunk_ms > 0) {
        usleep(static_cast<useconds_t>(g_slow_chunk_ms) * 1000);
        // Cleared after one wait, so only the next block is slow and later ones are asked for at
        // once.
        g_slow_chunk_ms = 0;
      }
      plat_post(g_client, g_msg, 102, static_cast<uint32_t>(version_word()));
      if (!wait_request())
        return false;
      // The view is copied only after the client's message, since the same shared block is
      // refilled for each chunk. The insert may move the buffer, so callers take r->buf.data()
      // after ensure() and not before.
      buf.insert(buf.end(), g_view, g_view + kBlock);
      chunks++;
    }
    return true;
  }
};
reader *rd(XDR *x) { return reinterpret_cast<reader *>(x); }
bool_t r_getlong(XDR *x, long *lp) {
  reader *r = rd(x);
  if (!r->ensure(4))
    return FALSE;
  int32_t v;
  // Units are read in host byte order, with none of the swapping that standard XDR does. memcpy is
  // used because pos need not be aligned.
  std::memcpy(&v, r->buf.data() + r->pos, 4);
  r->pos += 4;
  *lp = v;
  return TRUE;
}
bool_t r_putlong(XDR *, const long *) { return FALSE; }
bool_t r_getbytes(XDR *x, char *p, u_int n) {
  reader *r = rd(x);
  if (!r->ensure(n))
    return FALSE;
  // Copies exactly n bytes. Padding is not skipped here, so a filter that expects it has to read
  // it itself.
  std::memcpy(p, r->buf.data() + r->pos, n);
  r->pos += n;
  return TRUE;
}
bool_t r_putbytes(XDR *, const char *, u_int) { return FALSE; }
u_int r_getpos(XDR *x) { return static_cast<u_int>(rd(x)->pos); }
bool_t r_setpos(XDR *, u_int) { return FALSE; }
// A null result is XDR's way of saying that no direct buffer access is available, so filters fall
// back to the get and put callbacks.
int32_t *r_inline(XDR *, u_int) { return nullptr; }
void r_destroy(XDR *) {}
bool_t r_control(XDR *, int, void *) { return FALSE; }
// The initialisers are positional and must follow the member order of XDR::xdr_ops. The put
// entries fail, so a filter run in the wrong direction stops instead of writing.
const XDR::xdr_ops reader_ops = {r_getlong, r_putlong, r_getbytes, r_putbytes, r_getpos,
                                 r_setpos,  r_inline,  r_destroy,  r_control};

// ---- flat writer ----------------------------------------------------------
struct writer {
  // First member for the same reason as in reader: wr() casts the XDR pointer back to the writer.
  XDR xdr;
  std::vector<uint8_t> buf;
};
writer *wr(XDR *x) { return reinterpret_cast<writer *>(x); }
bool_t w_getlong(XDR *, long *) { return FALSE; }
bool_t w_putlong(XDR *x, const long *lp) {
  // The callback gets a long, which may be 64 bits wide, but a unit on the wire is 4 bytes, so the
  // value is narrowed first.
  int32_t v = static_cast<int32_t>(*lp);
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  wr(x)->buf.insert(wr(x)->buf.end(), b, b + 4);
  return TRUE;
}
bool_t w_getbytes(XDR *, char *, u_int) { return FALSE; }
bool_t w_putbytes(XDR *x, const char *p, u_int n) {
  wr(x)->buf.insert(wr(x)->buf.end(), p, p + n);
  return TRUE;
}
u_int w_getpos(XDR *x) { return static_cast<u_int>(wr(x)->buf.size()); }
const XDR::xdr_ops writer_ops = {w_getlong, w_putlong, w_getbytes, w_putbytes, w_getpos,
                                 r_setpos,  r_inline,  r_destroy,  r_control};

// Appends a unit in the same layout as w_putlong, for a reply built by hand without a filter.
void put_unit(std::vector<uint8_t> &b, int32_t v) {
  uint8_t u[4];
  std::memcpy(u, &v, 4);
  b.insert(b.end(), u, u + 4);
}

// Sends a flat reply as consecutive blocks. Returns the 102s posted.
int send_reply(const std::vector<uint8_t> &flat, uint32_t final_code) {
  int chunks = 0;
  size_t at = 0;
  // Strictly greater, so the last block is never left empty after a full one. 4096 bytes go out as
  // one final block with no 102; 4097 bytes take one 102 and then a final block holding 1 byte.
  while (flat.size() - at > kBlock) {
    std::memcpy(g_view, flat.data() + at, kBlock);
    at += kBlock;
    plat_post(g_client, g_msg, 102, static_cast<uint32_t>(version_word()));
    chunks++;
    // The next memcpy overwrites the same view, so the client must acknowledge this block first.
    // If the wait fails, the final code is not sent.
    if (!wait_request())
      return chunks;
  }
  // Clears the whole block so that bytes of the request or of an earlier chunk do not trail the
  // reply. An empty reply is sent as one zeroed block.
  std::memset(g_view, 0, kBlock);
  if (flat.size() > at)
    std::memcpy(g_view, flat.data() + at, flat.size() - at);
  // 201 carries 0 in place of the version word. Any other final code, including one set by PC_ODD,
  // carries the version.
  plat_post(g_client, g_msg, final_code,
            final_code == 201 ? 0 : static_cast<uint32_t>(version_word()));
  return chunks;
}

std::vector<uint8_t> take_source(size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; i++) {
    if (!g_source.empty()) {
      // A loaded file can run out, so the result may be shorter than n, down to empty. The pattern
      // has no end.
      if (g_source_pos >= g_source.size())
        break;
      out.push_back(g_source[g_source_pos++]);
    } else {
      // Gives 3, 10, 17 and so on by position; position 36 gives 255 and position 37 wraps to 6. A
      // test can therefore compute the byte expected at any offset.
      out.push_back(static_cast<uint8_t>((g_source_pos++ * 7 + 3) & 0xFF));
    }
  }
  return out;
}

void load_source() {
  FILE *f = std::fopen((g_dir + "/source.bin").c_str(), "rb");
  // With no file to open, the bytes loaded earlier and the read position stay as they were.
  if (f == nullptr)
    return;
  g_source.clear();
  g_source_pos = 0;
  int c;
  while ((c = std::fgetc(f)) != EOF)
    g_source.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
}

// region.txt: the 17 words of region_info; region_text.bin: the text
// value. source.bin is read again.
void load_region() {
  FILE *f = std::fopen((g_dir + "/region.txt").c_str(), "r");
  if (f != nullptr) {
    g_region_set = true;
    // All 17 words are assigned, so a short or malformed file leaves zeros instead of values from
    // an earlier load.
    for (int i = 0; i < 17; i++)
      if (std::fscanf(f, "%d", &g_region.word[i]) != 1)
        g_region.word[i] = 0;
    std::fclose(f);
  }
  f = std::fopen((g_dir + "/region_text.bin").c_str(), "rb");
  if (f != nullptr) {
    g_region_text_set = true;
    g_region_text.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF)
      g_region_text.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  load_source();
}

// status.txt: one status block a line, 13 words.
void load_status() {
  // Emptied before the file is opened, so a missing status.txt brings back the built-in block of
  // 10 to 22.
  g_status.clear();
  g_status_at = 0;
  FILE *f = std::fopen((g_dir + "/status.txt").c_str(), "r");
  if (f == nullptr)
    return;
  for (;;) {
    status_block b{};
    int32_t *w = reinterpret_cast<int32_t *>(&b);
    int got = 0;
    // The scan skips newlines like other white space, so a block is any 13 numbers in a row. Fewer
    // than 13 left, or a word that is not a number, ends the list and the partial block is
    // dropped.
    for (int i = 0; i < 13 && std::fscanf(f, "%d", &w[i]) == 1; i++)
      got++;
    if (got < 13)
      break;
    g_status.push_back(b);
  }
  std::fclose(f);
}

// n shorts counting up from PEER_SN_FIRST.
int16_t *sn_shorts(int32_t n) {
  // Allocates at least one element, so a count of 0 does not depend on what calloc returns for
  // size 0.
  int16_t *v = static_cast<int16_t *>(std::calloc(n > 0 ? n : 1, 2));
  for (int32_t i = 0; i < n; i++)
    v[i] = static_cast<int16_t>(PEER_SN_FIRST + i);
  return v;
}

// The shorts tp_sn_inq answers for an item and a value length.
int32_t sn_inq_shorts(int32_t item, int32_t length) {
  switch (item) {
  case 2:
  case 12: return length / 2;
  case 7: return 6;
  case 8:
  // The division comes first, so only whole groups of 4 bytes count, with two shorts for each:
  // length 10 gives 10 / 4 = 2 groups and 4 shorts.
  case 14: return length / 4 * 2;
  case 15: return 3;
  case 19:
  case 21:
  case 22: return 2;
  case 38: return 4;
  default: return 1;
  }
}

// Fills the result record of procedure `e` from its decoded arguments.
// Whatever is allocated here is released by the result filter's free
// pass (malloc/calloc, as decoding allocates).
template <class T>
T *make() {
  // The memory is zeroed and no constructor runs, so T must be a plain record. Pointers not filled
  // in later stay null.
  return static_cast<T *>(std::calloc(1, sizeof(T)));
}

void fill_items(value_item **out, int32_t *count, int32_t asked, const value_item *in) {
  // PC_NITEMS may give fewer or more items than were asked for.
  int32_t n = g_nitems >= 0 ? g_nitems : asked;
  if (n < 0)
    n = 0;
  *count = n;
  *out = static_cast<value_item *>(std::calloc(n > 0 ? n : 1, sizeof(value_item)));
  for (int32_t i = 0; i < n; i++) {
    value_item &it = (*out)[i];
    // Tags are echoed for the items asked for, and extra items use their index. With tags 5 and 9
    // asked and PC_NITEMS 3, the tags are 5, 9, 2 and the values 50, 90, 20.
    it.tag = (in != nullptr && i < asked) ? in[i].tag : i;
    it.value = it.tag * 10;
    it.length = 4;
    // Each item owns its own data block, because the free pass releases them one by one.
    it.data = static_cast<uint8_t *>(std::malloc(4));
    std::memcpy(it.data, "wxyz", 4);
  }
}

void build_result(const proc_entry *e, void *args, void *res) {
  // Records without an error field take just the return value in their first 4 bytes, so PC_ERR
  // does not show in their replies.
  if (e->res_has_error) {
    api_result *r = static_cast<api_result *>(res);
    r->return_value = g_rv;
    r->api_error = g_err;
  } else {
    std::memcpy(res, &g_rv, 4);
  }
  int32_t over = g_overgive ? 1 : 0;
  switch (e->number) {
  case PROC_TP_GET_VALUE: {
    auto *a = static_cast<tp_get_value_args *>(args);
    auto *r = static_cast<tp_get_value_res *>(res);
    r->value = make<long_t>();
    *r->value = g_value_set ? g_value : a->tag + 1000;
    break;
  }
  case PROC_TP_GET_VALUE_ARRAY: {
    auto *a = static_cast<tp_get_value_array_args *>(args);
    auto *r = static_cast<tp_get_value_array_res *>(res);
    int32_t c = 0;
    fill_items(&r->items, &c, a->count, a->items);
    r->count = c;
    break;
  }
  case PROC_TP_GET_LANGS: {
    auto *r = static_cast<tp_get_langs_res *>(res);
    for (int i = 0; i < KREL_LANG_SLOTS; i++)
      r->langs[i] = 100 + i;
    r->count = make<int32_t>();
    *r->count = 7;
    break;
  }
  case PROC_TP_INSPECT_REGION: {
    auto *a = static_cast<tp_inspect_region_args *>(args);
    auto *r = static_cast<tp_inspect_region_res *>(res);
    fill_items(&r->items, &r->count, a->count, a->items);
    for (int32_t i = 0; g_region_text_set && i < r->count; i++)
      if (r->items[i].tag == 22) {
        // Releases the block that fill_items gave this item before replacing it; the free pass
        // sees only the new pointer.
        std::free(r->items[i].data);
        r->items[i].length = static_cast<long_t>(g_region_text.size());
        r->items[i].data = static_cast<uint8_t *>(std::malloc(g_region_text.size() + 1));
        std::memcpy(r->items[i].data, g_region_text.data(), g_region_text.size());
      }
    r->polygon = make<pgon>();
    r->polygon->count = g_nvert;
    r->polygon->box = {1, 2, 3, 4};
    r->polygon->vertices = static_cast<pgon_point *>(std::calloc(g_nvert + 1, sizeof(pgon_point)));
    for (int i = 0; i < g_nvert; i++)
      r->polygon->vertices[i] = {static_cast<coord_t>(i), static_cast<coord_t>(2 * i)};
    break;
  }
  case PROC_TP_SAVE_TRAINING:
  case PROC_TP_LOAD_TRAINING: {
    auto *r = static_cast<tp_save_training_res *>(res);
    r->status = make<long_t>();
    *r->status = g_status_word;
    break;
  }
  case PROC_TP_GET_VALID_IM: {
    auto *r = static_cast<tp_get_valid_im_res *>(res);
    r->valid = make<valid_im>();
    int32_t *w = reinterpret_cast<int32_t *>(r->valid);
    for (int i = 0; i < 7; i++)
      w[i] = i + 1;
    break;
  }
  case PROC_API_GET_STATUS: {
    auto *r = static_cast<api_get_status_res *>(res);
    r->status = make<status_block>();
    if (!g_status.empty()) {
      *r->status = g_status[g_status_at];
      // Stops at the last block: with three loaded, successive calls give blocks 0, 1, 2, 2 and so
      // on.
      if (g_status_at + 1 < g_status.size())
        g_status_at++;
      break;
    }
    int32_t *w = reinterpret_cast<int32_t *>(r->status);
    for (int i = 0; i < 13; i++)
      w[i] = 10 + i;
    break;
  }
  case PROC_TP_SEND_DATA: {
    auto *a = static_cast<tp_send_data_args *>(args);
    auto *r = static_cast<tp_send_data_res *>(res);
    uint32_t n = a->length != nullptr ? *a->length : 0;
    // Named by the request's sequence number, so sent-<seq>.bin belongs to req-<seq>.bin.
    write_file("sent-" + std::to_string(g_seq) + ".bin", a->data, n);
    log_line("send kind=" + std::to_string(a->data_kind) + " len=" + std::to_string(n) +
             " control=" + std::to_string(a->control != nullptr ? *a->control : -99));
    r->length = make<ulong_t>();
    *r->length = n;
    r->control = make<long_t>();
    *r->control = 3;
    if (!g_send_controls.empty()) {
      *r->control = g_send_controls.front();
      g_send_controls.erase(g_send_controls.begin());
    }
    break;
  }
  case PROC_TP_RECV_DATA: {
    auto *a = static_cast<tp_recv_data_args *>(args);
    auto *r = static_cast<tp_recv_data_res *>(res);
    uint32_t want = a->length != nullptr ? *a->length : 0;
    int32_t control = 7;
    if (!g_recv_pieces.empty()) {
      // A piece can lower the length asked for but not raise it. A request for 5000 with a queued
      // piece of 1000 gives 1000, and the piece is used up either way.
      if (g_recv_pieces.front().first < want)
        want = g_recv_pieces.front().first;
      control = g_recv_pieces.front().second;
      g_recv_pieces.erase(g_recv_pieces.begin());
    }
    // The extra 100 bytes are added after the piece limit, and a source file near its end may
    // still give less. The log shows the limited length as want and the real one as gave.
    std::vector<uint8_t> d = take_source(want + (over ? 100u : 0u));
    log_line("recv kind=" + std::to_string(a->data_kind) + " want=" + std::to_string(want) +
             " gave=" + std::to_string(d.size()) +
             " control=" + std::to_string(a->control != nullptr ? *a->control : -99));
    r->length = make<ulong_t>();
    *r->length = static_cast<ulong_t>(d.size());
    // One byte more than needed, so that an empty piece still has a pointer to allocated memory.
    r->data = static_cast<char *>(std::malloc(d.size() + 1));
    if (!d.empty())
      std::memcpy(r->data, d.data(), d.size());
    r->control = make<long_t>();
    *r->control = control;
    break;
  }
  case PROC_TP_VIMAGEGENERATE: {
    auto *a = static_cast<tp_vimagegenerate_args *>(args);
    auto *r = static_cast<tp_vimagegenerate_res *>(res);
    r->word = make<long_t>();
    *r->word = a->values[0] + a->values[1] + a->values[2] + a->values[3] + a->values[4];
    break;
  }
  case PROC_TP_READVIMAGESUPPLEMENT: {
    auto *r = static_cast<tp_readvimagesupplement_res *>(res);
    r->supp = make<vimage_supp>();
    for (int i = 0; i < 9; i++)
      r->supp->word[i] = i + 1;
    break;
  }
  case PROC_TP_GETDRAW: {
    auto *r = static_cast<tp_getdraw_res *>(res);
    r->draw = make<draw_info>();
    *r->draw = {1, 2, 3, 4, 5, "drawtext"};
    break;
  }
  case PROC_TP_GET_REGION: {
    auto *r = static_cast<tp_get_region_res *>(res);
    r->info = make<region_info>();
    for (int i = 0; i < 17; i++)
      r->info->word[i] = g_region_set ? g_region.word[i] : i * 3;
    break;
  }
  case PROC_API_GET_ORIENTATION: {
    auto *r = static_cast<api_get_orientation_res *>(res);
    r->orient = make<orientation>();
    *r->orient = {{90, 1}};
    break;
  }
  case PROC_TP_GET_THUMB: {
    auto *a = static_cast<tp_get_thumb_args *>(args);
    auto *r = static_cast<tp_get_thumb_res *>(res);
    int32_t n = a->buffer_size < 0 ? 0 : a->buffer_size + (over ? 64 : 0);
    r->size = n;
    r->data = static_cast<char *>(std::malloc(n + 1));
    for (int32_t i = 0; i < n; i++)
      r->data[i] = static_cast<char>(i & 0x7F);
    break;
  }
  case PROC_TP_SEND_VRECRES: {
    auto *a = static_cast<tp_send_vrecres_args *>(args);
    auto *r = static_cast<tp_send_vrecres_res *>(res);
    r->count = make<ulong_t>();
    *r->count = a->count != nullptr ? *a->count : 0;
    break;
  }
  case PROC_TP_GET_VRECRES: {
    auto *a = static_cast<tp_get_vrecres_args *>(args);
    auto *r = static_cast<tp_get_vrecres_res *>(res);
    uint32_t n = (a->capacity != nullptr ? *a->capacity : 0) + (over ? 10u : 0u);
    r->count = make<ulong_t>();
    *r->count = n;
    r->words = static_cast<ulong_t *>(std::calloc(n + 1, sizeof(ulong_t)));
    for (uint32_t i = 0; i < n; i++)
      r->words[i] = i * 11;
    break;
  }
  case PROC_TP_SN_INQ: {
    auto *a = static_cast<tp_sn_inq_args *>(args);
    auto *r = static_cast<tp_sn_inq_res *>(res);
    log_line("sn_inq item=" + std::to_string(a->item) + " length=" + std::to_string(a->length));
    r->item = a->item;
    r->length = a->length + (over ? 8 : 0);
    // A negative length is echoed with a null value.
    if (r->length < 0)
      break;
    if (a->item == 16) {
      long_t *v = make<long_t>();
      *v = 0x01020304;
      r->value = v;
    } else {
      // Sized from the length being returned, so PC_OVERGIVE enlarges the value too: item 2 with
      // length 20 returns length 28 and 14 shorts.
      r->value = sn_shorts(sn_inq_shorts(a->item, r->length));
    }
    break;
  }
  case PROC_TP_SN_GET_CONFIG: {
    auto *a = static_cast<tp_sn_get_config_args *>(args);
    auto *r = static_cast<tp_sn_get_config_res *>(res);
    log_line("sn_get_config item=" + std::to_string(a->item) +
             " length=" + std::to_string(a->length));
    r->item = a->item;
    r->length = a->length;
    r->option = make<ulong_t>();
    *r->option = 0xABCD;
    if (a->item == 15) {
      int16_t *v = static_cast<int16_t *>(std::calloc(2, 2));
      v[0] = 3;
      v[1] = 4;
      r->value = v;
    } else if (a->item == 20) {
      r->value = sn_shorts(2);
    } else if (a->item == 16 || a->item == 18) {
      // The shape depends on the item here and not on the length. Items not named in this chain
      // get one byte, or a null value when the length is 0.
      r->value = sn_shorts(4);
    } else if (a->length != 0) {
      uint8_t *v = static_cast<uint8_t *>(std::malloc(1));
      *v = PEER_SN_BYTE;
      r->value = v;
    }
    break;
  }
  case PROC_TP_SN_U_SCNR_LIST: {
    auto *a = static_cast<tp_sn_u_scnr_list_args *>(args);
    auto *r = static_cast<tp_sn_u_scnr_list_res *>(res);
    int32_t n = static_cast<int32_t>(sizeof PEER_SCANNERS);
    // Cuts the list to the caller's length, even in the middle of a name: length 5 returns alpha
    // with no closing 0. PC_OVERGIVE returns all 11 bytes whatever was asked.
    if (!over && a->length < n)
      n = a->length < 0 ? 0 : a->length;
    r->length = n;
    r->names = static_cast<char *>(std::malloc(n + 1));
    std::memcpy(r->names, PEER_SCANNERS, n);
    break;
  }
  default:
    break;
  }
}

// "acq source=S compression=C block=B pre=P mode=M header=w0,...,w10"
// (header=none when absent).
void log_acquisition(const async_imgacq_lp_args *a) {
  std::string h = "none";
  if (a->params != nullptr) {
    const int32_t *w = reinterpret_cast<const int32_t *>(a->params);
    h.clear();
    for (int i = 0; i < 11; i++)
      h += (i ? "," : "") + std::to_string(w[i]);
  }
  // -1 marks an absent preprocessing pointer, as none does for the header.
  log_line("acq source=" + std::to_string(a->source_kind) +
           " compression=" + std::to_string(a->compression) +
           " block=" + std::to_string(a->block_size) + " pre=" +
           std::to_string(a->preprocessing != nullptr ? int64_t(*a->preprocessing) : -1) +
           " mode=" + std::to_string(a->mode) + " header=" + h);
}

void serve(uint32_t lparam) {
  // The low 16 bits are sign-extended, so 0xFFFF is looked up as -1.
  int32_t number = static_cast<int16_t>(lparam & 0xFFFF);
  int seq = ++g_seq;
  // The shared block is mapped at the first request and kept. If that fails, g_view stays null,
  // the request gets no answer, and the next one tries again.
  if (g_view == nullptr) {
    const char *name = std::getenv("KREL_RPC_BLOCK");
    if (plat_map_open(name != nullptr && name[0] ? name : "QelRpcMemStr", &g_map) != PLAT_OK)
      return;
    void *v = nullptr;
    if (plat_map_view(g_map, &v) != PLAT_OK)
      return;
    g_view = static_cast<uint8_t *>(v);
  }
  // Leaves before decoding, so the fatal request has neither a req file nor a log line. _Exit
  // skips destructors and exit handlers.
  if (g_die)
    std::_Exit(3);
  const proc_entry *e = proc_find(number);
  if (e == nullptr)
    return;
  reader r{};
  r.xdr.x_op = XDR_DECODE;
  r.xdr.x_ops = &reader_ops;
  r.buf.assign(g_view, g_view + kBlock);
  r.chunks = 1;
  // Zeroed because XDR decoding allocates where it finds a null pointer, and because the free pass
  // must be able to run on a record that was only partly decoded.
  std::vector<uint8_t> args(e->args_size + 16, 0);
  bool ok = e->args_filter(&r.xdr, args.data());
  // Writes only the bytes the decoder consumed, not the rest of the last block. After a failed
  // decode, this is the part read before the failure.
  write_file("req-" + std::to_string(seq) + ".bin", r.buf.data(), r.pos);
  if (number == PROC_TP_FREE_TOKEN && ok)
    log_line("free_token " + std::to_string(reinterpret_cast<tp_free_token_args *>(args.data())->token));
  if (number == PROC_TP_MAKE_TOKEN && ok) {
    auto *a = reinterpret_cast<tp_make_token_args *>(args.data());
    log_line("make_token kind=" + std::to_string(a->kind) + " name=" + a->name);
  }
  if (number == PROC_ASYNC_IMGACQ_LP && ok)
    log_acquisition(reinterpret_cast<async_imgacq_lp_args *>(args.data()));
  if (number == PROC_TP_SET_PNUM && ok)
    log_line("pnum " + std::to_string(reinterpret_cast<tp_set_pnum_args *>(args.data())->page));
  int chunks_out = 0;
  if (!ok) {
    log_line("proc=" + std::to_string(number) + " refused");
    // A request that does not decode gets no reply, but what the filter allocated before failing
    // is still released.
    proc_xdr_free(e->args_filter, args.data());
    return;
  }
  // A stalled request is still decoded, saved and logged, with chunks_out=0. It uses up none of
  // the scripted delays, codes or padding, which wait for the next answered request.
  if (g_stall) {
    g_stall = false;
  } else {
    if (g_late_ms > 0) {
      usleep(static_cast<useconds_t>(g_late_ms) * 1000);
      if (--g_late_n <= 0) {
        g_late_ms = 0;
        g_late_n = 1;
      }
    }
    uint32_t code = 101;
    // 201 goes before an odd code; if both are set, the odd code stays for the following request.
    if (g_ended) {
      code = 201;
      g_ended = false;
    } else if (g_odd != 0) {
      code = g_odd;
      g_odd = 0;
    }
    std::vector<uint8_t> flat;
    // Early procedures get an empty reply block and build no result, so a pending PC_PAD or
    // PC_GARBAGE is left for a later request.
    if (!e->early) {
      std::vector<uint8_t> res(e->res_size + 16, 0);
      if (g_garbage && number == PROC_TP_GET_VALUE_ARRAY) {
        // A count of 1 followed by an array of 9: refused by the decoder;
        // padded so the reply spans two blocks.
        g_garbage = false;
        put_unit(flat, g_rv);
        put_unit(flat, g_err);
        put_unit(flat, 1);
        put_unit(flat, 9);
        // 4096 + 900 = 4996 bytes: one full block with a 102, then a final block with 900 bytes.
        flat.resize(kBlock + 900, 0);
      } else {
        build_result(e, args.data(), res.data());
        writer w{};
        w.xdr.x_op = XDR_ENCODE;
        w.xdr.x_ops = &writer_ops;
        e->res_filter(&w.xdr, res.data());
        flat = std::move(w.buf);
        // The reply is already flat in its own buffer, so the record can be freed before sending.
        proc_xdr_free(e->res_filter, res.data());
        if (flat.size() < g_pad)
          flat.resize(g_pad, 0);
        // Dropped even when the reply was already longer than the padding, so it applies to one
        // built reply only.
        g_pad = 0;
      }
    }
    chunks_out = send_reply(flat, code);
  }
  // Written after the reply is posted, whereas the argument lines above are written before it. A
  // client that already has its answer may look at the log before this line is there.
  log_line("proc=" + std::to_string(number) + " in=" + std::to_string(r.pos) +
           " chunks_in=" + std::to_string(r.chunks) + " chunks_out=" + std::to_string(chunks_out));
  proc_xdr_free(e->args_filter, args.data());
}

void control(uint32_t cmd, uint32_t v) {
  int32_t sv = static_cast<int32_t>(v);
  switch (cmd) {
  case PC_RV: g_rv = sv; break;
  case PC_ERR: g_err = sv; break;
  case PC_STALL: g_stall = true; break;
  case PC_LATE: g_late_ms = sv; break;
  case PC_VERSION: g_version = sv; break;
  case PC_DIE: g_die = true; break;
  case PC_ENDED: g_ended = true; break;
  case PC_ODD: g_odd = v; break;
  case PC_IGNORE_CLOSE: g_ignore_close = v != 0; break;
  case PC_NITEMS: g_nitems = sv; break;
  case PC_NVERT: g_nvert = sv; break;
  case PC_GARBAGE: g_garbage = true; break;
  case PC_OVERGIVE: g_overgive = v != 0; break;
  case PC_PAD: g_pad = v; break;
  case PC_SLOW_CHUNK: g_slow_chunk_ms = sv; break;
  case PC_SEND_CONTROL: g_send_controls.push_back(sv); break;
  case PC_GET_VALUE: g_value_set = true, g_value = sv; break;
  // The low 24 bits are the byte limit and the top 8 the control word: 0x05000400 queues 1024
  // bytes with control 5. The shift is on the signed value, so a top byte of 0xFF gives -1.
  case PC_RECV_PIECE: g_recv_pieces.push_back({v & 0xFFFFFF, sv >> 24}); break;
  case PC_REGION: load_region(); break;
  case PC_STATUS: load_status(); break;
  case PC_LATE_N: g_late_n = sv; break;
  case PC_STATUS_WORD: g_status_word = sv; break;
  // Answered from the message loop, so no reply comes while serve() is sleeping in a scripted
  // delay.
  case PC_PING: plat_post(v, PEER_CTL, PC_PING, g_self); break;
  default: break;
  }
}

int32_t peer_proc(plat_hwnd win, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  if (msg == g_msg) {
    // The first message of a request names the window that gets every block and handshake of the
    // reply. Messages taken by wait_request do not change it.
    g_client = wparam;
    serve(lparam);
    return 0;
  }
  if (msg == PEER_CTL) {
    control(wparam, lparam);
    return 0;
  }
  // Returns before plat_def_proc, so the default handling of the close does not take place.
  if (msg == WM_CLOSE && g_ignore_close)
    return 0;
  if (msg == WM_DESTROY) {
    plat_post_quit(0);
    return 0;
  }
  return plat_def_proc(win, msg, wparam, lparam);
}

}  // namespace

int main(int argc, char **argv) {
  const char *dir = std::getenv("PEER_DIR");
  g_dir = dir != nullptr ? dir : ".";
  std::string args;
  for (int i = 1; i < argc; i++)
    args += std::string(argv[i]) + "\n";
  // Done before the window is created, as is load_source(), so a client that finds the window can
  // count on argv.txt having been handled.
  write_file("argv.txt", args.data(), args.size());
  load_source();
  // Must come before the window exists, because peer_proc and wait_request recognise requests by
  // comparing with this value.
  g_msg = plat_register_message("QelRpcMes") & 0xFFFF;
  if (plat_win_create("ServerWClass", "KREL Server", peer_proc, &g_self) != PLAT_OK)
    return 2;
  plat_msg m;
  int rc;
  while ((rc = plat_get(&m, 0, 0, 0)) > 0)
    plat_dispatch(&m);
  // The exit code tells how the peer ended: 0 from the quit posted on WM_DESTROY, 2 with no
  // window, 3 from PC_DIE and 4 when plat_get fails.
  return rc == 0 ? static_cast<int>(m.wparam) : 4;
}
