// The member table, connection points, aggregation and persistence, on a
// small test object described by its own member and event lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/outer_unknown.h"
#include "plat/com_dispatch.h"
#include "plat/com_events.h"
#include "plat/com_object.h"
#include "plat/com_persist.h"
#include "plat/com_ptr.h"

namespace plat {
namespace {

inline constexpr IID IID_ISample{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID DIID_SampleEvents{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// Expanded twice, into the virtual methods of ISample and into the rows of kSampleRows, so the two
// cannot drift apart. Order matters: the tests address Mix as row 4. A property has one row for
// reading and one for writing under the same id.
#define SAMPLE_MEMBERS(X)                                   \
  X(PROPGET, 1, Count, HRESULT(LONG*))                      \
  X(PROPPUT, 1, Count, HRESULT(LONG))                       \
  X(PROPGET, 2, Title, HRESULT(BSTR*))                      \
  X(PROPPUT, 2, Title, HRESULT(BSTR))                       \
  X(METHOD, 3, Mix, HRESULT(SHORT, DOUBLE, VARIANT_BOOL, BSTR, LONG*)) \
  X(METHOD, 4, Bump, HRESULT(LONG*))

// Expanded inside Sample into Fire_Ping and Fire_Typed. The pointer parameters of Typed reach a
// sink by reference, which lets it write an answer back.
#define SAMPLE_EVENTS(X)                                           \
  X(1, Ping, void(), "")                                           \
  X(2, Typed, void(SHORT, LONG, BSTR*, LONG*), "a,b,text,effect")

class ISample : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ISample;
  SAMPLE_MEMBERS(PLAT_DISP_DECLARE)
};

#define SAMPLE_ROW(Kind, Id, Name, Sig) PLAT_DISP_ROW(ISample, Kind, Id, Name, Sig)
constexpr DispMember kSampleRows[] = {SAMPLE_MEMBERS(SAMPLE_ROW)};
constexpr DispTable kSample{kSampleRows, std::size(kSampleRows)};

// Raised by the constructor and lowered by the destructor, so a test can prove that the last
// Release really destroyed the object.
int g_live = 0;  // live Sample objects

// Defines no QueryInterface, AddRef or Release of its own. Tests make instances through
// CreateComInstance, and InternalQueryInterface only says which base answers which interface.
class Sample : public ISample, public IConnectionPointContainer, public IPersistStreamInit {
 public:
  using PrimaryInterface = ISample;
  // A function-local static gives every Sample and its class factory one shared module, whose lock
  // count the object tests follow.
  static ComModule& Module() {
    static ComModule m;
    return m;
  }
  Sample() { ++g_live; }
  virtual ~Sample() { --g_live; }
  // IUnknown must be reached through one fixed base: each of the three interfaces has its own
  // IUnknown part, so a direct cast would be ambiguous, and COM identity needs the same pointer
  // every time. Returns null for an interface the object lacks and takes no reference itself.
  IUnknown* InternalQueryInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISample) return static_cast<ISample*>(this);
    if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    if (riid == IID_IPersistStreamInit) return static_cast<IPersistStreamInit*>(this);
    return nullptr;
  }
  // The comma form used here and below stores the value first and then returns S_OK; the out
  // pointer is not checked for null.
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT n, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(kSample, names, n, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT* err) override {
    return DispInvoke(kSample, static_cast<ISample*>(this), id, flags, p, r, err);
  }
  HRESULT get_Count(LONG* v) override { return *v = count_, S_OK; }
  HRESULT put_Count(LONG v) override { return count_ = v, S_OK; }
  // A null string from the conversion is reported as out of memory; otherwise the caller receives
  // a new BSTR to free.
  HRESULT get_Title(BSTR* v) override { return (*v = BstrFromUtf8(title_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT put_Title(BSTR v) override { return title_ = Utf8FromBstr(v), S_OK; }
  // Writes down the arguments as they arrive after conversion, so a test can compare them as text.
  // The LONG pointer is a pure output, a + 1, which Invoke hands back as the call's result.
  HRESULT Mix(SHORT a, DOUBLE b, VARIANT_BOOL c, BSTR d, LONG* out) override {
    mixed_ = std::to_string(a) + "|" + std::to_string(b) + "|" + std::to_string(c) + "|" + Utf8FromBstr(d);
    return *out = a + 1, S_OK;
  }
  // Reads the incoming value before changing it, so unlike the output of Mix this pointer must
  // refer to a variable of the caller.
  HRESULT Bump(LONG* inout) override { return *inout += 1, S_OK; }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
    *out = nullptr;
    if (riid != DIID_SampleEvents) return CONNECT_E_NOCONNECTION;
    // The reference is taken on behalf of the caller, who must release it.
    point_.AddRef();
    *out = &point_;
    return S_OK;
  }
#define SAMPLE_FIRE(Id, Name, Sig, Params) PLAT_EVENT_FIRE(point_, Id, Name, Sig, Params)
  SAMPLE_EVENTS(SAMPLE_FIRE)

  HRESULT GetClassID(CLSID* c) override { return *c = GUID_NULL, S_OK; }
  HRESULT IsDirty() override { return S_FALSE; }
  // Load and Save must use the same version number, 7, and list the fields in the same order, or a
  // saved stream would not load back into the right members.
  HRESULT Load(IStream* s) override {
    const PersistField f[] = {{"a", &a_}, {"b", &b_}};
    return LoadFields(s, 7, f, 2);
  }
  HRESULT Save(IStream* s, BOOL) override {
    const PersistField f[] = {{"a", &a_}, {"b", &b_}};
    return SaveFields(s, 7, f, 2);
  }
  // Four bytes of version plus two four-byte fields make 12.
  HRESULT GetSizeMax(ULONGLONG* n) override { return *n = 12, S_OK; }
  HRESULT InitNew() override { return S_OK; }

  LONG count_ = 0;
  std::string title_, mixed_;
  std::uint32_t a_ = 0, b_ = 0;
  ConnectionPoint point_{this, DIID_SampleEvents};
};

ComPtr<ISample> NewSample() {
  ComPtr<ISample> s;
  EXPECT_EQ(CreateComInstance<Sample>(nullptr, IID_ISample, s.PutVoid()), S_OK);
  return s;
}

// The downcast holds because the ISample pointers in these tests come from NewSample. The result
// is borrowed and dies with the last reference.
Sample* Impl(const ComPtr<ISample>& s) { return static_cast<Sample*>(s.get()); }

// Returns the id even when the lookup fails, so a caller can also check that an unknown name
// yields DISPID_UNKNOWN.
DISPID IdOf(IDispatch* d, const char16_t* name, HRESULT expect = S_OK) {
  OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), expect);
  return id;
}

TEST(DispatchTableTest, NamesResolveWithoutCaseAndUnknownNamesAreAbsent) {
  auto s = NewSample();
  EXPECT_EQ(IdOf(s.get(), u"count"), 1);
  EXPECT_EQ(IdOf(s.get(), u"MIX"), 3);
  EXPECT_EQ(IdOf(s.get(), u"NotBuilt", DISP_E_UNKNOWNNAME), DISPID_UNKNOWN);
  // Row 4 is Mix, the fifth entry of the member list. Its output pointer counts as an argument,
  // hence five, and shows up as VT_I4 with VT_BYREF.
  EXPECT_EQ(kSample.rows[4].arg_count, 5u);
  EXPECT_EQ(kSample.rows[4].arg_types[4], VT_I4 | VT_BYREF);
  EXPECT_EQ(kSample.rows[4].arg_types[2], VT_BOOL);
}

// Takes the arguments in declared order and passes them to Invoke reversed, because rgvarg holds
// the last argument first. The copies in rev are shallow: the caller's Variants still own their
// strings and must outlive the call.
HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<Variant*> args_in_order, VARIANT* result,
             UINT* arg_err = nullptr) {
  std::vector<VARIANT> rev;
  for (auto it = args_in_order.rbegin(); it != args_in_order.rend(); ++it) rev.push_back(**it);
  // Automation requires the new value of a property put to be a named argument with this id; other
  // calls pass no named arguments.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{rev.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(rev.size()),
               flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  return d->Invoke(id, GUID_NULL, 0, flags, &p, result, nullptr, arg_err);
}

TEST(DispatchTableTest, InvokeConvertsArgumentsAndReturnsResults) {
  auto s = NewSample();
  Variant text(std::string_view("41"));
  EXPECT_EQ(Call(s.get(), 1, DISPATCH_PROPERTYPUT, {&text}, nullptr), S_OK);
  Variant got;
  EXPECT_EQ(Call(s.get(), 1, DISPATCH_PROPERTYGET, {}, &got), S_OK);
  // The text "41" went in and comes back without quotes, so it was stored as a number; the title
  // below keeps its quotes because it is a string.
  EXPECT_EQ(VariantToDisplay(got), "41");
  Variant title(std::string_view("caf\xC3\xA9"));
  EXPECT_EQ(Call(s.get(), 2, DISPATCH_PROPERTYPUT, {&title}, nullptr), S_OK);
  Variant back;
  // Callers that cannot tell a property read from a method call set both flags, and the getter
  // must still be found.
  EXPECT_EQ(Call(s.get(), 2, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &back), S_OK);
  EXPECT_EQ(VariantToDisplay(back), "\"caf\xC3\xA9\"");

  // Arguments in declared order reach the method converted; the last pointer is the result.
  Variant a(std::string_view("5")), b(std::string_view("2.5")), c(LONG{1}), d(LONG{77});
  Variant mixed;
  EXPECT_EQ(Call(s.get(), 3, DISPATCH_METHOD, {&a, &b, &c, &d}, &mixed), S_OK);
  // VARIANT_TRUE is -1, so the number 1 arrives as -1, while 77 becomes a string. Four arguments
  // are enough for five parameters because the last pointer is filled through the result: 5 + 1 =
  // 6.
  EXPECT_EQ(Impl(s)->mixed_, "5|2.500000|-1|77");
  EXPECT_EQ(VariantToDisplay(mixed), "6");

  // An in/out pointer passed by reference is changed in place.
  LONG n = 10;
  Variant ref;
  // Set by hand so that the variant points at n instead of holding a copy; n must outlive it.
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &n;
  EXPECT_EQ(Call(s.get(), 4, DISPATCH_METHOD, {&ref}, nullptr), S_OK);
  EXPECT_EQ(n, 11);
}

TEST(DispatchTableTest, InvokeErrors) {
  auto s = NewSample();
  // 70000 does not fit a SHORT, whose largest value is 32767, so it triggers the overflow case as
  // the first argument of Mix.
  Variant bad(std::string_view("x")), one(LONG{1}), wide(LONG{70000});
  Variant value(LONG{3});
  UINT arg_err = 99;
  // Counts are what the caller supplies: Mix wants four besides its result and a property put
  // wants one. Id 3 has no put row, so the flags alone make that call fail with member not found.
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<Variant*> args;
    HRESULT hr;
  } cases[] = {
      {"unknown dispid", 42, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"method called as put", 3, DISPATCH_PROPERTYPUT, {&one}, DISP_E_MEMBERNOTFOUND},
      {"too few", 3, DISPATCH_METHOD, {&one}, DISP_E_BADPARAMCOUNT},
      {"too many", 1, DISPATCH_PROPERTYPUT, {&one, &one}, DISP_E_BADPARAMCOUNT},
      {"not a number", 1, DISPATCH_PROPERTYPUT, {&bad}, DISP_E_TYPEMISMATCH},
      {"overflow", 3, DISPATCH_METHOD, {&wide, &one, &one, &one}, DISP_E_OVERFLOW},
      {"by value where a reference is needed", 4, DISPATCH_METHOD, {&value}, DISP_E_TYPEMISMATCH},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Variant r;
    EXPECT_EQ(Call(s.get(), c.id, c.flags, c.args, &r, &arg_err), c.hr);
  }
  Variant r;
  EXPECT_EQ(Call(s.get(), 3, DISPATCH_METHOD, {&one, &bad, &one, &one}, &r, &arg_err), DISP_E_TYPEMISMATCH);
  // Four reversed arguments sit at indexes 3, 2, 1, 0, which puts the second one at 2.
  EXPECT_EQ(arg_err, 2u);  // rgvarg index of the second argument
  // One value is present, but nothing names it as the property value, so the put is refused
  // although the count is right.
  DISPPARAMS no_name{&one, nullptr, 1, 0};
  EXPECT_EQ(s->Invoke(1, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &no_name, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
  // None of the refused puts may have reached the setter.
  EXPECT_EQ(Impl(s)->count_, 0);
}

// Records each call; optionally runs an action inside it.
class RecordingSink final : public IDispatch {
 public:
  // Keeps types and display text instead of the VARIANTs, which belong to the firing code and need
  // not outlive the call.
  struct Call {
    DISPID id;
    std::vector<VARTYPE> types;  // declared order
    std::vector<std::string> shown;
  };
  // Does not answer for DIID_SampleEvents, yet Connect expects Advise to succeed: a plain
  // IDispatch has to be enough for a sink.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IDispatch ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  // The count is copied to a local because refs_ is gone once the object has deleted itself.
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    Call c{id, {}, {}};
    // Counts down from the last index to 0 to restore declared order. Testing before the decrement
    // keeps the unsigned index from wrapping inside the body, and an event without arguments skips
    // the loop.
    for (UINT i = p->cArgs; i-- > 0;) {
      c.types.push_back(p->rgvarg[i].vt);
      c.shown.push_back(VariantToDisplay(p->rgvarg[i]));
      if (p->rgvarg[i].vt == (VT_I4 | VT_BYREF)) *p->rgvarg[i].plVal = 99;  // the host answers
    }
    // Recorded before the action runs, so the call is counted even if the action disconnects sinks
    // or drops the object.
    calls.push_back(c);
    if (action) action();
    return S_OK;
  }
  std::vector<Call> calls;
  std::function<void()> action;

 private:
  ComRefCount refs_;
};

// Goes through the same public interfaces a host would use. Both local pointers are released on
// return; the connection stays until the returned cookie is given to Unadvise.
DWORD Connect(const ComPtr<ISample>& s, IDispatch* sink) {
  ComPtr<IConnectionPointContainer> c;
  EXPECT_EQ(s.As(&c), S_OK);
  ComPtr<IConnectionPoint> cp;
  EXPECT_EQ(c->FindConnectionPoint(DIID_SampleEvents, cp.Put()), S_OK);
  DWORD cookie = 0;
  EXPECT_EQ(cp->Advise(sink, &cookie), S_OK);
  return cookie;
}

TEST(ConnectionPointTest, ArgumentsArriveInDeclaredOrderByReferenceWhereDeclared) {
  auto s = NewSample();
  ComPtr<RecordingSink> sink(new RecordingSink);
  Connect(s, sink.get());
  Bstr text("hi");
  // A borrowed copy of the pointer, needed because the event takes the address of a BSTR; text
  // remains the owner.
  BSTR t = text.get();
  LONG effect = 1;
  Impl(s)->Fire_Typed(SHORT{-2}, LONG{7}, &t, &effect);
  Impl(s)->Fire_Ping();
  ASSERT_EQ(sink->calls.size(), 2u);
  EXPECT_EQ(sink->calls[0].id, 2);
  EXPECT_EQ(sink->calls[0].types, (std::vector<VARTYPE>{VT_I2, VT_I4, VT_BSTR | VT_BYREF, VT_I4 | VT_BYREF}));
  // The sink takes its display text before writing its answer, so the last entry shows the
  // original 1 and not 99.
  EXPECT_EQ(sink->calls[0].shown, (std::vector<std::string>{"-2", "7", "&\"hi\"", "&1"}));
  EXPECT_EQ(effect, 99);  // the sink's answer came back
  EXPECT_EQ(sink->calls[1].id, 1);
  EXPECT_TRUE(sink->calls[1].types.empty());
}

TEST(ConnectionPointTest, SinkConnectedTwiceGetsEachEventTwiceUntilUnadvised) {
  auto s = NewSample();
  ComPtr<RecordingSink> sink(new RecordingSink);
  const DWORD first = Connect(s, sink.get());
  const DWORD second = Connect(s, sink.get());
  EXPECT_NE(first, second);
  Impl(s)->Fire_Ping();
  EXPECT_EQ(sink->calls.size(), 2u);
  ComPtr<IConnectionPoint> cp(&Impl(s)->point_);
  EXPECT_EQ(cp->Unadvise(first), S_OK);
  // A cookie is good for one Unadvise; the second connection of the same sink is untouched, so the
  // next event adds just one call: 2 + 1 = 3.
  EXPECT_EQ(cp->Unadvise(first), CONNECT_E_NOCONNECTION);
  Impl(s)->Fire_Ping();
  EXPECT_EQ(sink->calls.size(), 3u);
}

TEST(ConnectionPointTest, SinkMayReleaseTheObjectOrDisconnectOthersInsideAnEvent) {
  auto s = NewSample();
  ComPtr<RecordingSink> killer(new RecordingSink), later(new RecordingSink);
  Connect(s, killer.get());
  const DWORD later_cookie = Connect(s, later.get());
  // The raw pointer is needed to start the event, as s is emptied while it runs. It dangles once
  // Fire_Ping returns and must not be used after that.
  Sample* impl = Impl(s);
  ComPtr<IConnectionPoint> cp(&impl->point_);
  // Relies on killer being called before later, in the order they connected. Once cp and s are
  // reset, only a reference held by the firing code can keep the object and its sink list alive
  // until the loop over the sinks ends.
  killer->action = [&] {
    cp->Unadvise(later_cookie);  // skipped from now on
    cp.Reset();
    s.Reset();  // the host's last references go away inside the event
  };
  impl->Fire_Ping();
  EXPECT_EQ(killer->calls.size(), 1u);
  EXPECT_TRUE(later->calls.empty());
  EXPECT_EQ(g_live, 0);  // released when firing ended
}

TEST(ObjectTest, AggregatedObjectDelegatesToTheOuterUnknown) {
  test::OuterUnknown outer;
  EXPECT_EQ(CreateComInstance<Sample>(&outer, IID_ISample, reinterpret_cast<void**>(&outer.inner)),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CreateComInstance<Sample>(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  EXPECT_EQ(outer.refs, 1);  // the inner unknown does not count on the outer
  const long locks = Sample::Module().LockCount();
  EXPECT_EQ(locks, 1);
  ISample* sample = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_ISample, reinterpret_cast<void**>(&sample)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // interfaces of the inner object count on the outer
  IUnknown* identity = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  EXPECT_EQ(outer.queries, 1);
  identity->Release();
  sample->Release();
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(g_live, 0);
  EXPECT_EQ(Sample::Module().LockCount(), 0);
}

TEST(ObjectTest, ClassFactoryHoldsTheModuleAndAnswersOnlyItsClass) {
  constexpr CLSID mine{1, 2, 3, {4}};
  ComPtr<IClassFactory> f;
  EXPECT_EQ(ClassFactory<Sample>::Get(CLSID{9, 9, 9, {9}}, mine, IID_IClassFactory, f.PutVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  // Lock count from here: the factory holds 1, LockServer makes it 2, and resetting f leaves 1.
  // The second factory makes it 2 again, LockServer(FALSE) cancels the explicit lock, the new
  // object adds one, and releasing both ends at 0.
  ASSERT_EQ(ClassFactory<Sample>::Get(mine, mine, IID_IClassFactory, f.PutVoid()), S_OK);
  EXPECT_EQ(Sample::Module().LockCount(), 1);
  f->LockServer(TRUE);
  f.Reset();
  EXPECT_EQ(Sample::Module().LockCount(), 1);
  ComPtr<IClassFactory> g;
  ASSERT_EQ(ClassFactory<Sample>::Get(mine, mine, IID_IClassFactory, g.PutVoid()), S_OK);
  g->LockServer(FALSE);
  ComPtr<ISample> s;
  EXPECT_EQ(g->CreateInstance(nullptr, IID_ISample, s.PutVoid()), S_OK);
  g.Reset();
  s.Reset();
  EXPECT_EQ(Sample::Module().LockCount(), 0);
}

TEST(PersistTest, FieldsRoundTripThroughStreamAndStorage) {
  auto s = NewSample();
  Impl(s)->a_ = 0xDEADBEEF;
  Impl(s)->b_ = 5;
  ComPtr<IStorage> storage;
  ASSERT_EQ(CreateMemoryStorage(storage.Put()), S_OK);
  ComPtr<IStream> out;
  ASSERT_EQ(OpenContentsStream(storage.get(), true, out.Put()), S_OK);
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(s.As(&persist), S_OK);
  ASSERT_EQ(persist->Save(out.get(), TRUE), S_OK);

  // A second object, whose fields start at 0, proves that the values come from the stream.
  auto t = NewSample();
  ComPtr<IStream> in;
  ASSERT_EQ(OpenContentsStream(storage.get(), false, in.Put()), S_OK);  // own position over the same bytes
  ComPtr<IPersistStreamInit> loader;
  ASSERT_EQ(t.As(&loader), S_OK);
  ASSERT_EQ(loader->Load(in.get()), S_OK);
  EXPECT_EQ(Impl(t)->a_, 0xDEADBEEFu);
  EXPECT_EQ(Impl(t)->b_, 5u);

  // The bytes are a little-endian version followed by the two fields. The empty stream fails on
  // the version, the second holds 8 of the 12 bytes, and the third is complete but says 8 instead
  // of 7.
  struct Case {
    std::vector<BYTE> bytes;
    HRESULT hr;
  } cases[] = {
      {{}, STG_E_READFAULT},
      {{7, 0, 0, 0, 1, 0, 0, 0}, STG_E_READFAULT},  // short block
      {{8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, E_FAIL},  // another version
  };
  for (const auto& c : cases) {
    ComPtr<IStream> bad;
    ASSERT_EQ(CreateMemoryStream(bad.Put()), S_OK);
    bad->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), nullptr);
    // Writing leaves the position at the end; without going back, Load would find no bytes and
    // even the version case would report a read fault.
    bad->Seek(0, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(loader->Load(bad.get()), c.hr);
    // The second and third streams carry 1 for this field, so Load may store values only after the
    // whole block has been read and accepted.
    EXPECT_EQ(Impl(t)->a_, 0xDEADBEEFu);  // unchanged
  }
  ComPtr<IStream> missing;
  ComPtr<IStorage> empty;
  ASSERT_EQ(CreateMemoryStorage(empty.Put()), S_OK);
  // Opening without the create flag must report the missing stream and not make an empty one.
  EXPECT_EQ(OpenContentsStream(empty.get(), false, missing.Put()), STG_E_FILENOTFOUND);
}

}  // namespace
}  // namespace plat
