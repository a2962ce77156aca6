// settings.h: the fax application's utility library as the plug-in uses it.
//
// Holds:
//   settings by section and item (kit_settings), kept in memory and, when
//     a file is named, in a text file of "SECTION ITEM VALUE" lines
//   the utility calls by ordinal: yes/no and number settings (3938, 3939,
//     3942, 3943), packed dates and times (1801, 1802, 1806, 1808),
//     dialing locations (10208) and dialable numbers (10004)
//   the time and date controls' format, format and parse calls (2002,
//     2010, 2011, 2051, 2054, 2057)
//   number and name break-down of the phonebook library
//
// The ordinal calls work on the application bound with kit_bind_app.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct kit_setting {
  int section;
  int item;
  std::string value;
};

struct kit_settings {
  std::vector<kit_setting> items;  // in file order
  std::string path;                // backing file; empty: memory only
  // items by (section, item); kept by kit_settings_parse and _set.
  std::unordered_map<uint64_t, size_t> index;
};

// Parses settings text (replacing what s holds). Lines: "SECTION ITEM VALUE"
// (decimal numbers, value to the end of the line), blank and '#' lines
// skipped. Returns KIT_OK or KIT_ERR_ARG with the 1-based bad line in *bad.
// A file that cannot be read whole loads as KIT_ERR_IO.
int kit_settings_parse(kit_settings* s, const char* text, size_t len, int* bad);
// Reads the file at path into s and keeps path for later writes. A missing
// file is an empty store (KIT_OK).
int kit_settings_load(kit_settings* s, const char* path);
// Writes s to its file (KIT_OK without a path).
int kit_settings_save(const kit_settings* s);
std::string kit_settings_text(const kit_settings* s);
// Value or null.
const std::string* kit_settings_get(const kit_settings* s, int section, int item);
void kit_settings_set(kit_settings* s, int section, int item, const std::string& value);

// Ordinal 3938: reads a yes/no setting ("1"/"0", "yes"/"no") into *value;
// a missing item leaves *value. kind is always 2. Returns 1 when read.
int pkru_read_yesno(int kind, int section, int item, int* value);
// Ordinal 3939: writes a yes/no setting (saved to the file). 1 on success.
int pkru_write_yesno(int kind, int section, int item, int value);
// Ordinals 3942 and 3943: number settings.
int pkru_read_number(int kind, int section, int item, int* value);
int pkru_write_number(int kind, int section, int item, int value);

// Packed dates and times: 16-bit values, never 0 for a valid date or time.
//   date: (year - 1980) << 9 | month << 5 | day   (years 1980..2107)
//   time: (hour + 1) << 11 | minute << 5 | second / 2
// Components out of range are clamped into range before packing.
uint16_t pkru_pack_date(int year, int month, int day);                  // 1801
void pkru_unpack_date(uint16_t packed, int* year, int* month, int* day); // 1802
uint16_t pkru_pack_time(int hour, int minute, int second);              // 1806
void pkru_unpack_time(uint16_t packed, int* hour, int* minute, int* second);  // 1808

// Dialing locations live in settings section 1070: item 0 names the current
// location, items 1.. hold "NAME|PREFIX" (the prefix dialled first there).
enum { KIT_SECTION_LOCATIONS = 1070 };
struct CLocationData {
  std::string name;
  std::string prefix;
  operator std::string() const { return name; }
};
// Ordinal 10208: loads the current location. Nonzero on success.
int pkru_load_location(CLocationData* loc);
// Lists the locations and the index of the current one (-1 when none).
std::vector<CLocationData> kit_locations(int* current);
// Makes the named location current (case ignored). 1 on success.
int kit_select_location(const char* name);

// Dial flags: 0 no rule for the location; else 0x4, 0x8 (dial the area
// code), 0x20 (dial the country code), +1 local or +2 long distance.
// Ordinal 10004: writes the dialable number of the parts into out (at most
// size-1 characters, terminated):
//   flags without 0x4: "+COUNTRY (AREA) LOCAL" as the parts allow
//   with 0x4: "00" COUNTRY when 0x20, "1" when +2 without 0x20,
//     AREA when 0x8 or 0x20, then LOCAL
int pkru_dial_number(const char* country, const char* area, const char* local, int flags,
                     char* out, size_t size);

// Splits a full name at its last blank: given name before, surname after
// (a single word is a given name). Buffers of size bytes, terminated.
void PBBreakDownName(const char* full, char* given, char* surname, size_t size);
// Splits "+C (A) L xE", "(A) L" or "L" into country, area, local and
// extension parts, each truncated to its buffer of size bytes.
void PBBreakDownNumber(const char* number, char* country, char* area, char* local,
                       char* extension, size_t size);

// Time and date control formats: a 16-byte record.
struct tbp_format {
  uint8_t order;       // dates: 0 month/day/year, 1 day/month/year, 2 year/month/day
  char separator;      // '/', '.', '-', ':'
  uint8_t year_digits; // 2 or 4
  uint8_t seconds;     // times: 1 shows seconds
  uint8_t reserved[12];
};
static_assert(sizeof(tbp_format) == 16, "control format records are 16 bytes");

struct kit_wnd;
// 2057 and 2010: read a control's format (1 on success, 0 for a window of
// another kind).
int tbp_get_time_format(const kit_wnd* ctl, tbp_format* fmt);
int tbp_get_date_format(const kit_wnd* ctl, tbp_format* fmt);
// 2054: formats {hour, minute, second}; 2002: formats {day, month, year}.
// out holds at least 41 bytes. Returns the length.
int tbp_format_time(const int32_t hms[3], char* out, const tbp_format* fmt);
int tbp_format_date(const int32_t dmy[3], char* out, const tbp_format* fmt);
// 2051 and 2011: parse a text; 1 on success. On failure the output is left
// as it was.
int tbp_parse_time(const char* text, int32_t hms[3], const tbp_format* fmt);
int tbp_parse_date(const char* text, int32_t dmy[3], const tbp_format* fmt);
// Default formats the kit gives new controls: "HH:MM:SS" and "MM/DD/YYYY".
tbp_format tbp_default_time_format();
tbp_format tbp_default_date_format();

// Dialing set-up of the fax application: asks the scripted user for a
// location ("dialing NAME"; anything else keeps the current one).
void doDialingSetup(kit_wnd* parent, int mode, int split);
