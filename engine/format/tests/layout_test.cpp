// Layout pass with scripted analysis results: order, kinds, flags, cell
// values and merges; the gate, the single-text-zone test and the block
// building; results that name a region twice, never, or not at all, and
// pages over 250 blocks; a two-column page through the real analysis.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "format_support.h"

namespace {

// ---- the scripted analysis ----

struct Entry {
  // The id names the region an entry speaks for. Scripts list entries in the order the page should
  // come out, so {7}, {3}, {5} asks for region 7 first.
  uint16_t id;
  uint32_t kind = 0;
  // In the region kind cases this field carries the subtype that goes with kind: kind 1 with
  // position 2 is expected to give region kind 14.
  uint32_t position = 0;
  uint16_t section_columns = 0;
  uint16_t column = 0;
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  // Counts the entries after this one that join its region. In a chain of three the numbers run
  // down: 2 on the first, 1 on the second, 0 on the last.
  uint16_t followers = 0;
  uint16_t graphic = 0;
  int16_t graphic_above = -1;
  bool cell = false;        // the cell of the block with this id, filled below
  int column_table = 0;     // 1 a column table of its own, 2 one shared by the call's entries
};

// The record of one call to scripted(). The blocks are copied by value, but pointers inside them,
// such as cell and table, still point at the pass's own memory, so after the pass the tests read
// just ids, kinds and counts from here.
struct Call {
  int text_count, graphic_count, rule_count;
  uint16_t full, host_text, merge_margins, headings, type_marks, classify_only;
  std::vector<KDL_LAYOUT_BLOCK> text, graphics, rules;
};

// The script and the record of calls are globals because the signature of scripted() has no room
// to pass either. Scripted refills the first and empties the second.
std::vector<Entry> script;
std::vector<Call> calls;

// Stands in for the analysis. It records its arguments, then turns the script into result entries
// one for one, without looking at the geometry of the blocks. The memory it hands out in column
// tables and column lines becomes the pass's to keep or free, which the live counts in the tests
// below check.
int scripted(KDL_LAYOUT_BLOCK* text, int tn, KDL_LAYOUT_BLOCK* graphics, int gn,
             KDL_LAYOUT_BLOCK* rules, int rn, KDL_LAYOUT_ENTRY* entries, int32_t, int32_t,
             uint16_t full, uint16_t host_text, uint16_t merge_margins, uint16_t headings,
             uint16_t type_marks, uint16_t classify_only, int* count) {
  // The fields are filled by position, so the order here must match Call; the six flag words share
  // one type and a swap would compile silently.
  Call c{tn, gn, rn, full, host_text, merge_margins, headings, type_marks, classify_only, {}, {}, {}};
  c.text.assign(text, text + tn);
  if (graphics) c.graphics.assign(graphics, graphics + gn);
  if (rules) c.rules.assign(rules, rules + rn);
  calls.push_back(c);
  *count = 0;
  // The call is recorded before this return, so tests see both runs. With the count still 0 and no
  // memory handed out, column tables and cells come from the second run alone, and the live counts
  // cover one set of them.
  if (type_marks) return 0;  // the first run's answers are not applied
  int n = 0;
  void* shared = nullptr;
  for (const Entry& e : script) {
    // Never writes more entries than there were text blocks, so a script longer than the page is
    // cut off rather than run past that number.
    if (n >= tn) break;
    KDL_LAYOUT_ENTRY& r = entries[n++];
    // Clears the entry first, so that cell and column_table are null unless the script asks for
    // them below.
    r = KDL_LAYOUT_ENTRY{};
    r.id = e.id;
    r.kind = e.kind;
    r.position = e.position;
    r.section_columns = e.section_columns;
    r.column = e.column;
    r.flags = e.flags;
    r.flags2 = e.flags2;
    r.followers = e.followers;
    r.graphic = e.graphic;
    r.graphic_above = e.graphic_above;
    if (e.column_table == 1) r.column_table = mem_calloc(2, 8);
    // The first entry that asks makes the table and later ones get the same pointer, so two
    // results can name one block of memory that must be freed once at most.
    if (e.column_table == 2) r.column_table = shared ? shared : (shared = mem_calloc(2, 8));
    // The cell is not made here: the one already hanging on the text block with this id is filled
    // in place and handed back. A block without a cell is passed over and the entry's cell stays
    // null.
    if (e.cell)
      for (int i = 0; i < tn; ++i)
        if (text[i].id == e.id && text[i].cell) {
          KDL_LAYOUT_CELL* cell = text[i].cell;
          // The six numbers all differ, so a row taken for a column, or a first for a last, shows
          // up in the values the tests expect.
          cell->row_first = 1, cell->row_last = 2, cell->column_first = 3, cell->column_last = 4;
          cell->columns = 5, cell->rows = 6;
          // Six lines bound the five columns, one more than the column count. This is the 6 that
          // block_count is later expected to hold.
          cell->column_lines = static_cast<uint32_t*>(mem_calloc(6, 4));
          r.cell = cell;
        }
  }
  *count = n;
  return 0;
}

// Puts the scripted analysis in place for the life of the object. The member initialiser copies
// fa_layout_calls before the constructor body changes it, and the destructor puts the two replaced
// entries back, so a test that ends early on a failed assertion still leaves the real analysis for
// the next one.
struct Scripted {
  FA_LAYOUT_CALLS saved = fa_layout_calls;
  LayoutFontValues fonts;
  Scripted(std::vector<Entry> s) {
    // Both globals outlive a test, so each new object must set the script and drop the calls
    // recorded before it; otherwise calls[0] and calls[1] would belong to an earlier page.
    script = std::move(s);
    calls.clear();
    fa_layout_calls.analyse = scripted;
    fa_layout_calls.text_count = [] { return uint32_t(0); };
  }
  ~Scripted() {
    fa_layout_calls.analyse = saved.analyse;
    fa_layout_calls.text_count = saved.text_count;
  }
};

// A page of one-line regions with the given ids, stacked 100 apart and
// far enough apart for the adjacency walk to leave them alone.
void regions_page(const std::vector<int>& ids, int table_cells = 0) {
  session_begin();
  TaggedPage t;
  t.page();
  int y = 100;
  int k = 0;
  for (int id : ids) {
    t.line(id, 100, 0);
    // The first table_cells regions all get table id 5, so with a value of 2 both regions are
    // cells of one table.
    if (k < table_cells) t.rec('j', {5, 100, 50, 900, 900}).rec('n', {5});
    t.word(1, 100, y - 30, 400, y, "text").end_line(400, 0, y);
    // The box runs from 40 above the baseline to 10 below it, which makes the height of 50 given
    // earlier in the record.
    t.rec('t', {id, k + 1, y - 40, 50, 'A', "", "", "", 100, y - 40, 400, y + 10, 0});
    // Baselines fall at 100, 500, 900 and so on. A region ends at y + 10 and the next starts at y
    // + 360, a gap of 350, well past the 250 at which the graph tests expect two stacked blocks
    // not to hold together.
    y += 400;
    ++k;
  }
  t.end();
  // A failed ASSERT leaves just this helper, not the test that called it, and it needs a function
  // that returns void.
  ASSERT_EQ(tagged_load(t.s), -2);
}

// Follows the list links and ignores the order field, so it shows how the pass relinked the page.
// Regions joined into another one no longer appear.
std::vector<int> order_of_page() {
  std::vector<int> out;
  for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) out.push_back(g->region_id);
  return out;
}

TEST(LayoutPass, ResultsNameTheOrderAndTheRegionKinds) {
  // The type goes into Entry's kind and the subtype into its position; kind here is the region
  // kind expected afterwards.
  struct Case {
    uint32_t type, subtype;
    uint16_t kind;
  };
  // For type 1 the subtypes 1 to 3 give 13 to 15. For type 2 the subtypes 2 and 3 give 10 and 11,
  // and 0 gives 9. Type 9 is expected to end as plain kind 1, the same as type 0.
  const std::vector<Case> cases = {
      {1, 2, 14}, {1, 3, 15}, {1, 1, 13}, {2, 2, 10}, {2, 3, 11}, {2, 0, 9},
      {4, 0, 3},  {7, 0, 7},  {3, 0, 2},  {0, 0, 1},  {9, 0, 1},
  };
  for (const Case& c : cases) {
    // The region under test stands in the middle of the result while the page is loaded as 3, 5,
    // 7, so one case checks the reordering and the kind together.
    Scripted s(std::vector<Entry>{Entry{7}, Entry{3, c.type, c.subtype}, Entry{5}});
    regions_page({3, 5, 7});
    fa_layout_pass(doc_page);
    EXPECT_EQ(order_of_page(), (std::vector<int>{7, 3, 5}));
    std::vector<int> orders;
    // The order numbers must be given out anew along the new list: region 7 was loaded with order
    // 3 and now has to carry 1.
    for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) orders.push_back(g->order);
    EXPECT_EQ(orders, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(page_region(3)->region_kind, c.kind) << c.type << " " << c.subtype;
    // Relinking has to move the tail pointer too; before the pass the last region was 7.
    EXPECT_EQ(doc_page->last_region, page_region(5));
    ASSERT_EQ(calls.size(), 2u);
    // First run: type marks and classification only; second: the full order.
    EXPECT_EQ(calls[0].type_marks + calls[0].classify_only, 2);
    EXPECT_EQ(calls[1].type_marks + calls[1].classify_only, 0);
    EXPECT_EQ(calls[1].full, 1);
  }
  doc_page_release();
}

TEST(LayoutPass, ResultFlagsAndWordsReachTheRegions) {
  struct Case {
    uint8_t flags, flags2;
    uint16_t region_flags;
  };
  // Each of the first seven cases sets a single bit to pin down where it lands. The last sets four
  // at once: 0x27 is 0x20, 0x04, 0x02 and 0x01, which map to 0x0001, 0x0100, 0x0020 and 0x0002,
  // together 0x0123.
  const std::vector<Case> cases = {
      {0x04, 0, 0x0100}, {0x20, 0, 0x0001}, {0x40, 0, 0x0800}, {0x80, 0, 0x1000},
      {0, 0x02, 0x2000}, {0x02, 0, 0x0020}, {0x01, 0, 0x0002}, {0x27, 0, 0x0123},
  };
  for (const Case& c : cases) {
    Entry e{3};
    // The four words get different values (2, 1, 9 and 4), so each can be followed to its own
    // field of the region: section_columns to kind_word, column to layout_word, graphic to
    // format_value and graphic_above to second_format_value.
    e.flags = c.flags, e.flags2 = c.flags2, e.section_columns = 2, e.column = 1;
    e.graphic = 9, e.graphic_above = 4;
    Scripted s(std::vector<Entry>{e});
    regions_page({3});
    fa_layout_pass(doc_page);
    const KDL_DOC_REGION* g = page_region(3);
    // The whole word is compared, not just the bit, so a flag set by mistake beside the expected
    // one fails as well.
    EXPECT_EQ(g->region_flags, c.region_flags) << int(c.flags);
    EXPECT_EQ(g->kind_word, 2);
    EXPECT_EQ(g->layout_word, 1);
    EXPECT_EQ(g->format_value, 9);
    EXPECT_EQ(g->second_format_value, 4);
  }
  doc_page_release();
}

TEST(LayoutPass, AFlowStartOfBodyTextTakesTheColumnTableOnce) {
  Entry a{3}, b{5};
  // Both entries carry the flow start bit, so the flag alone cannot decide who gets the table; the
  // region that comes first is expected to take it.
  a.flags = b.flags = 0x20;
  a.section_columns = b.section_columns = 2;
  a.column_table = b.column_table = 2;  // one section's table for both
  Scripted s(std::vector<Entry>{a, b});
  regions_page({3, 5});
  // Counted after the page is loaded, so the page's own memory is already in the figure and the
  // difference is what the pass leaves behind.
  const int32_t live = mem_count_live(0xFFFF);
  fa_layout_pass(doc_page);
  EXPECT_NE(page_region(3)->extra, nullptr);
  // The count matches the two section columns of the entry, and the table was made with two
  // elements.
  EXPECT_EQ(page_region(3)->extra_count, 2);
  EXPECT_EQ(page_region(5)->extra, nullptr);
  EXPECT_EQ(mem_count_live(0xFFFF), live + 1);  // the table, nothing else left over
  doc_page_release();
}

// A table that holds column positions of its own keeps them with their
// counts: counts of the analysis's grid over a shorter block would send the
// table writers past its end.
TEST(LayoutPass, ATableWithABlockOfItsOwnKeepsItsCounts) {
  Entry cell{3};
  cell.kind = 5, cell.cell = true;
  Scripted s(std::vector<Entry>{cell, Entry{4}});
  regions_page({3, 4}, 2);
  KDL_DOC_TABLE* table = page_region(3)->table;
  ASSERT_NE(table, nullptr);
  // The three positions bound two columns. Once assigned to the table the memory belongs to the
  // page, so the test does not free it.
  auto* own = static_cast<int32_t*>(fa_alloc(3 * sizeof(int32_t)));
  own[0] = 100, own[1] = 500, own[2] = 900;
  table->block = own;
  table->block_count = 3;
  // Two columns and one row, chosen to differ from the 5 and 6 in the scripted cell, so counts
  // copied over by mistake would be noticed.
  table->words[0] = 2, table->words[1] = 1;
  // Taken after the table's own block was allocated, so that block is part of the baseline and an
  // equal count afterwards means the scripted column lines did not stay behind.
  const int32_t live = mem_count_live(0xFFFF);
  fa_layout_pass(doc_page);
  EXPECT_EQ(table->block, own);
  EXPECT_EQ(table->words[0], 2);
  EXPECT_EQ(table->words[1], 1);
  EXPECT_EQ(table->block_count, 3);
  EXPECT_EQ(mem_count_live(0xFFFF), live);  // the analysis's column lines were freed
  doc_page_release();
}

TEST(LayoutPass, ATableCellTakesItsGridAndItsTableTheColumnLines) {
  // Only region 3 gets a scripted cell. Region 4 belongs to the same table but its entry carries
  // no grid, so the table's numbers must come from the one cell.
  Entry cell{3};
  cell.kind = 5, cell.cell = true;
  Scripted s(std::vector<Entry>{cell, Entry{4}});
  regions_page({3, 4}, 2);
  fa_layout_pass(doc_page);
  const KDL_DOC_REGION* g = page_region(3);
  // An entry of kind 5 leaves the region at kind 1; that it is a cell shows in its measures and
  // its table instead.
  EXPECT_EQ(g->region_kind, 1);
  // The columns come first and then the rows, so the scripted rows 1 to 2 and columns 3 to 4 are
  // stored as 3, 4, 1, 2.
  EXPECT_EQ(std::vector<int>(g->measures, g->measures + 4), (std::vector<int>{3, 4, 1, 2}));
  ASSERT_NE(g->table, nullptr);
  EXPECT_EQ(g->table->words[0], 5);
  EXPECT_EQ(g->table->words[1], 6);
  EXPECT_NE(g->table->block, nullptr);
  // This table had no block of its own, so it takes over the scripted column lines together with
  // their number, unlike the table in the test before.
  EXPECT_EQ(g->table->block_count, 6);
  // The two cells of one table gave one table block (index 5) in both runs.
  ASSERT_EQ(calls.size(), 2u);
  int tables = 0;
  for (const KDL_LAYOUT_BLOCK& b : calls[1].text)
    if (b.kind == LAY_KIND_TABLE) {
      ++tables;
      EXPECT_EQ(b.id, 5);
    }
  EXPECT_EQ(tables, 1);
  // Two blocks for the regions and one for the table they share.
  EXPECT_EQ(calls[1].text_count, 3);
  doc_page_release();
}

TEST(LayoutPass, MergeMarksJoinTheFollowingRegions) {
  Entry r0{1}, r1{2}, r2{3};
  // The first entry claims both regions after it and the second claims the third, so region 3 is
  // covered by both marks and must still be joined just once.
  r0.followers = 2, r1.followers = 1;
  Scripted s(std::vector<Entry>{r0, r1, r2});
  regions_page({1, 2, 3});
  fa_layout_pass(doc_page);
  EXPECT_EQ(order_of_page(), (std::vector<int>{1}));
  const KDL_DOC_REGION* g = page_region(1);
  int lines = 0;
  for (const KDL_DOC_LINE* l = g->first_line; l; l = l->next) ++lines;
  // Each region brought one line and the word "text" fills four cells, so the joined region holds
  // 3 lines and 3 x 4 = 12 cells.
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(g->cell_count, 12);
  doc_page_release();
}

TEST(LayoutPass, TheGateLeavesPagesTheWritersStartedOrWithHostRegionsAlone) {
  // The script reverses the page's order, so if the pass applied any of it the dump would change.
  Scripted s(std::vector<Entry>{Entry{5}, Entry{3}});
  regions_page({3, 5});
  // With page_begun at 0 the pass must stop before the analysis: the tree stays as it was and no
  // call is recorded.
  doc_info.page_begun = 0;
  std::string before = tree_dump();
  fa_layout_pass(doc_page);
  EXPECT_EQ(tree_dump(), before);
  EXPECT_TRUE(calls.empty());
  doc_info.page_begun = 1;
  page_region(3)->origin = 1;
  // The dump is taken again because the origin set just above is part of its text; comparing with
  // the old one would fail even if the pass did nothing.
  before = tree_dump();
  fa_layout_pass(doc_page);
  EXPECT_EQ(tree_dump(), before);
  // The same region with origin 1 no longer holds the pass back once this flag is set, and the
  // scripted order 5, 3 is applied.
  page_region(3)->region_flags |= DOC_REGION_HOST_K1;
  fa_layout_pass(doc_page);
  EXPECT_EQ(order_of_page(), (std::vector<int>{5, 3}));
  doc_page_release();
}

TEST(LayoutPass, SingleTextZoneAndTheMultiZoneFlag) {
  Scripted s(std::vector<Entry>{Entry{3}});
  regions_page({3});
  EXPECT_EQ(fa_single_text_zone(doc_page), 1);
  fa_layout_pass(doc_page);
  EXPECT_EQ(doc_page->page_word & 0x4, 0x4);
  // On a page with a single text zone the margin merging follows engine value 20: 0 switches it
  // off and anything else gives 1.
  EXPECT_EQ(calls[1].merge_margins, eng_value_get(20) == 0 ? 0 : 1);
  // With value 18 set, the same one-region page no longer counts as a single text zone. The bit in
  // page_word then stays clear and merge_margins is 1 whatever value 20 holds.
  ASSERT_EQ(eng_value_set(18, 1), 0);
  // The page is loaded afresh because the first pass has already set the bit 0x4 that is tested
  // again below.
  regions_page({3});
  // Scripted empties the record just once, when it is made. Without this, calls[1] would still be
  // the second run of the first page.
  calls.clear();
  EXPECT_EQ(fa_single_text_zone(doc_page), 0);
  fa_layout_pass(doc_page);
  EXPECT_EQ(doc_page->page_word & 0x4, 0);
  EXPECT_EQ(calls[1].merge_margins, 1);
  // The engine value outlives the page, so it is put back for the tests that follow.
  ASSERT_EQ(eng_value_set(18, 0), 0);
  doc_page_release();
}

TEST(LayoutPass, BlocksOfTablesRulesAndGraphics) {
  LayoutFontValues fonts;
  session_begin();
  TaggedPage t;
  t.page();
  for (int id : {1, 2, 3}) {
    // Regions 1 and 2 name table 300 and region 3 names table -4, one id above and one below the
    // range 0 to 249 in which table ids are kept.
    t.line(id, 100, 0).rec('j', {id == 3 ? -4 : 300, 50, 50, 950, 950}).rec('n', {5});
    t.word(1, 100, 100 * id, 300, 100 * id + 30, "c").end_line(300, 0, 100 * id + 30);
    t.rec('t', {id, id, 100 * id, 40, 'A', "", "", "", 100, 100 * id, 300, 100 * id + 40, 0});
  }
  t.rec('r', {1000, 500, 'H', 200, 's', 1, 0, 0});
  t.rec('r', {700, 700, 'V', 300, 's', 5, 0, 0});
  t.rec('r', {800, 800, 'H', 100, 's', 1, 0, 0});
  t.rec('x', {9, 7, 1000, 1200, 1500, 1800, "pic"});
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  // Marks the second rule in load order, the vertical one, so the gap it would leave falls between
  // the two horizontal rules that are checked.
  doc_page->first_rule->next->marked = 1;
  FA_LAYOUT_BUILD b;
  // Called directly, without the pass or an analysis, so the blocks can be looked at before they
  // are freed. The second argument decides whether they carry cell and table pointers; the build
  // with 0 further down has neither.
  ASSERT_EQ(fa_layout_blocks_build(doc_page, 1, &b), 0);
  // Two tables: ids 300 (kept as 249) and -4 (kept as 0).
  EXPECT_EQ(b.text_count, 5);
  EXPECT_EQ(page_region(1)->table->table_region_id, 249);
  EXPECT_EQ(page_region(3)->table->table_region_id, 0);
  // Table blocks follow the three region blocks and stand in the order of their kept ids, not of
  // first use: 0 comes before 249 although region 1 named its table first.
  EXPECT_EQ(b.text[3].id, 0);
  EXPECT_EQ(b.text[4].id, 249);
  EXPECT_NE(b.text[3].table, nullptr);
  EXPECT_EQ(b.text[0].kind, LAY_KIND_CELL);
  ASSERT_NE(b.text[0].cell, nullptr);
  EXPECT_EQ(b.text[0].cell->table_id, 249);
  // The block points at the region's kind inside the page itself, so a build must not be used once
  // the page is released.
  EXPECT_EQ(b.text[0].item, &page_region(1)->region_kind);
  // The marked rule gives no block and uses no index.
  ASSERT_EQ(b.rule_count, 2);
  // Rule ids start at 250, just above the highest table id of 249, so the two cannot be mixed up.
  EXPECT_EQ(b.rules[0].id, 250);
  EXPECT_EQ(b.rules[0].source, uint32_t(REG_KIND_HLINE));
  // The rule record gives the middle and the length: 1000 less and plus half of 200 makes 900 and
  // 1100. Blocks are in points while the page is in tenths of a millimetre, hence the conversion.
  EXPECT_EQ(b.rules[0].left, lay_tenthmm_to_points(900));
  EXPECT_EQ(b.rules[0].right, lay_tenthmm_to_points(1100));
  // The thickness of a rule does not enter its block; top and bottom of a horizontal rule are the
  // same line.
  EXPECT_EQ(b.rules[0].top, lay_tenthmm_to_points(500));
  EXPECT_EQ(b.rules[0].bottom, lay_tenthmm_to_points(500));
  EXPECT_EQ(b.rules[1].id, 251);
  ASSERT_EQ(b.graphic_count, 1);
  EXPECT_EQ(b.graphics[0].id, 9);
  EXPECT_EQ(b.graphics[0].source, uint32_t(REG_KIND_GRAPHICS));
  fa_layout_blocks_free(&b);
  FA_LAYOUT_BUILD v;
  ASSERT_EQ(fa_layout_blocks_build(doc_page, 0, &v), 0);
  // The blocks themselves are still there, the table at index 3 included; they merely lack the
  // pointers to a grid.
  EXPECT_EQ(v.text[0].cell, nullptr);
  EXPECT_EQ(v.text[3].table, nullptr);
  fa_layout_blocks_free(&v);
  doc_page_release();
}

// ---- results that do not name each region once ----

TEST(LayoutPass, ResultsNamingARegionTwiceNeverOrUnknownKeepEachRegionOnce) {
  // The names are the ids the analysis gives back, and order is how the list of regions 3, 5, 7
  // must read afterwards, with each region in it exactly once.
  struct Case {
    const char* what;
    std::vector<uint16_t> names;
    std::vector<int> order;
  };
  // A region without a result comes out where the entry that named no new region stood: for 7, 7,
  // 3 the repeated 7 makes way for region 5, and for 7, 99, 5 the unknown 99 makes way for region
  // 3. Regions left without any such entry go to the end, in reverse when there are several.
  const std::vector<Case> cases = {
      {"twice", {7, 7, 3}, {7, 5, 3}},
      {"an unknown id", {7, 99, 5}, {7, 3, 5}},
      {"one never", {5, 3}, {5, 3, 7}},
      {"none", {}, {7, 5, 3}},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (uint16_t id : c.names) {
      Entry e{id};
      // Kind 7 and the table of its own serve as marks: a region that shows them got a result,
      // while one that was put back keeps kind 1 and no table.
      e.kind = 7;
      e.flags = 0x20;
      e.column_table = 1;
      entries.push_back(e);
    }
    // Made inside the loop, so the script is replaced and the real analysis restored in every
    // round.
    Scripted s(entries);
    regions_page({3, 5, 7});
    fa_layout_pass(doc_page);
    EXPECT_EQ(order_of_page(), c.order) << c.what;
    for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
      // Counts the names rather than looking at positions, so a region named twice is treated as
      // named and the unknown 99 matches no region.
      const bool is_named = std::count(c.names.begin(), c.names.end(), g->region_id) > 0;
      EXPECT_EQ(g->region_kind, is_named ? 7 : 1) << c.what << " " << g->region_id;
      EXPECT_EQ(g->extra != nullptr, is_named) << c.what << " " << g->region_id;
    }
  }
  doc_page_release();
}

TEST(LayoutPass, OverTwoHundredFiftyBlocksTheCountsAreCapped) {
  std::vector<Entry> none;
  Scripted s(none);
  std::vector<int> ids;
  for (int i = 1; i <= 250; ++i) ids.push_back(i);
  session_begin();
  TaggedPage t;
  t.page();
  // Stacked lines whose left edges alternate by 60: no two join.
  for (int id : ids) {
    // The left edges differ by 60, more than the 40 the graph tests give as the limit for stacked
    // blocks, so the adjacency walk leaves all 250 regions separate and the block count can be
    // worked out.
    const int y = 100 + 10 * id, x = id % 2 ? 100 : 160;
    t.line(id, x, 0);
    // Eight regions get a table each, with ids 1 to 8. With the 250 regions that would make 258
    // text blocks, eight over the limit.
    if (id <= 8) t.rec('j', {id, 1000, 50, 1100, 900}).rec('n', {5});
    t.word(1, x, y - 5, x + 100, y, "x").end_line(x + 100, 0, y);
    t.rec('t', {id, id, y - 5, 6, 'A', "", "", "", x, y - 5, x + 100, y, 0});
  }
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  fa_layout_pass(doc_page);
  ASSERT_EQ(calls.size(), 2u);
  // The count passed on stops at 250 instead of 258, and the checks below make sure that no region
  // is lost from the page because of it.
  EXPECT_EQ(calls[1].text_count, 250);
  // No result: every region comes back, the unnamed in reverse.
  std::vector<int> order = order_of_page();
  ASSERT_EQ(order.size(), 250u);
  EXPECT_EQ(order.front(), 250);
  EXPECT_EQ(order.back(), 1);
  doc_page_release();
}

// ---- the real analysis ----

TEST(LayoutPass, ATwoColumnPageThroughTheRealAnalysis) {
  // No Scripted here: fa_layout_calls must hold the real analysis, which is why the scripted tests
  // restore it when they end.
  LayoutFontValues fonts;
  session_begin();
  TaggedPage t;
  t.page();
  t.fontdef(2, "Times", 'R', 2540, 10);
  for (int id : {1, 2}) {
    const int x = id == 1 ? 200 : 1100;
    for (int k = 0; k < 8; ++k) {
      const int y = 300 + 60 * k;
      t.line(id, x, 0).font(2);
      for (int w = 0; w < 6; ++w) {
        if (w) t.gap(x + 130 * w - 15, 15);
        t.word(1, x + 130 * w, y - 40, x + 130 * w + 115, y, "word");
      }
      t.end_line(x + 765, 0, y);
    }
    t.rec('t', {id, id, 250, 460, 'A', "", "", "", x, 250, x + 765, 710, 0});
  }
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  // The layout pass is called on its own here, so the lines are given their font by hand before it
  // looks at them.
  for (KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next)
    for (KDL_DOC_LINE* l = g->first_line; l; l = l->next) l->line_font = 2;
  fa_layout_pass(doc_page);
  EXPECT_EQ(order_of_page(), (std::vector<int>{1, 2}));
  for (const KDL_DOC_REGION* g = doc_page->first_region; g; g = g->next) {
    // Kind 1 and an order equal to the id mean that both columns stayed body text of their own and
    // were read from left to right, not joined line by line.
    EXPECT_EQ(g->region_kind, 1);
    EXPECT_EQ(g->order, g->region_id);
    EXPECT_EQ(g->least_indent_left, g->region_id == 1 ? 200 : 1100);
  }
  // Runs after the layout pass. It works out the page's text area and turns line positions into
  // positions relative to their region.
  fa_page_layout(doc_page);
  ASSERT_NE(doc_info.page_layouts, nullptr);
  EXPECT_EQ(doc_info.page_layouts->zone_top, doc_page->zone_top);
  EXPECT_EQ(doc_page->layout_words[DOC_LAYOUT_TEXT_LEFT], 200);
  // The right edge of the second column, 1100 + 765; the left edge of 200 comes from the first, so
  // the text area spans both.
  EXPECT_EQ(doc_page->layout_words[DOC_LAYOUT_TEXT_RIGHT], 1865);
  // The line began at 1100 on the page, and its region also starts at 1100, so what remains is 0.
  EXPECT_EQ(page_region(2)->first_line->left_x, 0);
  doc_page_release();
}

}  // namespace

// ---- golden dumps ----

namespace {

// Declared ahead so that the long text can stand at the end while the test uses it. The extern is
// needed because a const array without it would have to be initialised here.
extern const char kLayoutGolden[];
// Collects the dumps across calls of the hook, which is handed just the page and the step's name
// and so has nowhere else to put them.
std::string layout_steps;
void keep_layout_step(const KDL_DOC_PAGE* page, const char* step) {
  const std::string s = step;
  // Keeps three of the steps and passes over any others. The headings written here are the "=="
  // lines of the golden text, so a renamed step must be changed in both places.
  if (s == "fonts" || s == "layout" || s == "pagelayout") layout_steps += "== " + s + "\n" + tree_dump(page);
}

// A page of three cells of a row, a column of markers beside its texts, a
// picture and a rule, analysed whole: the tree before the layout passes
// and after each of them.
TEST(LayoutPass, GoldenDumpsBeforeAndAfterEachLayoutPass) {
  LayoutFontValues fonts;
  session_begin();
  TaggedPage t;
  t.page();
  t.fontdef(2, "Times", 'R', 1000, 10);
  // Left and right edge of each cell. The words are just 60 wide, so most of each 200 wide cell
  // stays empty.
  const int cells[3][2] = {{100, 300}, {400, 600}, {700, 900}};
  for (int id = 1; id <= 3; ++id) {
    for (int i = 0; i < 3; ++i) {
      const int y = 130 + 50 * i, l = cells[id - 1][0];
      t.line(id, l, 0).font(2).word(1, l, y - 30, l + 60, y, "c" + std::to_string(i));
      t.end_line(l + 60, 0, y);
    }
    t.rec('t', {id, id, 100, 151, 'A', "", "", "", cells[id - 1][0], 100, cells[id - 1][1], 250, 0});
  }
  // The lines of regions 4 and 5 are written in turn on the same baselines, and the id in each
  // line record says which region it belongs to. Markers end at 130 and texts begin at 170, which
  // becomes the white 130..170 once the two are joined.
  for (int i = 0; i < 3; ++i) {
    const int y = 430 + 50 * i;
    t.line(4, 100, 0).font(2).word(1, 100, y - 30, 130, y, std::to_string(i + 1) + ".").end_line(130, 0, y);
    t.line(5, 170, 0).font(2).word(1, 170, y - 30, 300, y, "alpha").gap(300, 30);
    t.word(1, 330, y - 30, 500, y, "beta").end_line(500, 0, y);
  }
  t.rec('t', {4, 4, 400, 151, 'A', "", "", "", 100, 400, 140, 550, 0});
  t.rec('t', {5, 5, 400, 151, 'A', "", "", "", 170, 400, 900, 550, 0});
  t.rec('x', {9, 7, 1000, 100, 1800, 700, "pic"});
  // The length is centred on 1000, so the rule runs from 200 to 1800 at 800, below all the text.
  t.rec('r', {1000, 800, 'H', 1600, 's', 3, 0, 0});
  t.end();
  ASSERT_EQ(tagged_load(t.s), -2);
  // The string is a global and the hook appends to it, so it has to start empty for the comparison
  // to hold.
  layout_steps.clear();
  fa_step_hook = keep_layout_step;
  fa_analyse_page(doc_page, 1);
  // Taken off straight after the analysis and before anything is compared, so a failure below
  // cannot leave the hook running in later tests.
  fa_step_hook = nullptr;
  // With this variable set, the dumps are also written to the file it names. That happens before
  // the comparison, so a run that fails still leaves the new text to compare or to take over.
  if (const char* out = std::getenv("KREL_GOLDEN_OUT")) {
    FILE* f = std::fopen(out, "w");
    std::fputs(layout_steps.c_str(), f);
    std::fclose(f);
  }
  EXPECT_EQ(layout_steps, kLayoutGolden);
  doc_page_release();
}

// Compared character by character, so the text must begin right after the opening bracket and end
// with a line break. The five regions of the first dump hold 6 + 6 + 6 + 6 + 27 = 51 cells, and
// the single region of the second holds the same 51. In the third, line positions are relative to
// the region: baseline 130 less the top of 106 gives 24, and the white 160..400 less 100 gives
// 60..300, while the word boxes keep their page positions.
const char kLayoutGolden[] = R"(== fonts
page 1 P kind 0 flow 0 skew 3810 applied 0 deskew 0 origin 0 0 size 2100 2970 image 0
  region 1 order 1 origin 2 defined 1 top 100 bottom 250 box 100 100 300 250 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 2 current 2 element 0 indent 100 right 160 lines 100 160 cells 6
    line 0 [0..1] start 0 before 1 left 100 right 160 first-left 100 base 130 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 100 160 130
      text "c0"
    line 1 [2..3] start 2 before 3 left 100 right 160 first-left 100 base 180 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 150 160 180
      text "c1"
    line 2 [4..5] start 4 before 5 left 100 right 160 first-left 100 base 230 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 200 160 230
      text "c2"
  region 2 order 2 origin 2 defined 1 top 100 bottom 250 box 400 100 600 250 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 2 current 2 element 0 indent 400 right 460 lines 400 460 cells 6
    line 0 [0..1] start 0 before 1 left 400 right 460 first-left 400 base 130 font 2 key 1 zero 0 flags 0x0 noflags 0 box 400 100 460 130
      text "c0"
    line 1 [2..3] start 2 before 3 left 400 right 460 first-left 400 base 180 font 2 key 1 zero 0 flags 0x0 noflags 0 box 400 150 460 180
      text "c1"
    line 2 [4..5] start 4 before 5 left 400 right 460 first-left 400 base 230 font 2 key 1 zero 0 flags 0x0 noflags 0 box 400 200 460 230
      text "c2"
  region 3 order 3 origin 2 defined 1 top 100 bottom 250 box 700 100 900 250 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 2 current 2 element 0 indent 700 right 760 lines 700 760 cells 6
    line 0 [0..1] start 0 before 1 left 700 right 760 first-left 700 base 130 font 2 key 1 zero 0 flags 0x0 noflags 0 box 700 100 760 130
      text "c0"
    line 1 [2..3] start 2 before 3 left 700 right 760 first-left 700 base 180 font 2 key 1 zero 0 flags 0x0 noflags 0 box 700 150 760 180
      text "c1"
    line 2 [4..5] start 4 before 5 left 700 right 760 first-left 700 base 230 font 2 key 1 zero 0 flags 0x0 noflags 0 box 700 200 760 230
      text "c2"
  region 4 order 4 origin 2 defined 1 top 400 bottom 550 box 100 400 140 550 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 2 current 2 element 0 indent 100 right 130 lines 100 130 cells 6
    line 0 [0..1] start 0 before 1 left 100 right 130 first-left 100 base 430 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 400 130 430
      text "1."
    line 1 [2..3] start 2 before 3 left 100 right 130 first-left 100 base 480 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 450 130 480
      text "2."
    line 2 [4..5] start 4 before 5 left 100 right 130 first-left 100 base 530 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 500 130 530
      text "3."
  region 5 order 5 origin 2 defined 1 top 400 bottom 550 box 170 400 900 550 mask 0x0 flags 0x0 kind 1 table -1
    label "" begin "" end ""
    fonts start 2 current 2 element 0 indent 170 right 500 lines 170 500 cells 27
    line 0 [0..8] start 0 before 8 left 170 right 500 first-left 170 base 430 font 2 key 1 zero 0 flags 0x0 noflags 0 box 170 400 300 430
      text "alphabeta"
      white 300..330 pos 5 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 400 500 430
    line 1 [9..17] start 9 before 17 left 170 right 500 first-left 170 base 480 font 2 key 1 zero 0 flags 0x0 noflags 0 box 170 450 300 480
      text "alphabeta"
      white 300..330 pos 14 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 450 500 480
    line 2 [18..26] start 18 before 26 left 170 right 500 first-left 170 base 530 font 2 key 1 zero 0 flags 0x0 noflags 0 box 170 500 300 530
      text "alphabeta"
      white 300..330 pos 23 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 500 500 530
  graphic 9 kind 7 box 1000 100 1800 700 label "pic"
  rule H at 1000 800 length 1600 widths 3 0 style 1 marked 0
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 2 "Times" cw 1000 lh 41 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 10 width 100
== layout
page 1 P kind 0 flow 0 skew 3810 applied 0 deskew 0 origin 0 0 size 2100 2970 image 0
  layout word 0x4 text 0 0 0 0 frame 0 0 zones 0..0 graphics 0 0 0 0 body 0..0 header 0 footer 0 relative 0
  region 1 order 1 origin 2 defined 1 top 106 bottom 535 box 100 100 900 550 mask 0x0 flags 0x1801 kind 1 table -1
    label "" begin "" end ""
    fonts start 2 current 2 element 0 indent 100 right 760 lines 100 760 cells 51
    layout kind-word 1 format 0 -1 column 0 format-flags 0x40 measures -2 -2 -2 -2 span 0..0 extra yes 1
    line 0 [0..5] start 0 before 5 left 100 right 760 first-left 100 base 130 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 100 160 130
      text "c0c0c0"
      white 160..400 pos 2 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 400 100 460 130
      white 460..700 pos 4 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 700 100 760 130
    line 1 [6..11] start 6 before 11 left 100 right 760 first-left 100 base 180 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 150 160 180
      text "c1c1c1"
      white 160..400 pos 8 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 400 150 460 180
      white 460..700 pos 10 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 700 150 760 180
    line 2 [12..17] start 12 before 17 left 100 right 760 first-left 100 base 230 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 200 160 230
      text "c2c2c2"
      white 160..400 pos 14 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 400 200 460 230
      white 460..700 pos 16 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 700 200 760 230
    line 3 [18..28] start 18 before 28 left 100 right 500 first-left 100 base 430 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 400 130 430
      text "1.alphabeta"
      white 130..170 pos 20 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 170 400 300 430
      white 300..330 pos 25 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 400 500 430
    line 4 [29..39] start 29 before 39 left 100 right 500 first-left 100 base 480 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 450 130 480
      text "2.alphabeta"
      white 130..170 pos 31 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 170 450 300 480
      white 300..330 pos 36 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 450 500 480
    line 5 [40..50] start 40 before 50 left 100 right 500 first-left 100 base 530 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 500 130 530
      text "3.alphabeta"
      white 130..170 pos 42 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 170 500 300 530
      white 300..330 pos 47 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 500 500 530
  graphic 9 kind 7 box 1000 100 1800 700 label "pic"
  rule H at 1000 800 length 1600 widths 3 0 style 1 marked 0
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 2 "Times" cw 1000 lh 41 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 10 width 100
== pagelayout
page 1 P kind 0 flow 0 skew 3810 applied 0 deskew 0 origin 0 0 size 2100 2970 image 0
  layout word 0x4 text 100 1800 100 700 frame 100 760 zones 106..535 graphics 1000 1800 100 700 body 106..535 header -1 footer -1 relative 1
  region 1 order 1 origin 2 defined 1 top 106 bottom 535 box 100 100 900 550 mask 0x0 flags 0x1801 kind 1 table -1
    label "" begin "" end ""
    fonts start 2 current 2 element 0 indent 100 right 1800 lines 100 1800 cells 51
    layout kind-word 1 format 0 -1 column 0 format-flags 0x40 measures -2 -2 -2 -2 span 106..535 extra yes 1
    line 0 [0..5] start 0 before 5 left 0 right 660 first-left 0 base 24 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 100 160 130
      text "c0c0c0"
      white 60..300 pos 2 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 400 100 460 130
      white 360..600 pos 4 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 700 100 760 130
    line 1 [6..11] start 6 before 11 left 0 right 660 first-left 0 base 74 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 150 160 180
      text "c1c1c1"
      white 60..300 pos 8 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 400 150 460 180
      white 360..600 pos 10 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 700 150 760 180
    line 2 [12..17] start 12 before 17 left 0 right 660 first-left 0 base 124 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 200 160 230
      text "c2c2c2"
      white 60..300 pos 14 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 400 200 460 230
      white 360..600 pos 16 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 700 200 760 230
    line 3 [18..28] start 18 before 28 left 0 right 400 first-left 0 base 324 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 400 130 430
      text "1.alphabeta"
      white 30..70 pos 20 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 170 400 300 430
      white 200..230 pos 25 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 400 500 430
    line 4 [29..39] start 29 before 39 left 0 right 400 first-left 0 base 374 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 450 130 480
      text "2.alphabeta"
      white 30..70 pos 31 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 170 450 300 480
      white 200..230 pos 36 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 450 500 480
    line 5 [40..50] start 40 before 50 left 0 right 400 first-left 0 base 424 font 2 key 1 zero 0 flags 0x0 noflags 0 box 100 500 130 530
      text "3.alphabeta"
      white 30..70 pos 42 leader 0..0 "" key 1 zero 0 flags 0x0 noflags 0 box 170 500 300 530
      white 200..230 pos 47 leader -2..-2 "" key 1 zero 0 flags 0x0 noflags 0 box 330 500 500 530
  graphic 9 kind 7 box 1000 100 1800 700 label "pic"
  rule H at 1000 800 length 1600 widths 3 0 style 1 marked 0
page layout graphics 1000 1800 100 700 frame 100 760 zones 106..535 landscape 0 single 4
font 0 "<DEFAULT>" cw 2540 lh 41 measures -2 -2 -2 pitch 10 style 1 -2 flags 0x0 pt 10 width 100
font 2 "Times" cw 1000 lh 41 measures 3000 2000 1000 pitch -4 style 1 3 flags 0x2 pt 10 width 100
)";

}  // namespace
