// automation.cpp: dispatch objects and the send-fax object stand-in.
//
// Holds: variants, the class list, COleDispatchDriver, the send-fax object
// (job and sub-object, call record, job building, spool file).
#include <cstdio>
#include <memory>

#include "fxkit/automation.h"
#include "fxkit/kit.h"
#include "fxkit/settings.h"
#include "kit_text.h"

// Keeps the low 16 bits, so values must lie in -32768 to 32767; 70000 would arrive as 4464.
kit_variant kit_var_i2(int v) {
  kit_variant r;
  r.vt = VT_I2;
  r.i2 = (int16_t)v;
  return r;
}

kit_variant kit_var_str(const std::string& s) {
  kit_variant r;
  r.vt = VT_BSTR;
  r.str = s;
  return r;
}

// A second registration under the same name replaces the first in place. The entry starts without
// an owner, so a caller whose ctx needs freeing has to set owner afterwards, as sendfax_register
// does.
void kit_register_class(kit_app* app, const char* progid, IDispatch* (*create)(kit_app*, void*),
                        void* ctx) {
  for (auto& c : app->classes)
    if (c.progid == progid) {
      c.create = create;
      c.ctx = ctx;
      // May destroy the former class data, so create and ctx already point to the new ones by now.
      c.owner.reset();
      return;
    }
  app->classes.push_back({progid, create, ctx, nullptr});
}

// The creator's reference goes to the caller, and a second one is held in app->last_object until
// the next object is created or the application is freed. A failed creation leaves last_object as
// it was.
IDispatch* kit_create_object(kit_app* app, const char* progid) {
  if (!app || !progid) return nullptr;
  for (auto& c : app->classes)
    if (c.progid == progid) {
      IDispatch* d = c.create(app, c.ctx);
      if (!d) return nullptr;
      if (app->last_object) app->last_object->Release();
      d->AddRef();
      app->last_object = d;
      return d;
    }
  return nullptr;
}

// Looks the class up in the bound application, so one must be bound first; without it the result
// is false. The object held before is dropped either way.
bool COleDispatchDriver::CreateDispatch(const char* progid) {
  ReleaseDispatch();
  m_lpDispatch = kit_create_object(kit_bound_app(), progid);
  m_bAutoRelease = true;
  return m_lpDispatch != nullptr;
}

// Adds no reference. With auto_release the driver takes over the caller's reference; otherwise it
// merely borrows the object, which must then outlive its use here.
void COleDispatchDriver::AttachDispatch(IDispatch* disp, bool auto_release) {
  ReleaseDispatch();
  m_lpDispatch = disp;
  m_bAutoRelease = auto_release;
}

void COleDispatchDriver::ReleaseDispatch() {
  if (m_lpDispatch && m_bAutoRelease) m_lpDispatch->Release();
  m_lpDispatch = nullptr;
}

namespace {

// Gives the caller's variable a defined value after a failed or skipped call, so code that ignores
// the status does not read an unset one.
void clear_result(int vt_ret, void* ret) {
  if (ret && vt_ret == VT_I2) *static_cast<int16_t*>(ret) = 0;
  if (ret && vt_ret == VT_BSTR) static_cast<std::string*>(ret)->clear();
  if (ret && vt_ret == VT_DISPATCH) *static_cast<IDispatch**>(ret) = nullptr;
}

}  // namespace

// Makes the call and returns its status without reporting a failure. The type behind ret must fit
// vt_ret: int16_t for VT_I2, std::string for VT_BSTR, IDispatch* for VT_DISPATCH. VT_EMPTY accepts
// a result of another type.
int COleDispatchDriver::TryInvoke(int dispid, int flags, int vt_ret, void* ret,
                                  std::initializer_list<kit_variant> args) {
  if (!m_lpDispatch) return DISP_E_FAIL;
  std::vector<kit_variant> a(args);
  kit_variant result;
  int st = m_lpDispatch->Invoke(dispid, flags, a.data(), (int)a.size(), &result);
  if (st == DISP_OK && vt_ret != VT_EMPTY && result.vt != vt_ret) {
    // The result carries a reference that nobody would receive after the mismatch, so it is given
    // back here.
    if (result.disp) result.disp->Release();
    st = DISP_E_TYPEMISMATCH;
  }
  if (st != DISP_OK) {
    clear_result(vt_ret, ret);
    return st;
  }
  if (ret && vt_ret == VT_I2) *static_cast<int16_t*>(ret) = result.i2;
  if (ret && vt_ret == VT_BSTR) *static_cast<std::string*>(ret) = result.str;
  if (vt_ret == VT_DISPATCH) {
    // The reference in the result passes to the caller, who must release it. With a null ret it is
    // released at once.
    if (ret) *static_cast<IDispatch**>(ret) = result.disp;
    else if (result.disp) result.disp->Release();
  }
  return DISP_OK;
}

// Has two modes. Between BeginCatch and EndCatch the first failure is kept and later calls are
// skipped, like the rest of a try block after a throw. Outside them a failure is shown in a
// message box and the next call is made as usual.
int COleDispatchDriver::InvokeHelper(int dispid, int flags, int vt_ret, void* ret,
                                     std::initializer_list<kit_variant> args) {
  if (m_catching && m_caught != DISP_OK) {
    clear_result(vt_ret, ret);  // unwound: the call is not made
    return m_caught;
  }
  int st = TryInvoke(dispid, flags, vt_ret, ret, args);
  if (st != DISP_OK) {
    kit_app* app = kit_bound_app();
    std::string text = "Dispatch member " + std::to_string(dispid) + " failed (" +
                       std::to_string(st) + ").";
    kit_note(app, text);
    if (m_catching) {
      m_caught = st;
      m_caught_dispid = dispid;
      return st;
    }
    // What the platform does with an uncaught dispatch failure: report it.
    if (app) kit_message_box(app->active, text, "Automation", MB_ICONHAND);
  }
  return st;
}

// Starts a catching section with a clean state. Sections do not nest: a second BeginCatch forgets
// a failure already caught.
void COleDispatchDriver::BeginCatch() {
  m_catching = true;
  m_caught = DISP_OK;
  m_caught_dispid = 0;
}

// Returns the first failure of the section, or DISP_OK. It also clears m_caught_dispid, so read
// that member before calling this.
int COleDispatchDriver::EndCatch() {
  int st = m_caught;
  m_catching = false;
  m_caught = DISP_OK;
  m_caught_dispid = 0;
  return st;
}

// ---- the send-fax object ----

class sendfax_object;

// Lives inside its sendfax_object and has no count of its own. A reference to it keeps the whole
// object alive, and its calls are carried out by the owner.
class sendfax_sub final : public IDispatch {
 public:
  explicit sendfax_sub(sendfax_object* owner) : m_owner(owner) {}
  unsigned AddRef() override;
  unsigned Release() override;
  int Invoke(int dispid, int flags, const kit_variant* args, int nargs,
             kit_variant* result) override;
  sendfax_object* m_owner;
};

// Records the calls made on it and builds m_job from those it accepts, so both can be read after
// the wizard has ended. The private destructor leaves Release as the way to delete it.
class sendfax_object final : public IDispatch {
 public:
  sendfax_object(kit_app* app, const sendfax_config& cfg) : m_app(app), m_cfg(cfg), m_sub(this) {}
  unsigned AddRef() override { return ++m_refs; }
  unsigned Release() override {
    unsigned r = --m_refs;
    if (r == 0) delete this;
    return r;
  }
  int Invoke(int dispid, int flags, const kit_variant* args, int nargs,
             kit_variant* result) override;
  int invoke_sub(int dispid, int flags, const kit_variant* args, int nargs, kit_variant* result);
  void spool();

  kit_app* m_app;
  // A copy, so registering the class again does not change objects that already exist.
  sendfax_config m_cfg;
  sendfax_sub m_sub;  // shares this object's reference count
  // Starts at 1: the reference belongs to whoever created the object.
  unsigned m_refs = 1;
  std::vector<sendfax_call> m_calls;
  sendfax_job m_job;
  int m_entry_length_calls = 0;
  int m_job_calls = 0;  // calls made on the job object

 private:
  ~sendfax_object() override = default;
};

unsigned sendfax_sub::AddRef() { return m_owner->AddRef(); }
unsigned sendfax_sub::Release() { return m_owner->Release(); }
int sendfax_sub::Invoke(int dispid, int flags, const kit_variant* args, int nargs,
                        kit_variant* result) {
  return m_owner->invoke_sub(dispid, flags, args, nargs, result);
}

namespace {

struct member {
  int dispid;
  const char* name;
  int nargs;
  int vt[2];   // argument types
  int result;  // result type
};

// Used both to check calls and to name them in the print-out. Member 5 belongs to the sub-object;
// it is listed for its name, and Invoke on the job refuses it.
constexpr member kMembers[] = {
    {1, "SubObject", 0, {0, 0}, VT_DISPATCH},
    {2, "SetTo", 1, {VT_BSTR, 0}, VT_I2},
    {4, "SetNumber", 1, {VT_BSTR, 0}, VT_I2},
    {5, "Enable", 1, {VT_I2, 0}, VT_I2},
    {6, "SetSubject", 1, {VT_BSTR, 0}, VT_I2},
    {8, "SetMessage", 1, {VT_BSTR, 0}, VT_I2},
    {10, "Send", 0, {0, 0}, VT_I2},
    {11, "Cancel", 0, {0, 0}, VT_I2},
    {19, "SetTime", 1, {VT_BSTR, 0}, VT_I2},
    {21, "SetDate", 1, {VT_BSTR, 0}, VT_I2},
    {23, "SetOffPeak", 1, {VT_I2, 0}, VT_I2},
    {25, "SetHold", 1, {VT_I2, 0}, VT_I2},
    {28, "PrefixRequired", 0, {0, 0}, VT_I2},
    {38, "AddAttachment", 1, {VT_BSTR, 0}, VT_I2},
    {41, "SetQuickCover", 1, {VT_I2, 0}, VT_I2},
    {43, "SetCoverFile", 1, {VT_BSTR, 0}, VT_I2},
    {48, "AddRecipient", 0, {0, 0}, VT_I2},
    {49, "GetPrefix", 0, {0, 0}, VT_BSTR},
    {60, "SetUseCover", 1, {VT_I2, 0}, VT_I2},
    {62, "SetEntryIdByte", 2, {VT_I2, VT_I2}, VT_I2},
    {64, "SetEntryIdLength", 1, {VT_I2, 0}, VT_I2},
    {66, "SetGroupRecipient", 0, {0, 0}, VT_I2},
    {67, "SetPersonRecipient", 0, {0, 0}, VT_I2},
    {69, "SetPreview", 1, {VT_I2, 0}, VT_I2},
    {70, "SetPrintItem", 1, {VT_I2, 0}, VT_I2},
};

const member* find_member(int dispid) {
  for (const member& m : kMembers)
    if (m.dispid == dispid) return &m;
  return nullptr;
}

// Escapes line ends, quotes and backslashes, so a value stays on one line and its closing quote is
// unambiguous.
std::string quote(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '\n') o += "\\n";
    else if (c == '"' || c == '\\') o += std::string("\\") + c;
    else o += c;
  }
  return o + "\"";
}

}  // namespace

const char* sendfax_member_name(int dispid) {
  const member* m = find_member(dispid);
  return m ? m->name : "?";
}

// The call is recorded before it is checked, so a refused one shows up too. It does not raise
// m_job_calls and thus does not shift the call that fail_call picks.
int sendfax_object::invoke_sub(int dispid, int flags, const kit_variant* args, int nargs,
                               kit_variant* result) {
  sendfax_call c{1, dispid, flags, std::vector<kit_variant>(args, args + nargs)};
  m_calls.push_back(c);
  if (dispid != 5 || flags != DISPATCH_METHOD || nargs != 1 || args[0].vt != VT_I2)
    return DISP_E_MEMBERNOTFOUND;
  m_job.enabled = args[0].i2;
  result->vt = VT_I2;
  result->i2 = 0;
  return DISP_OK;
}

int sendfax_object::Invoke(int dispid, int flags, const kit_variant* args, int nargs,
                           kit_variant* result) {
  sendfax_call c{0, dispid, flags, std::vector<kit_variant>(args, args + nargs)};
  m_calls.push_back(c);
  // Counted before the checks, so refused calls take a number as well. With fail_call at 3 the
  // third call on the job fails, whatever it is, and the fourth works again.
  m_job_calls++;
  const member* m = find_member(dispid);
  if (!m || dispid == 5) return DISP_E_MEMBERNOTFOUND;
  int want = dispid == 1 ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
  if (flags != want || nargs != m->nargs) return DISP_E_TYPEMISMATCH;
  for (int i = 0; i < nargs; i++)
    if (args[i].vt != m->vt[i]) return DISP_E_TYPEMISMATCH;
  if (dispid == m_cfg.fail_dispid) return DISP_E_FAIL;
  // Both configured failures return before the switch, so the failing call changes nothing in the
  // job.
  if (m_cfg.fail_call > 0 && m_job_calls == m_cfg.fail_call) return DISP_E_FAIL;
  result->vt = m->result;
  result->i2 = 0;
  sendfax_job& j = m_job;
  // The recipient being put together. The setters for name, number, date, time, off-peak and hold
  // write here, and it joins the list at AddRecipient or at a successful Send.
  sendfax_recipient& r = j.pending;
  auto s0 = [&] { return args[0].str; };
  auto i0 = [&] { return (int)args[0].i2; };
  switch (dispid) {
    case 1:
      if (m_cfg.fail_subobject) return DISP_E_FAIL;
      // The caller gets its own reference to the sub-object, counted on this object.
      m_sub.AddRef();
      result->disp = &m_sub;
      break;
    case 2: r.to = s0(); break;
    case 4: r.number = s0(); break;
    case 6: j.subject = s0(); break;
    case 8: j.message = s0(); break;
    case 10:
      // Answer 1 marks the job as failed: the pending recipient is not added and nothing is
      // spooled. Other answers count as sent.
      if (m_cfg.send_answer == 1) {
        j.state = 3;
      } else {
        // A name or number that was set without a later AddRecipient still becomes a recipient. A
        // date or time alone does not.
        if (!r.to.empty() || !r.number.empty()) {
          r.kind = "typed";
          j.recipients.push_back(r);
          r = sendfax_recipient();
        }
        j.state = 1;
        spool();
      }
      result->i2 = (int16_t)m_cfg.send_answer;
      break;
    case 11: j.state = 2; break;
    case 19: r.time = s0(); break;
    case 21: r.date = s0(); break;
    case 23: r.offpeak = i0(); break;
    case 25: r.hold = i0(); break;
    case 28: {
      int req = m_cfg.prefix_required;
      if (m_cfg.prefix_source == 0) {
        // pkru_load_location takes no application, so this object's own is bound for the call and
        // the former binding is put back afterwards.
        kit_app* prev = kit_bind_app(m_app);
        CLocationData loc;
        req = pkru_load_location(&loc) && !loc.prefix.empty();
        kit_bind_app(prev);
      }
      result->i2 = (int16_t)req;
      break;
    }
    case 38: j.attachments.push_back(s0()); break;
    case 41: j.quick_cover = i0(); break;
    case 43: j.cover_file = s0(); break;
    case 48:
      // Neither SetGroupRecipient nor SetPersonRecipient was called for this one.
      if (r.kind.empty()) r.kind = "entry";
      r.entry_id.clear();
      for (int b : j.entry_bytes) r.entry_id.push_back((uint8_t)b);
      j.recipients.push_back(r);
      r = sendfax_recipient();
      // Forgets the length and bytes, so the next recipient does not inherit them. SetEntryIdByte
      // refuses indexes until a new length is set.
      j.entry_length = -1;
      j.entry_bytes.clear();
      break;
    case 49: {
      std::string p = m_cfg.prefix;
      if (m_cfg.prefix_source == 0) {
        kit_app* prev = kit_bind_app(m_app);
        CLocationData loc;
        p = pkru_load_location(&loc) ? loc.prefix : std::string();
        kit_bind_app(prev);
      }
      result->str = p;
      break;
    }
    case 60: j.use_cover = i0(); break;
    case 62: {
      int idx = args[0].i2, val = args[1].i2;
      // The length has to be set first. After SetEntryIdLength 3 the indexes 0 to 2 are accepted
      // and 3 is refused.
      if (idx < 0 || idx >= j.entry_length || idx > 4096 || val < 0 || val > 255)
        return DISP_E_TYPEMISMATCH;
      // Bytes may come in any order: setting index 2 first makes the list 0, 0, value.
      if ((size_t)idx >= j.entry_bytes.size()) j.entry_bytes.resize((size_t)idx + 1, 0);
      j.entry_bytes[(size_t)idx] = val;
      break;
    }
    case 64:
      m_entry_length_calls++;
      // From the configured call on, the answer is 1 and the length and bytes set earlier stay as
      // they are. With entry_length_stop at 2 the first call is accepted and the second is not.
      if (m_cfg.entry_length_stop && m_entry_length_calls >= m_cfg.entry_length_stop) {
        result->i2 = 1;
        break;
      }
      j.entry_length = i0();
      j.entry_bytes.clear();
      break;
    case 66: r.kind = "group"; break;
    case 67: r.kind = "person"; break;
    case 69: j.preview = i0(); break;
    case 70: j.print_item = i0(); break;
    default: break;
  }
  return DISP_OK;
}

// Writes one field a line between "job" and "end"; optional fields appear only when set, and the
// message only with a cover. A typed recipient reads recipient=typed to="Alice" number="555".
std::string sendfax_job_text(const sendfax_job& j) {
  static constexpr const char* states[] = {"open", "sent", "cancelled", "failed"};
  std::string o = "job " + std::string(states[j.state & 3]) + "\n";
  o += "subject=" + quote(j.subject) + "\n";
  o += "use-cover=" + std::to_string(j.use_cover) + "\n";
  if (j.quick_cover) o += "quick-cover=1\n";
  if (!j.cover_file.empty()) o += "cover-file=" + quote(j.cover_file) + "\n";
  if (j.use_cover) o += "message=" + quote(j.message) + "\n";
  for (const auto& a : j.attachments) o += "attachment=" + quote(a) + "\n";
  if (j.print_item) o += "print-item=" + std::to_string(j.print_item) + "\n";
  o += "preview=" + std::to_string(j.preview) + "\n";
  for (const auto& r : j.recipients) {
    o += "recipient=" + r.kind;
    if (!r.entry_id.empty()) o += " id=" + kit_hex(r.entry_id);
    if (!r.to.empty()) o += " to=" + quote(r.to);
    if (!r.number.empty()) o += " number=" + quote(r.number);
    if (!r.date.empty()) o += " date=" + r.date;
    if (!r.time.empty()) o += " time=" + r.time;
    if (r.offpeak) o += " off-peak";
    if (r.hold) o += " hold";
    o += "\n";
  }
  return o + "end\n";
}

// Gives the target, the member number and the arguments, as in job 2 "Alice" or sub 5 1.
std::string sendfax_call_text(const sendfax_call& c) {
  std::string o = (c.target ? "sub " : "job ") + std::to_string(c.dispid);
  for (const auto& a : c.args) {
    o += ' ';
    o += a.vt == VT_BSTR ? quote(a.str) : std::to_string(a.i2);
  }
  return o;
}

// Appends, so jobs sent earlier stay in the file. Send sets the state first, so the text says
// "sent". If the file cannot be opened, a note is left and Send still gives its configured answer.
void sendfax_object::spool() {
  if (m_cfg.spool_path.empty()) return;
  FILE* f = std::fopen(m_cfg.spool_path.c_str(), "ab");
  if (!f) {
    kit_note(m_app, "cannot write the spool file " + m_cfg.spool_path);
    return;
  }
  std::string t = sendfax_job_text(m_job);
  std::fwrite(t.data(), 1, t.size(), f);
  std::fclose(f);
}

namespace {

// Class data of "Sendara.SendFax" on one application.
struct sendfax_class {
  sendfax_config cfg;
  // Keeps the newest job readable after the wizard has released its own reference.
  sendfax_object* last = nullptr;  // referenced
  ~sendfax_class() {
    if (last) last->Release();
  }
};

// The new object ends up with two references, one for the caller and one for k->last;
// kit_create_object adds a third for app->last_object.
IDispatch* create_sendfax(kit_app* app, void* ctx) {
  auto* k = static_cast<sendfax_class*>(ctx);
  auto* o = new sendfax_object(app, k->cfg);
  if (k->last) k->last->Release();
  o->AddRef();
  k->last = o;
  return o;
}

sendfax_class* find_class(kit_app* app) {
  if (!app) return nullptr;
  for (auto& c : app->classes)
    if (c.progid == "Sendara.SendFax" && c.create == create_sendfax)
      return static_cast<sendfax_class*>(c.ctx);
  return nullptr;
}

}  // namespace

void sendfax_register(kit_app* app, const sendfax_config& cfg) {
  auto k = std::make_shared<sendfax_class>();
  k->cfg = cfg;
  kit_register_class(app, "Sendara.SendFax", create_sendfax, k.get());
  // Gives the entry shared ownership of k before the local pointer goes away; otherwise ctx would
  // dangle once this function returns.
  for (auto& c : app->classes)
    if (c.ctx == k.get()) c.owner = k;
}

// The result is borrowed, and null before the first object is created. Take a reference to keep it
// past the next creation or kit_app_free.
sendfax_object* sendfax_last(kit_app* app) {
  sendfax_class* k = find_class(app);
  return k ? k->last : nullptr;
}

// Refers to the list inside the object, so it is valid only while the object lives.
const std::vector<sendfax_call>& sendfax_calls(const sendfax_object* o) { return o->m_calls; }
const sendfax_job& sendfax_job_of(const sendfax_object* o) { return o->m_job; }
