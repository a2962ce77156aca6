// resources.cpp: the plug-in's dialogs and strings.
//
// Holds: the string table, the templates of the five pages, the number
// notice and the Delivery Options dialog, and the module record that
// InitSENDPILOT registers with the kit.
#include "wizard.h"

namespace {

// The ids are the contract here: the code asks for these texts by bare number through
// kit_load_string, so renumbering a row means changing its callers too. The spaces in 26812
// matter, since FillSummary glues it between time and date, as in "14:30:00 on 05/06/24" if the
// parts read that way. String ids and dialog ids live in separate tables, so 26823 can be a text
// here and the intro page in kDialogs.
constexpr kit_string kStrings[] = {
    {26801, "Sendara ORVO Send Fax Wizard "},
    {26802, "Quick Cover Page"},
    {26803, "Software\\Corvane\\Sendara\\7.0\\Wizard Cover Pages"},
    {26804, "WARNING"},
    {26805, "Send Fax Wizard could not locate its cover page list in the Windows Registry.\n"
            "Only the quick cover page is available."},
    {26806, "Select Attachment File(s)"},
    {26807, "All Files (*.*)|"},
    {26808, "*.*||"},
    {26809, "Error"},
    {26810, "Error occurred during fax submission."},
    {26811, "Now"},
    {26812, " on "},
    {26813, "Off-peak"},
    {26814, "Hold in Outbox"},
    {26815, "Item to print"},
    {26816, "Send Fax Wizard could not hand the fax over to Sendara, so it was not sent."},
    {26818, "Nothing selected to send"},
    {26819, "Please select an attachment here or a cover page from the previous panel."},
    {26820, "To do this next time without the wizard's assistance, check the box below. You can "
            "turn the wizard on again later by selecting Use Send Fax Wizard on the Help menu."},
    {26821, "To do this without the wizard's assistance, check the box below. You can turn the "
            "wizard on again later by selecting Use Send Fax Wizard on the Help menu."},
    {26822, "Don't show me this wizard next time."},
    {26823, "Don't show me this wizard again."},
    {26824, "If you are sending a fax, you must specify a number. If you are sending to a group "
            "or an email recipient, you do not need to specify a number and may continue."},
};

// Short names for the start state in the last column of the templates. They combine with a bitwise
// or, as in D | KIT_S_MULTILINE for the message field.
constexpr unsigned H = KIT_S_HIDDEN, D = KIT_S_DISABLED, G = KIT_S_GROUP;

// Each row gives id, kind, text, x, y, width, height and style. An id of -1 marks fixed text that
// no code has to find. The hidden frame fills the left 85 units and the rest starts at x 100, and
// its id 26914 is the one CPageIntro hands to its base class.
constexpr kit_ctl_template kIntro[] = {
    {-1, KIT_LABEL, "This wizard helps you send a fax with Sendara.", 100, 0, 153, 11, 0},
    {26914, KIT_FRAME, "", 0, 0, 85, 140, H},
    {26913, KIT_CHECK, "", 100, 124, 160, 12, 0},
    {26974, KIT_LABEL, "", 100, 85, 169, 35, 0},
    {-1, KIT_LABEL, "To start the wizard, click Next. ", 100, 50, 152, 11, 0},
    {-1, KIT_LABEL,
     "You can select a name and fax number from your phonebook, schedule your fax, select a "
     "cover page, and preview your fax before sending.",
     100, 15, 157, 28, 0},
};

// Two layouts share the number row. 26918 is one field from 130 to 263, and the hidden 26931,
// 26932 and 26933 tile the same strip: 130+20=150, 150+28=178, 178+85=263. Only one set can be
// visible at a time, so a change in position or width has to be made to both.
constexpr kit_ctl_template kRecipient[] = {
    {26901, KIT_FRAME, "", 0, 0, 85, 140, H},
    {-1, KIT_LABEL, "&To:", 100, 0, 16, 12, 0},
    {26915, KIT_EDIT, "", 130, 0, 133, 12, 0},
    {-1, KIT_LABEL, "&Number:", 100, 17, 27, 12, 0},
    {26918, KIT_EDIT, "", 130, 16, 133, 12, 0},
    {26931, KIT_EDIT, "", 130, 16, 20, 12, H},
    {26932, KIT_EDIT, "", 150, 16, 28, 12, H},
    {26933, KIT_EDIT, "", 178, 16, 85, 12, H},
    {26916, KIT_CHECK, "&Add to open phonebook", 130, 38, 104, 8, D},
    {-1, KIT_LABEL, "Phonebook:", 100, 54, 104, 8, 0},
    {26911, KIT_COMBO, "", 100, 62, 164, 67, 0},
    {26912, KIT_SPREAD, "", 100, 81, 163, 59, 0},
};

// The message field and the cover list start disabled, while the cover page check box is usable
// from the start. The list's height of 104 reaches past the message field at y 71, as is usual for
// a Windows combo box, whose height includes its opened list.
constexpr kit_ctl_template kCover[] = {
    {26907, KIT_FRAME, "", 0, 0, 85, 140, H},
    {-1, KIT_LABEL, "Type a &subject, if required:", 100, 0, 116, 8, 0},
    {26921, KIT_EDIT, "", 100, 10, 163, 12, 0},
    {26919, KIT_CHECK, "Send a &cover page", 100, 32, 83, 8, 0},
    {-1, KIT_LABEL, "&Message:", 100, 61, 56, 8, 0},
    {26920, KIT_EDIT, "", 100, 71, 163, 69, D | KIT_S_MULTILINE},
    {26929, KIT_COMBO, "", 100, 45, 163, 104, D},
};

// The file list and the Remove button start disabled, which suits a list that has no rows yet.
constexpr kit_ctl_template kAttach[] = {
    {26908, KIT_FRAME, "", 0, 0, 85, 140, H},
    {-1, KIT_LABEL,
     "You can attach files to send with this fax, such as a text file, spreadsheet or other "
     "document.",
     100, 41, 168, 16, 0},
    {-1, KIT_LABEL, "&Files to send:", 100, 61, 46, 8, 0},
    {26934, KIT_LIST, "", 100, 70, 163, 49, D},
    {26924, KIT_BUTTON, "&Add File", 159, 124, 48, 14, 0},
    {26936, KIT_BUTTON, "&Remove ", 215, 124, 48, 14, D},
    {26952, KIT_BUTTON, "&Delivery...", 100, 20, 48, 14, 0},
    {-1, KIT_LABEL, "If you want to change the date and time the fax is sent, click Delivery.",
     100, 0, 169, 19, 0},
};

// The frame is 110 wide here, not 85, so the text starts at 117. A caption and its value are
// paired only by their y: "Subject:" and 26957 both sit at 37. The value ids do not rise with the
// rows, so go by position when adding one.
constexpr kit_ctl_template kSummary[] = {
    {26909, KIT_FRAME, "", 0, 0, 110, 140, H},
    {-1, KIT_LABEL, "You are now ready to send your fax.", 117, 0, 145, 8, 0},
    {26922, KIT_CHECK, "&Preview the fax before sending", 117, 84, 117, 12, 0},
    {-1, KIT_LABEL, "To:", 117, 13, 44, 8, 0},
    {-1, KIT_LABEL, "Number:", 117, 25, 44, 8, 0},
    {-1, KIT_LABEL, "Subject:", 117, 37, 44, 8, 0},
    {-1, KIT_LABEL, "Delivery time:", 117, 49, 44, 8, 0},
    {-1, KIT_LABEL, "Attachments:", 117, 61, 44, 8, 0},
    {26953, KIT_LABEL, "", 168, 13, 91, 8, 0},
    {26954, KIT_LABEL, "", 168, 25, 91, 8, 0},
    {26957, KIT_LABEL, "", 168, 37, 91, 8, 0},
    {26955, KIT_LABEL, "", 168, 49, 91, 8, 0},
    {26956, KIT_LABEL, "", 168, 61, 91, 8, 0},
    {-1, KIT_LABEL, "If you choose to preview the fax, the Sendara Viewer will appear.", 117, 99,
     158, 19, 0},
    {-1, KIT_LABEL, "To send your fax, click Finish.", 117, 130, 144, 8, 0},
};

// All positions are 0,0 and only the sizes carry meaning, so the controls overlap until they are
// moved at run time.
constexpr kit_ctl_template kNotice[] = {
    {IDOK, KIT_BUTTON, "Next>", 0, 0, 50, 14, KIT_S_DEFAULT},
    {26982, KIT_ICON, "", 0, 0, 20, 20, 0},
    {26981, KIT_LABEL, "", 0, 0, 180, 40, 0},
    {26983, KIT_CHECK, "&Do not show this message again.", 0, 0, 150, 10, 0},
    {26949, KIT_BUTTON, "Redo", 0, 0, 50, 14, 0},
};

// The four radio buttons stand in the order of the m_mode values: now 0, schedule 1, off-peak 2,
// hold 3. On screen the schedule choice comes last, at y 48. The group style on the first row
// opens the set, so the radios should stay next to each other.
constexpr kit_ctl_template kDelivery[] = {
    {IDOK, KIT_BUTTON, "OK", 141, 6, 50, 14, KIT_S_DEFAULT},
    {IDCANCEL, KIT_BUTTON, "Cancel", 141, 23, 50, 14, 0},
    {26973, KIT_RADIO, "Send &now", 12, 5, 68, 8, G},
    {26943, KIT_RADIO, "&Schedule:", 12, 48, 44, 8, 0},
    {26944, KIT_RADIO, "Send during &off-peak", 12, 19, 83, 8, 0},
    {26945, KIT_RADIO, "&Hold in the Outbox", 12, 33, 83, 8, 0},
    {-1, KIT_LABEL, "&Time:", 22, 60, 24, 8, 0},
    {26969, KIT_TIME, "", 22, 70, 52, 12, D},
    {-1, KIT_LABEL, "&Date:", 80, 60, 24, 8, 0},
    {26970, KIT_DATE, "", 79, 70, 52, 12, D},
};

// Works on real arrays only; given a pointer it would divide the wrong size. Counting this way
// lets a template grow without a second edit.
#define N(a) (int)(sizeof(a) / sizeof((a)[0]))

// Each id must equal the one its class passes to its base constructor, for example 26824 in
// CPageOne. The order of rows is not the order of pages, which comes from the AddPage calls in
// CreateFaxJob.
constexpr kit_dlg_template kDialogs[] = {
    {26823, "", 276, 140, kIntro, N(kIntro)},
    {26824, "", 278, 140, kRecipient, N(kRecipient)},
    {26825, "", 276, 140, kCover, N(kCover)},
    {26827, "", 276, 140, kAttach, N(kAttach)},
    {26826, "", 276, 140, kSummary, N(kSummary)},
    {26980, "Sendara ORVO", 238, 78, kNotice, N(kNotice)},
    {26828, "Delivery Options", 197, 90, kDelivery, N(kDelivery)},
};

}  // namespace

// A const object at namespace scope is private to its file by default; the extern declaration in
// wizard.h is what makes this one visible to others, so that include must stay.
const kit_module sendpilot_module = {"sendpilot", kDialogs, N(kDialogs), kStrings, N(kStrings)};
