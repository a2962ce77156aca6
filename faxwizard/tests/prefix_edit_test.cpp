// prefix_edit_test.cpp: the number field that keeps its dialling prefix.
//
// One table: an edit holding a text and a selection, the prefix edit on it,
// a row of key and mouse events, and the text and selection that result.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fxkit/kit.h"
#include "wizard.h"

namespace {

// One row of the table below. The test puts text and the selection s..e into an edit, attaches the
// prefix edit, lets play() send the events, then compares the result with want and ws..we.
// Positions count characters from 0, a selection stops before its second number, and two equal
// numbers are a bare caret.
struct edit_case {
  const char* name;
  const char* prefix;
  const char* text;
  int s, e;          // selection before
  bool active;       // the prefix is required
  const char* events;  // key:NAME char:C mouse:A-B focus tabfocus
  const char* want;
  int ws, we;        // selection after
};

// Delete and Backspace differ on a selection that reaches into the prefix. With "9" required and
// 0..3 selected in "95551234", Delete removes positions 1 and 2 and leaves "951234" with the caret
// at 1, while Backspace removes nothing and only pulls the selection start to 1.
constexpr edit_case kCases[] = {
    // Backspace
    {"backspace at the prefix is swallowed", "9", "95551234", 1, 1, true, "key:back", "95551234", 1, 1},
    {"backspace behind the prefix deletes", "9", "95551234", 3, 3, true, "key:back", "9551234", 2, 2},
    {"backspace on a selection starting at the prefix is swallowed", "9", "95551234", 1, 4, true,
     "key:back", "95551234", 1, 4},
    {"backspace on a selection starting inside the prefix keeps the prefix", "9", "95551234", 0, 3,
     true, "key:back", "95551234", 1, 3},
    {"a swallowed backspace does not swallow the next one", "9", "95551234", 1, 1, true,
     "key:back key:right key:back", "9551234", 1, 1},
    // Home, Left, Up, Right, End
    {"home goes to the end of the prefix", "9", "95551234", 5, 5, true, "key:home", "95551234", 1, 1},
    {"left at the prefix is swallowed", "9", "95551234", 1, 1, true, "key:left", "95551234", 1, 1},
    {"left behind the prefix moves", "9", "95551234", 2, 2, true, "key:left key:left key:left",
     "95551234", 1, 1},
    {"up at the prefix is swallowed", "9", "95551234", 1, 1, true, "key:up", "95551234", 1, 1},
    {"left from inside the prefix lands behind it", "9", "95551234", 0, 0, true, "key:left",
     "95551234", 1, 1},
    {"left on a selection starting at the prefix keeps it", "9", "95551234", 1, 5, true, "key:left",
     "95551234", 1, 5},
    {"right and end move as usual", "9", "95551234", 1, 1, true, "key:right key:end", "95551234", 8, 8},
    // Delete
    {"delete with the selection ending before the prefix end is swallowed", "9", "95551234", 0, 0,
     true, "key:delete", "95551234", 0, 0},
    {"delete at the prefix end removes the digit behind it", "9", "95551234", 1, 1, true,
     "key:delete", "9551234", 1, 1},
    {"delete on exactly the prefix is swallowed", "9", "95551234", 0, 1, true, "key:delete",
     "95551234", 0, 1},
    {"delete on a selection across the prefix removes only what lies behind", "9", "95551234", 0, 3,
     true, "key:delete", "951234", 1, 1},
    // Typing
    {"typing over a selection inside the prefix goes behind it", "9", "95551234", 0, 2, true,
     "char:x", "9x551234", 2, 2},
    {"typing with the caret inside the prefix inserts behind it", "9", "95551234", 0, 0, true,
     "char:7", "975551234", 2, 2},
    // Mouse
    {"a drag starting inside the prefix ends behind it", "9", "95551234", 8, 8, true, "mouse:0-3",
     "95551234", 1, 3},
    {"a leftward drag into the prefix ends behind it", "9", "95551234", 8, 8, true, "mouse:5-0",
     "95551234", 1, 5},
    {"a click on the prefix puts the caret behind it", "9", "95551234", 8, 8, true, "mouse:0-0",
     "95551234", 1, 1},
    {"a drag behind the prefix is kept", "9", "95551234", 8, 8, true, "mouse:2-6", "95551234", 2, 6},
    // Focus
    {"tabbing in selects what follows the prefix", "9", "95551234", 0, 0, true, "tabfocus",
     "95551234", 1, 8},
    {"focus with the caret in the prefix moves it behind", "9", "95551234", 0, 0, true, "focus",
     "95551234", 1, 1},
    {"tabbing in and typing replaces all but the prefix", "9", "95551234", 0, 0, true,
     "tabfocus char:7", "97", 2, 2},
    {"the prefix alone: typing appends", "9", "9", 0, 0, true, "tabfocus char:5 char:5", "955", 3, 3},
    // A longer prefix
    {"two-digit prefix: home", "00", "0044123", 6, 6, true, "key:home", "0044123", 2, 2},
    {"two-digit prefix: backspace at its end", "00", "0044123", 2, 2, true, "key:back", "0044123", 2, 2},
    {"two-digit prefix: delete inside it", "00", "0044123", 1, 1, true, "key:delete", "0044123", 1, 1},
    {"two-digit prefix: backspace across it", "00", "0044123", 1, 4, true, "key:back", "0044123", 2, 4},
    // No prefix required: the edit behaves as any other.
    {"inactive: backspace deletes the first digit", "9", "95551234", 1, 1, false, "key:back",
     "5551234", 0, 0},
    {"inactive: home goes to the start", "9", "95551234", 5, 5, false, "key:home", "95551234", 0, 0},
};

// Turns the NAME of a key: event into its virtual key code. An unknown name gives 0, which play()
// reports as a failure, so a misspelt row cannot pass as a key that did nothing.
int vk(const std::string& n) {
  if (n == "back") return VK_BACK;
  if (n == "home") return VK_HOME;
  if (n == "end") return VK_END;
  if (n == "left") return VK_LEFT;
  if (n == "right") return VK_RIGHT;
  if (n == "up") return VK_UP;
  if (n == "down") return VK_DOWN;
  if (n == "delete") return VK_DELETE;
  return 0;
}

// Sends the events, separated by blanks, to the edit in order. A failed ASSERT_NE or FAIL leaves
// only this function: the caller still runs its own checks on whatever state was reached.
void play(kit_app* app, kit_wnd* ed, const std::string& events) {
  std::istringstream in(events);
  std::string ev;
  while (in >> ev) {
    if (ev.rfind("key:", 0) == 0) {
      int k = vk(ev.substr(4));
      ASSERT_NE(k, 0) << ev;
      kit_send(ed, WM_KEYDOWN, (uintptr_t)k, 0);
      // Backspace reaches an edit twice, as a key-down and as the character 8, so swallowing it
      // means stopping both messages. The other keys in vk() that move or delete have no character
      // message.
      if (k == VK_BACK) kit_send(ed, WM_CHAR, VK_BACK, 0);
      // The key-up completes the stroke. The prefix test relies on it when it checks that no
      // swallow flag is still set after the last key.
      kit_send(ed, WM_KEYUP, (uintptr_t)k, 0);
    } else if (ev.rfind("char:", 0) == 0) {
      // Only the one byte after "char:" is sent. The cast keeps a byte above 127 from turning into
      // a negative number on its way into the message.
      kit_send(ed, WM_CHAR, (unsigned char)ev[5], 0);
    } else if (ev.rfind("mouse:", 0) == 0) {
      // stoi stops at the first character that is not a digit, so "0-3" gives 0 for a, and the
      // part behind the dash gives 3 for b.
      int a = std::stoi(ev.substr(6)), b = std::stoi(ev.substr(ev.find('-') + 1));
      // The last argument is a character position here, not a packed pixel coordinate. A drag is
      // press at a, move to b, release at b; with a equal to b it is a plain click.
      kit_send(ed, WM_LBUTTONDOWN, 1, a);
      kit_send(ed, WM_MOUSEMOVE, 1, b);
      kit_send(ed, WM_LBUTTONUP, 0, b);
    } else if (ev == "tabfocus") {
      // Tabbing into a field selects its whole text, so that is done before the focus arrives. The
      // prefix edit then has to shrink 0..8 to 1..8 for "95551234".
      kit_send(ed, EM_SETSEL, 0, -1);
      // Written straight into the app, so the earlier holder gets no message, and the field does
      // not count as focused already when kit_set_focus runs.
      app->focus = nullptr;
      kit_set_focus(ed);
    } else if (ev == "focus") {
      app->focus = nullptr;
      kit_set_focus(ed);
    } else {
      FAIL() << "unknown event " << ev;
    }
  }
}

TEST(PrefixEdit, KeysAndMouseKeepThePrefixIntact) {
  for (const edit_case& c : kCases) {
    SCOPED_TRACE(c.name);
    kit_app* app = kit_app_new();
    kit_wnd* dlg = kit_create_window(app, nullptr, KIT_DIALOG, 100, "", 0);
    kit_wnd* ed = kit_create_window(app, dlg, KIT_EDIT, 26918, "", 0);
    ed->text = c.text;
    // Text and selection are in place before Subclass, so a row can start with the caret inside
    // the prefix, as the Delete rows with 0, 0 do.
    kit_edit_set_sel(ed, c.s, c.e);
    // The focus is elsewhere until an event gives it to the field.
    kit_wnd* other = kit_create_window(app, dlg, KIT_EDIT, 26915, "", 0);
    app->focus = other;
    {
      CPrefixEdit pe;
      // The prefix edit is given only a length. Which characters make up the prefix is decided by
      // the text of the row, which has to begin with them.
      pe.m_prefix_len = (int)std::string(c.prefix).size();
      pe.Subclass(nullptr, ed);
      pe.m_active = c.active;
      play(app, ed, c.events);
      EXPECT_EQ(ed->text, c.want);
      EXPECT_EQ(ed->sel_start, c.ws);
      EXPECT_EQ(ed->sel_end, c.we);
      // Adding the flags checks all five at once. One left set would swallow a later, legitimate
      // key.
      EXPECT_EQ(pe.m_swallow_back + pe.m_swallow_home + pe.m_swallow_left + pe.m_swallow_up +
                    pe.m_swallow_delete,
                0)
          << "a swallow flag outlived its key";
      // Runs while pe is still in scope, so the destructor of pe comes after the app has been
      // freed.
      kit_app_free(app);
    }
  }
}

// Without the subclass the kit's edit is an ordinary single-line edit:
// the same events checked against a model written out plainly.
TEST(PlainEdit, MatchesASimpleModelOfTextAndSelection) {
  // The reference edit: text t with the selection s..e. s must not exceed e, since replace() turns
  // the difference into an unsigned length. Typing z over 1..3 of "12345" gives "1z45" with the
  // caret at 2.
  struct model {
    std::string t;
    int s, e;
    void replace(const std::string& x) {
      t.replace((size_t)s, (size_t)(e - s), x);
      s = e = s + (int)x.size();
    }
  };
  // The first script, on "12345" with the caret at 0, types to "abc12345", steps left to 2 and
  // deletes the b, which leaves "ac12345" with the caret at 1.
  const char* scripts[] = {"char:a char:b char:c key:left key:back", "key:home char:x key:end char:y",
                           "mouse:1-3 char:z", "mouse:3-1 key:delete", "key:right key:right key:delete",
                           "mouse:0-4 key:back char:q"};
  for (const char* sc : scripts) {
    SCOPED_TRACE(sc);
    kit_app* app = kit_app_new();
    kit_wnd* dlg = kit_create_window(app, nullptr, KIT_DIALOG, 100, "", 0);
    kit_wnd* ed = kit_create_window(app, dlg, KIT_EDIT, 1, "", 0);
    ed->text = "12345";
    model m{"12345", 0, 0};
    // The edit plays the whole script first and the model follows on its own, so only the final
    // states are compared, not each step.
    play(app, ed, sc);
    std::istringstream in(sc);
    std::string ev;
    while (in >> ev) {
      int len = (int)m.t.size();
      // The model inserts everything behind "char:" while play() sends one byte, so a script must
      // name a single character per event.
      if (ev == "char:a" || ev.rfind("char:", 0) == 0) m.replace(ev.substr(5));
      else if (ev == "key:left") m.s = m.e = (m.s != m.e) ? m.s : std::max(0, m.s - 1);
      else if (ev == "key:right") m.s = m.e = (m.s != m.e) ? m.e : std::min(len, m.e + 1);
      else if (ev == "key:home") m.s = m.e = 0;
      else if (ev == "key:end") m.s = m.e = len;
      else if (ev == "key:back") {
        // With no selection, Backspace first widens it by one to the left and then erases it. At
        // position 0 it stays empty and nothing is removed.
        if (m.s == m.e && m.s > 0) m.s--;
        m.replace("");
      } else if (ev == "key:delete") {
        // Delete mirrors this to the right: at the end of the text the selection stays empty.
        if (m.s == m.e && m.e < len) m.e++;
        m.replace("");
      } else if (ev.rfind("mouse:", 0) == 0) {
        int a = std::stoi(ev.substr(6)), b = std::stoi(ev.substr(ev.find('-') + 1));
        // Ordering the two ends keeps s at or below e for a leftward drag, so mouse:3-1 selects
        // 1..3.
        m.s = std::min(a, b);
        m.e = std::max(a, b);
      }
    }
    EXPECT_EQ(ed->text, m.t);
    EXPECT_EQ(ed->sel_start, m.s);
    EXPECT_EQ(ed->sel_end, m.e);
    kit_app_free(app);
  }
}

}  // namespace
