// api_regi.cpp: recognition regions, and the dispatcher's slots of the
// language, lexicon and region functions.
//
//   Regions    tp_set_region, tp_clear_region, tp_reset_region_index,
//              tp_inspect_region
//   Polygons   api_pgon_to_polygon, api_polygon_to_pgon, api_polygon_free
//   Slots      api_lang_slots_install
#include "api_lang.h"

#include <cstring>

#include "api.h"
#include "core/host.h"
#include "page/region.h"
#include "protocol/api_errors.h"
#include "server.h"

namespace {

// Stores the API error for a negative engine result and gives back -1, so callers can return its
// result directly. The codes -220 and -120 become API_ERR_REGION and API_ERR_STATE without a log
// line; another code is stored raw and logged with the caller's line and the name of the engine
// call.
int32_t region_error(int32_t rc, int line, const char* call) {
  if (rc == -220) api_set_error(0, API_ERR_REGION);
  else if (rc == -120) api_set_error(0, API_ERR_STATE);
  else {
    api_set_error(0, rc);
    srv_logf(1, "%d %s %d %s error", line, "api_regi", int(rc), call);
  }
  return -1;
}

}  // namespace

// Builds an engine copy that the caller must release with api_polygon_free. Coordinates are
// narrowed to 16 bits, so they have to lie in -32768..32767. Null comes back for a null p, a
// negative count or a failed allocation.
KDL_POLYGON* api_pgon_to_polygon(const pgon* p) {
  if (!p || p->count < 0) return nullptr;
  auto* poly = static_cast<KDL_POLYGON*>(C_malloc(sizeof(KDL_POLYGON)));
  if (!poly) return nullptr;
  poly->count = p->count;
  poly->box = KDL_BBOX{int16_t(p->box.top), int16_t(p->box.bottom), int16_t(p->box.left),
                       int16_t(p->box.right)};
  poly->vertices = nullptr;
  if (p->count > 0) {
    poly->vertices = static_cast<KDL_POINT*>(C_malloc(sizeof(KDL_POINT) * size_t(p->count)));
    if (!poly->vertices) {
      C_free(poly);
      return nullptr;
    }
    // A null vertex array with a positive count gives points of 0,0, so p->count still reserves
    // that much room in the engine's polygon.
    for (int32_t i = 0; i < p->count; i++)
      poly->vertices[i] = p->vertices ? KDL_POINT{int16_t(p->vertices[i].x), int16_t(p->vertices[i].y)}
                                      : KDL_POINT{0, 0};
  }
  return poly;
}

// On entry p->count is the room in the caller's array, on return the number of points. Room for 4
// and a polygon of 10 gives 4 points and drops the other 6; room for 10 and a polygon of 4 gives
// 4.
void api_polygon_to_pgon(pgon* p, const KDL_POLYGON* poly) {
  const int32_t n = p->count < poly->count ? p->count : poly->count;
  p->count = n;
  p->box = pgon_box{poly->box.top, poly->box.bottom, poly->box.left, poly->box.right};
  // When either side has no vertex array, the count and box are still written but no points move.
  for (int32_t i = 0; i < n && p->vertices && poly->vertices; i++)
    p->vertices[i] = pgon_point{poly->vertices[i].x, poly->vertices[i].y};
}

void api_polygon_free(KDL_POLYGON* poly) {
  if (!poly) return;
  // The vertices go first, because their address is read from the struct freed next.
  C_free(poly->vertices);
  C_free(poly);
}

int32_t tp_set_region(int32_t designator, int32_t count, value_item* items, const pgon* p) {
  TAGOBJ* objects = nullptr;
  if (count < 0) {
    api_set_error(0, API_ERR_BADITEM);
    return -1;
  }
  if (items && count > 0) {
    // The last argument 1 has the values translated as well as the tags, since the engine is to
    // use both.
    objects = Mtagobjs_from_tagvals(count, items, TAG_KINGDOM_REGIONS, 1);
    if (!objects) {
      api_set_error(0, API_ERR_BADITEM);
      return -1;
    }
  }
  KDL_POLYGON* poly = nullptr;
  if (p) {
    poly = api_pgon_to_polygon(p);
    if (!poly) {
      free_tagobjs(count, objects);
      api_set_error(0, API_ERR_NOMEM);
      srv_log("tp_set_region: cold not make KDL_POLYGON", 1);
      return -1;
    }
  }
  // Null items with a positive count are taken as no attributes: objects is still null, so the
  // engine is told 0.
  const int rc = D_SetRegion(designator, objects ? count : 0, objects, poly);
  // Both copies are released before rc is looked at, so the error and success exits need no
  // cleanup of their own.
  free_tagobjs(count, objects);
  api_polygon_free(poly);
  if (rc < 0) {
    api_set_error(0, rc == -120 ? API_ERR_STATE : rc);
    srv_logf(1, "%d %s %d D_SetRegion error", __LINE__, "api_regi", rc);
    return -1;
  }
  return rc;
}

int32_t tp_clear_region(int32_t designator) {
  const int rc = D_RemoveRegion(designator);
  return rc < 0 ? region_error(rc, __LINE__, "D_RemoveRegion") : 0;
}

int32_t tp_reset_region_index(int32_t list) {
  const int rc = D_ResetSequencer(list);
  return rc < 0 ? region_error(rc, __LINE__, "D_ResetSequencer") : 0;
}

int32_t tp_inspect_region(int32_t designator, int32_t count, value_item* items, pgon* p) {
  // Stricter than tp_set_region: null items pass only with count 0, because the answers are
  // written back into them.
  if (count < 0 || (!items && count != 0)) {
    api_set_error(0, 1001);
    return -1;
  }
  TAGOBJ* objects = nullptr;
  if (count != 0) {
    // Only the tags are mapped here. The item values are outputs, and mapping whatever they hold
    // now could fail for want of a matching pair.
    objects = Mtagobjs_from_tagvals(count, items, TAG_KINGDOM_REGIONS, 0);
    if (!objects) {
      api_set_error(0, API_ERR_BADITEM);
      return -1;
    }
  }
  KDL_POLYGON* poly = nullptr;
  KDL_POINT* vertices = nullptr;
  if (p) {
    poly = api_pgon_to_polygon(p);
    if (!poly) {
      free_tagobjs(count, objects);
      api_set_error(0, API_ERR_NOMEM);
      return -1;
    }
    // Remembers our own array, because poly->vertices may point elsewhere after the engine call
    // and only this one is ours to free.
    vertices = poly->vertices;
  }
  const int rc = D_InspectRegion(designator, count, objects, poly);
  if (rc < 0) {
    free_tagobjs(count, objects);
    if (poly) {
      poly->vertices = vertices;
      api_polygon_free(poly);
    }
    return region_error(rc, __LINE__, "D_InspectRegion");
  }
  if (poly) {
    // Must run before the pointer is put back below, so that the points come from whichever array
    // the engine left in place.
    api_polygon_to_pgon(p, poly);
    if (poly->vertices != vertices) srv_log("tp_inspect_region: polygon work-around needed and used", 1);
    poly->vertices = vertices;
    if (!vertices) poly->count = 0;
    api_polygon_free(poly);
  }
  // Runs last, so a value that cannot be translated gives -1 although the caller's polygon is
  // already filled in.
  const int32_t back = count != 0 ? Ctagobjs_to_tagvals(count, objects, items, TAG_KINGDOM_REGIONS) : 0;
  free_tagobjs(count, objects);
  if (back != 0) {
    api_set_error(0, API_ERR_BADITEM);
    return -1;
  }
  return rc;
}

// ---- slots ----

namespace {

int32_t slot_get_langs(void*, void* r) {
  auto* p = static_cast<tp_get_langs_res*>(r);
  return tp_get_langs(p->langs, p->count);
}
int32_t slot_load_language(void* a, void*) {
  return tp_load_language(static_cast<tp_load_language_args*>(a)->lang);
}
int32_t slot_remove_language(void* a, void*) {
  return tp_remove_language(static_cast<tp_remove_language_args*>(a)->lang);
}
int32_t slot_load_lex(void*, void*) { return tp_load_lex(); }
int32_t slot_remove_lex(void* a, void*) { return tp_remove_lex(static_cast<tp_remove_lex_args*>(a)->lex); }
int32_t slot_set_region(void* a, void*) {
  auto* p = static_cast<tp_set_region_args*>(a);
  return tp_set_region(p->region, p->count, p->items, p->polygon);
}
int32_t slot_clear_region(void* a, void*) {
  return tp_clear_region(static_cast<tp_clear_region_args*>(a)->region);
}
int32_t slot_reset_region_index(void* a, void*) {
  return tp_reset_region_index(static_cast<tp_reset_region_index_args*>(a)->region_list);
}
// Count, items and polygon come from the result record, not the arguments, because
// tp_inspect_region both reads and overwrites them.
int32_t slot_inspect_region(void* a, void* r) {
  auto* args = static_cast<tp_inspect_region_args*>(a);
  auto* res = static_cast<tp_inspect_region_res*>(r);
  return tp_inspect_region(args->region, res->count, res->items, res->polygon);
}

}  // namespace

// Ties each procedure number to a slot that unpacks its records and calls the matching function; a
// slot's return value is that function's own.
void api_lang_slots_install() {
  svc_api_set(PROC_TP_GET_LANGS, slot_get_langs);
  svc_api_set(PROC_TP_LOAD_LANGUAGE, slot_load_language);
  svc_api_set(PROC_TP_REMOVE_LANGUAGE, slot_remove_language);
  svc_api_set(PROC_TP_LOAD_LEX, slot_load_lex);
  svc_api_set(PROC_TP_REMOVE_LEX, slot_remove_lex);
  svc_api_set(PROC_TP_SET_REGION, slot_set_region);
  svc_api_set(PROC_TP_CLEAR_REGION, slot_clear_region);
  svc_api_set(PROC_TP_RESET_REGION_INDEX, slot_reset_region_index);
  svc_api_set(PROC_TP_INSPECT_REGION, slot_inspect_region);
}
