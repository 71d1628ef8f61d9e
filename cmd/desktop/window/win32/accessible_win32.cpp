#include "window/win32/accessible_win32.h"

#include <oleacc.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/win32/wide.h"
#include "window/messages.h"
#include "window/win32/hwnd_surface.h"

namespace orvane {

namespace {

// COM on the window thread: begun at the first WM_GETOBJECT, which a screen reader sends as soon
// as the window shows, so a window nobody reads never loads ole32 and oleacc.
thread_local bool comBegun = false;

BSTR toBSTR(const std::string& s) { return ::SysAllocString(platform::toWide(s).c_str()); }

void setI4(VARIANT* v, LONG value) {
  v->vt = VT_I4;
  v->lVal = value;
}

// One element of the tree with children of its own: the window's client (control 0), whose
// children are the controls, each an object of this class, or a control, whose children (the
// list's items) are simple elements named by child id 1 to n.
class accessibleObject final : public IAccessible {
 public:
  accessibleObject(std::shared_ptr<const accessibleSource> source, HWND origin, int control)
      : source_(std::move(source)), origin_(origin), control_(control) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) ||
        riid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: readers call IAccessible's methods directly; no type information.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    if (control_ == 0) return S_FALSE;
    *parent = new accessibleObject(source_, origin_, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    *count = static_cast<LONG>(self->children.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    const accessibleNode* c = element(*self, child);
    if (c == nullptr) return E_INVALIDARG;
    // The window's children are the controls, objects of their own; a list's items are not.
    if (control_ != 0 || c == &*self) return S_FALSE;
    *out = new accessibleObject(source_, origin_, c->controlId);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
    return text(child, out, [](const accessibleNode& n) { return n.name; });
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
    return text(child, out, [](const accessibleNode& n) { return n.value; });
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
    return number(child, out, [](const accessibleNode& n) { return n.role; });
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
    return number(child, out, [](const accessibleNode& n) { return n.state; });
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
    if (file != nullptr) *file = nullptr;
    if (topic != nullptr) *topic = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override {
    if (out != nullptr) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
    if (out == nullptr) return E_POINTER;
    out->vt = VT_EMPTY;
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    for (size_t i = 0; i < self->children.size(); ++i) {
      const accessibleNode& c = self->children[i];
      if (!(c.state & accessible_state::kFocused)) continue;
      if (control_ == 0) {
        out->vt = VT_DISPATCH;
        out->pdispVal = new accessibleObject(source_, origin_, c.controlId);
      } else {
        setI4(out, static_cast<LONG>(i) + 1);
      }
      return S_OK;
    }
    if (self->state & accessible_state::kFocused) {
      setI4(out, CHILDID_SELF);
      return S_OK;
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
    if (out == nullptr) return E_POINTER;
    out->vt = VT_EMPTY;
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    for (size_t i = 0; i < self->children.size(); ++i) {
      if (self->children[i].state & accessible_state::kSelected) {
        setI4(out, static_cast<LONG>(i) + 1);
        return S_OK;
      }
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
    return text(child, out, [](const accessibleNode& n) { return n.defaultAction; });
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    const accessibleNode* c = element(*self, child);
    if (c == nullptr) return E_INVALIDARG;
    if (c->role != accessible_role::kListItem) return S_FALSE;
    HWND list = ::GetDlgItem(origin_, control_);
    if (flags & SELFLAG_TAKEFOCUS) ::SetFocus(list);
    if (flags & SELFLAG_TAKESELECTION) {
      ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(child.lVal - 1), 0);
      // As a click on the item: the window follows the new selection.
      ::SendMessageW(origin_, WM_COMMAND, MAKEWPARAM(control_, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
      return E_POINTER;
    }
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    const accessibleNode* c = element(*self, child);
    if (c == nullptr) return E_INVALIDARG;
    POINT at{c->bounds.x, c->bounds.y};
    ::ClientToScreen(origin_, &at);
    *left = at.x;
    *top = at.y;
    *width = c->bounds.width;
    *height = c->bounds.height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG, VARIANT, VARIANT* out) override {
    if (out != nullptr) out->vt = VT_EMPTY;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* out) override {
    if (out == nullptr) return E_POINTER;
    out->vt = VT_EMPTY;
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    POINT p{x, y};
    ::ScreenToClient(origin_, &p);
    auto inside = [&p](const controlBounds& b) {
      return p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;
    };
    for (size_t i = 0; i < self->children.size(); ++i) {
      const accessibleNode& c = self->children[i];
      if ((c.state & accessible_state::kOffscreen) || !inside(c.bounds)) continue;
      if (control_ == 0) {
        out->vt = VT_DISPATCH;
        out->pdispVal = new accessibleObject(source_, origin_, c.controlId);
      } else {
        setI4(out, static_cast<LONG>(i) + 1);
      }
      return S_OK;
    }
    if (!inside(self->bounds)) return S_FALSE;
    setI4(out, CHILDID_SELF);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    const accessibleNode* c = element(*self, child);
    if (c == nullptr) return E_INVALIDARG;
    if (c->defaultAction.empty()) return DISP_E_MEMBERNOTFOUND;
    // Posted: a question the click asks must not run inside the reader's call.
    ::PostMessageW(::GetDlgItem(origin_, c->controlId), BM_CLICK, 0, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  ~accessibleObject() = default;

  std::optional<accessibleNode> node() const {
    std::optional<accessibleNode> root = (*source_)();
    if (!root || control_ == 0) return root;
    const accessibleNode* c = accessibleControl(*root, control_);
    if (c == nullptr) return std::nullopt;
    return *c;
  }
  // The element a child id names: the object itself (CHILDID_SELF) or its child 1 to n.
  static const accessibleNode* element(const accessibleNode& self, const VARIANT& child) {
    if (child.vt == VT_EMPTY) return &self;
    if (child.vt != VT_I4) return nullptr;
    if (child.lVal == CHILDID_SELF) return &self;
    if (child.lVal < 1 || static_cast<size_t>(child.lVal) > self.children.size()) return nullptr;
    return &self.children[static_cast<size_t>(child.lVal) - 1];
  }
  template <typename Field>
  HRESULT text(const VARIANT& child, BSTR* out, Field field) const {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    const accessibleNode* c = element(*self, child);
    if (c == nullptr) return E_INVALIDARG;
    const std::string s = field(*c);
    if (s.empty()) return S_FALSE;
    *out = toBSTR(s);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  template <typename Field>
  HRESULT number(const VARIANT& child, VARIANT* out, Field field) const {
    if (out == nullptr) return E_POINTER;
    out->vt = VT_EMPTY;
    std::optional<accessibleNode> self = node();
    if (!self) return E_FAIL;
    const accessibleNode* c = element(*self, child);
    if (c == nullptr) return E_INVALIDARG;
    setI4(out, static_cast<LONG>(field(*c)));
    return S_OK;
  }

  ULONG refs_ = 1;
  std::shared_ptr<const accessibleSource> source_;
  HWND origin_;
  int control_;
};

// What a subclassed window keeps: its own procedure and what it answers for.
struct answering {
  WNDPROC own = nullptr;
  accessibleSource source;
  HWND origin = nullptr;
  int control = 0;
};

constexpr wchar_t kAnsweringProperty[] = L"PortwarrenOrvaneAccessible";

LRESULT CALLBACK answeringProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* a = static_cast<answering*>(::GetPropW(window, kAnsweringProperty));
  if (a == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_GETOBJECT) {
    if (std::optional<LRESULT> r =
            answerGetObject(a->source, a->origin, a->control, wParam, lParam))
      return *r;
  }
  const WNDPROC own = a->own;
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
    ::RemovePropW(window, kAnsweringProperty);
    delete a;
  }
  return ::CallWindowProcW(own, window, message, wParam, lParam);
}

}  // namespace

std::optional<LRESULT> answerGetObject(const accessibleSource& source, HWND origin, int control,
                                       WPARAM wParam, LPARAM lParam) {
  // The object id is a 32-bit value that arrives sign-extended or not.
  if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_CLIENT) return std::nullopt;
  if (!comBegun) {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comBegun = SUCCEEDED(hr);
  }
  auto shared = std::make_shared<const accessibleSource>(source);
  std::optional<accessibleNode> root = source();
  if (!root || (control != 0 && accessibleControl(*root, control) == nullptr)) return std::nullopt;
  auto* object = new accessibleObject(std::move(shared), origin, control);
  const LRESULT r = ::LresultFromObject(__uuidof(IAccessible), wParam, object);
  object->Release();  // LresultFromObject holds its own reference
  if (FAILED(static_cast<HRESULT>(r))) return std::nullopt;
  return r;
}

void answerForWindow(HWND window, accessibleSource source, HWND origin, int control) {
  if (window == nullptr || ::GetPropW(window, kAnsweringProperty) != nullptr) return;
  auto* a = new answering{nullptr, std::move(source), origin, control};
  ::SetPropW(window, kAnsweringProperty, a);
  a->own = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(answeringProc)));
}

std::optional<accessibleNode> dialogTree(HWND box) {
  if (!::IsWindow(box)) return std::nullopt;
  accessibleNode root;
  root.role = accessible_role::kDialog;
  root.name = windowText(box);
  RECT client{};
  ::GetClientRect(box, &client);
  root.bounds = controlBounds{0, 0, client.right, client.bottom};
  struct walk {
    HWND box;
    accessibleNode* root;
  } w{box, &root};
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM p) -> BOOL {
        auto* w = reinterpret_cast<walk*>(p);
        if (::GetParent(child) != w->box || !::IsWindowVisible(child)) return TRUE;
        wchar_t cls[16] = {};
        ::GetClassNameW(child, cls, 16);
        const std::wstring_view kind(cls);
        accessibleNode n;
        n.controlId = ::GetDlgCtrlID(child);
        n.name = windowText(child);
        if (kind == L"Button") {
          n.role = accessible_role::kPushButton;
          n.state = accessible_state::kFocusable;
          n.defaultAction = std::string(window_text::kAccessiblePress);
          // A caption's "&" marks its access key and is not read.
          std::string plain;
          for (size_t i = 0; i < n.name.size(); ++i) {
            if (n.name[i] == '&' && i + 1 < n.name.size()) ++i;
            plain += n.name[i];
          }
          n.name = plain;
        } else if (kind == L"Static") {
          if (n.name.empty()) return TRUE;  // the icon
          n.role = accessible_role::kStaticText;
        } else {
          return TRUE;
        }
        if (::GetFocus() == child) n.state |= accessible_state::kFocused;
        RECT r{};
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, w->box, reinterpret_cast<POINT*>(&r), 2);
        n.bounds = controlBounds{r.left, r.top, r.right - r.left, r.bottom - r.top};
        w->root->children.push_back(std::move(n));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&w));
  return root;
}

DWORD winEventOf(accessibleEvent::kind what) {
  switch (what) {
    case accessibleEvent::kind::focus:
      return EVENT_OBJECT_FOCUS;
    case accessibleEvent::kind::selection:
      return EVENT_OBJECT_SELECTION;
    case accessibleEvent::kind::nameChange:
      return EVENT_OBJECT_NAMECHANGE;
    case accessibleEvent::kind::stateChange:
      return EVENT_OBJECT_STATECHANGE;
    case accessibleEvent::kind::reorder:
      return EVENT_OBJECT_REORDER;
  }
  return EVENT_OBJECT_NAMECHANGE;
}

void endAccessibility() {
  if (!comBegun) return;
  comBegun = false;
  ::CoUninitialize();
}

}  // namespace orvane
