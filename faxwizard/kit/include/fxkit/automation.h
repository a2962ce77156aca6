// automation.h: dispatch objects, the dispatch driver and the stand-in of
// the fax application's "Sendara.SendFax" object.
//
// Holds:
//   kit_variant, IDispatch, the class list by ProgID (kit_register_class)
//   COleDispatchDriver: create by ProgID, attach, release, invoke
//   the send-fax object: records every dispatch call (target, id,
//     arguments), builds the job and writes it to a spool file on Send
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct kit_app;

enum : int { VT_EMPTY = 0, VT_I2 = 2, VT_BSTR = 8, VT_DISPATCH = 9 };
enum : int { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2 };
// Dispatch failures (Invoke results).
enum : int { DISP_OK = 0, DISP_E_MEMBERNOTFOUND = -10, DISP_E_TYPEMISMATCH = -11,
             DISP_E_FAIL = -12 };

class IDispatch;
struct kit_variant {
  int vt = VT_EMPTY;
  int16_t i2 = 0;
  std::string str;
  IDispatch* disp = nullptr;  // referenced when set by Invoke
};
kit_variant kit_var_i2(int v);
kit_variant kit_var_str(const std::string& s);

class IDispatch {
 public:
  virtual unsigned AddRef() = 0;
  virtual unsigned Release() = 0;
  // Invokes member dispid. args in call order. Returns DISP_OK or a failure.
  virtual int Invoke(int dispid, int flags, const kit_variant* args, int nargs,
                     kit_variant* result) = 0;

 protected:
  virtual ~IDispatch() = default;
};

// Registers a class creator under progid (replacing an earlier one).
void kit_register_class(kit_app* app, const char* progid,
                        IDispatch* (*create)(kit_app*, void*), void* ctx);
// Creates an object of the class; null when unknown or the creator fails.
// The new object also becomes app->last_object.
IDispatch* kit_create_object(kit_app* app, const char* progid);

class COleDispatchDriver {
 public:
  COleDispatchDriver() = default;
  virtual ~COleDispatchDriver() { ReleaseDispatch(); }
  // Creates the object on the bound application. false when it cannot.
  bool CreateDispatch(const char* progid);
  void AttachDispatch(IDispatch* disp, bool auto_release = true);
  void ReleaseDispatch();
  // Invokes dispid; the result (of type vt_ret) is stored in *ret when given
  // (int16_t* for VT_I2, std::string* for VT_BSTR, IDispatch** for
  // VT_DISPATCH). A failure leaves the result 0 and gets a trace note.
  // Outside a catch it is reported as the platform does, with a message box,
  // and the caller goes on. Inside a catch (BeginCatch) it is held for the
  // caller instead: no box, and every later invoke until EndCatch is not
  // made at all and answers the held failure, as if the failure had
  // unwound the caller.
  int InvokeHelper(int dispid, int flags, int vt_ret, void* ret,
                   std::initializer_list<kit_variant> args);
  // As InvokeHelper but only returns the failure (the caller handles it).
  int TryInvoke(int dispid, int flags, int vt_ret, void* ret,
                std::initializer_list<kit_variant> args);
  // Starts holding failures of InvokeHelper (clears an earlier one).
  void BeginCatch();
  // Stops holding failures; returns the first one held (DISP_OK: none).
  int EndCatch();
  // A failure is held (inside a catch).
  bool Failed() const { return m_caught != DISP_OK; }
  // Member whose failure is held (0: none).
  int CaughtDispid() const { return m_caught_dispid; }
  IDispatch* m_lpDispatch = nullptr;
  bool m_bAutoRelease = true;
  bool m_catching = false;
  int m_caught = DISP_OK;
  int m_caught_dispid = 0;
};

// ---- the send-fax object ----
struct sendfax_config {
  int prefix_source = 0;       // 0: from the current dialing location, 1: below
  int prefix_required = 0;
  std::string prefix;
  int send_answer = 0;         // answer of Send (1 means failure)
  int entry_length_stop = 0;   // n > 0: the n-th SetEntryIdLength answers 1
  int fail_dispid = 0;         // nonzero: this member fails on the job object
  int fail_call = 0;           // n > 0: the n-th call on the job object fails
  int fail_subobject = 0;      // reading SubObject fails
  std::string spool_path;      // file Send appends the job to (none: memory)
};

struct sendfax_call {
  int target;  // 0 the job object, 1 the sub-object
  int dispid;
  int flags;
  std::vector<kit_variant> args;
};

struct sendfax_recipient {
  std::string kind;  // "typed", "person", "group", "entry"
  std::string to, number;
  std::vector<uint8_t> entry_id;
  std::string date, time;
  int offpeak = 0, hold = 0;
};

struct sendfax_job {
  std::string to, number, subject, message, cover_file, date, time;
  int enabled = 0, use_cover = 0, quick_cover = 0, offpeak = 0, hold = 0, preview = 0;
  int print_item = 0;
  std::vector<std::string> attachments;
  std::vector<sendfax_recipient> recipients;
  sendfax_recipient pending;  // fields set since the last AddRecipient
  int entry_length = -1;
  std::vector<int> entry_bytes;
  int state = 0;  // 0 open, 1 sent, 2 cancelled, 3 send failed
};

class sendfax_object;
// Registers "Sendara.SendFax" with a copy of cfg.
void sendfax_register(kit_app* app, const sendfax_config& cfg);
// The newest object created on app, or null.
sendfax_object* sendfax_last(kit_app* app);
const std::vector<sendfax_call>& sendfax_calls(const sendfax_object* o);
const sendfax_job& sendfax_job_of(const sendfax_object* o);
// The job as the spool file holds it ("key=value" lines, "end" last).
std::string sendfax_job_text(const sendfax_job& job);
// One line per dispatch call: "job 6 \"subject\"" or "sub 5 1".
std::string sendfax_call_text(const sendfax_call& c);
// DISPID names of the members the plug-in uses ("SetTo"...), or "?".
const char* sendfax_member_name(int dispid);
