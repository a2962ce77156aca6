// tagmap.h: byte images of run tags, their weighted comparison, and small
// integer profiles.
//
//   byte images:  KDL_TAGMAP, tagmap_create, tagmap_free, tagmap_tag_hruns,
//                 tagmap_tag_vruns, tagmap_compare, tagmap_get
//   profiles:     KDL_PROFILE, profile_new, profile_free, profile_clear,
//                 profile_prominence, profile_extreme
#pragma once
#include <core/frame.h>

#include <cstdint>

// A byte image: one byte a pixel, (height + 2 * border) rows of
// bytes_per_row bytes, cleared at creation; the inner area starts border rows
// down and border bytes in. Pixels are in the image library's word order,
// counted from the library base (32 - border rows and bytes before data):
// use tagmap_get to read one.
struct KDL_TAGMAP {
  uint16_t width;
  uint16_t height;
  uint16_t border;
  uint16_t bytes_per_row;  // width + 2 * border rounded up to a multiple of 4
  uint8_t* data;
};

// A new byte image, or null for a zero width or height, a border above 32,
// a row the 16-bit bytes per row cannot hold, or short memory (nothing kept).
KDL_TAGMAP* tagmap_create(uint16_t width, uint16_t height, uint16_t border);
// Frees data and record, *map := null (null pointer or map: nothing).
void tagmap_free(KDL_TAGMAP** map);
// The value of inner pixel (x, y); 0 outside the inner area.
int tagmap_get(const KDL_TAGMAP* map, int x, int y);

// tagmap_tag_hruns / tagmap_tag_vruns: tags of the frame's horizontal
// (vertical) runs into the image's inner area: 0 for clear pixels, else
// min(run length, 255), runs taken over the inner area's size from the
// frame's visible origin. The frame is in library order (the caller swaps
// it) and needs 32-pixel margins and at least the image's size. Returns 0,
// or -100 for null arguments, small margins or a frame smaller than the
// image.
int tagmap_tag_hruns(const KDL_FRAME* frame, KDL_TAGMAP* map);
int tagmap_tag_vruns(const KDL_FRAME* frame, KDL_TAGMAP* map);
// tagmap_compare: mask pixel := A * weight_a > B * weight_b over the inner
// area (mask in library order, 32-pixel margins, at least the images' size;
// A and B of one size). Returns 0, -100 for bad arguments, -8 when the
// library fails.
int tagmap_compare(const KDL_TAGMAP* a, const KDL_TAGMAP* b, int weight_a, int weight_b,
                   KDL_FRAME* mask);

// An integer profile; record and values from "tempIPmisc".
struct KDL_PROFILE {
  int32_t* values;
  int32_t count;
};

// A new zeroed profile of count values, or null for a count below 1 or short
// memory (nothing kept). profile_free frees values and record (null: nothing).
KDL_PROFILE* profile_new(int32_t count);
void profile_free(KDL_PROFILE* profile);
void profile_clear(KDL_PROFILE* profile);
// profile_prominence: out[i] := value[i] - the lowest value reached by
// walking left and right from i while each next value is at most 1.25
// times the current one. Writes min(count, profile's count) values; nothing
// for a count of 0 or less.
void profile_prominence(const KDL_PROFILE* profile, int32_t* out, int32_t count);
// profile_extreme: index of the first smallest (flag 0) or largest (flag
// non-zero) value of first .. last (inclusive, clipped to the profile),
// its value in *value. -1 when the range is empty.
int32_t profile_extreme(const KDL_PROFILE* profile, int32_t first, int32_t last, int16_t flag,
                        int32_t* value);
