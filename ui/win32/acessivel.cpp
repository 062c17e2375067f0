/*
 * Gives the window's controls their accessible names and descriptions in one of two ways. Anota
 * first tries the system's annotation service, which attaches the texts to each HWND. If the
 * service can't be created or refuses a text, the annotations are withdrawn and Objecto and
 * ObjectoFlutuante answer WM_GETOBJECT with an Envolto around the system's own object. The flag
 * anotados_ keeps the two ways apart, so a control isn't served by both. initguid.h has to stay
 * ahead of oleacc.h, because it turns that header's GUID declarations into definitions.
 */
#include "ui/win32/acessivel.h"

#include <initguid.h>
#include <oleacc.h>

#include <utility>

#include "ui/acessivel.h"
#include "ui/win32/apoio.h"

namespace pacotim::ui::win32 {

namespace {

// The role of each control, for the wrapped objects: Wine's stand for
// every control as a plain client area.
long Papel(Controlo c) {
    switch (c) {
        case Controlo::Drive1:
            return ROLE_SYSTEM_COMBOBOX;
        case Controlo::Dir1:
        case Controlo::File1:
        case Controlo::List1:
            return ROLE_SYSTEM_LIST;
        case Controlo::Frame1:
            return ROLE_SYSTEM_GROUPING;
        case Controlo::Image1:
            return ROLE_SYSTEM_GRAPHIC;
        case Controlo::StatusBar1:
            return ROLE_SYSTEM_STATUSBAR;
        // Controls without a case above are reported as push buttons, so a new control of another
        // kind needs its own case.
        default:
            return ROLE_SYSTEM_PUSHBUTTON;
    }
}

// The client area's object, as the annotation calls take it.
const DWORD kCliente = static_cast<DWORD>(OBJID_CLIENT);

// True when the question is about the control itself and not one of its children. For a list,
// child id 0 is the list and gets the texts held here, while id 3 is its third item and goes to
// the system's object.
bool Proprio(const VARIANT& v) {
    return v.vt == VT_I4 && v.lVal == CHILDID_SELF;
}

// The system's object for a control, with its own name, description and
// role; everything else is the system's.
class Envolto final : public IAccessible {
  public:
    // Takes over the caller's reference to base without an AddRef; the last Release gives it back.
    // The new object already counts one reference, which its creator must release.
    Envolto(IAccessible* base, std::wstring nome, std::wstring descricao, long papel)
        : base_(base), nome_(std::move(nome)), descricao_(std::move(descricao)), papel_(papel) {}
    Envolto(const Envolto&) = delete;
    Envolto& operator=(const Envolto&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
            *p = static_cast<IAccessible*>(this);
            // The pointer handed out carries its own reference, as COM requires; the caller
            // releases it.
            AddRef();
            return S_OK;
        }
        // Walking the children goes through the system's object; marshalling
        // and the rest stay this object's own.
        if (iid == IID_IEnumVARIANT || iid == IID_IOleWindow) return base_->QueryInterface(iid, p);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(::InterlockedIncrement(&referencias_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because after delete this the member can no longer be
        // read.
        const LONG r = ::InterlockedDecrement(&referencias_);
        if (r == 0) {
            base_->Release();
            delete this;
        }
        return static_cast<ULONG>(r);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        return base_->GetTypeInfoCount(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override {
        return base_->GetTypeInfo(i, l, t);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* nomes, UINT n, LCID l,
                                            DISPID* ids) override {
        return base_->GetIDsOfNames(iid, nomes, n, l, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID l, WORD f, DISPPARAMS* p,
                                     VARIANT* r, EXCEPINFO* e, UINT* a) override {
        return base_->Invoke(id, iid, l, f, p, r, e, a);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** p) override {
        return base_->get_accParent(p);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override {
        return base_->get_accChildCount(n);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT v, IDispatch** p) override {
        return base_->get_accChild(v, p);
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT v, BSTR* s) override {
        // With no name of its own the control keeps the one the system gives it, such as its
        // window text. This matches Anota, which sets no name when the table's is empty.
        if (!Proprio(v) || nome_.empty()) return base_->get_accName(v, s);
        return Texto(nome_, s);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT v, BSTR* s) override {
        return base_->get_accValue(v, s);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT v, BSTR* s) override {
        // An empty description is still answered from here, unlike an empty name, just as Anota
        // sets the description whatever it holds.
        if (!Proprio(v)) return base_->get_accDescription(v, s);
        return Texto(descricao_, s);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT v, VARIANT* r) override {
        if (!Proprio(v)) return base_->get_accRole(v, r);
        if (!r) return E_INVALIDARG;
        r->vt = VT_I4;
        r->lVal = papel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT v, VARIANT* e) override {
        return base_->get_accState(v, e);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT v, BSTR* s) override {
        return base_->get_accHelp(v, s);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* f, VARIANT v, LONG* t) override {
        return base_->get_accHelpTopic(f, v, t);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT v, BSTR* s) override {
        return base_->get_accKeyboardShortcut(v, s);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* v) override { return base_->get_accFocus(v); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* v) override {
        return base_->get_accSelection(v);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT v, BSTR* s) override {
        return base_->get_accDefaultAction(v, s);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG f, VARIANT v) override {
        return base_->accSelect(f, v);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* w, LONG* h, VARIANT v) override {
        return base_->accLocation(x, y, w, h, v);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG d, VARIANT v, VARIANT* r) override {
        return base_->accNavigate(d, v, r);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* r) override {
        return base_->accHitTest(x, y, r);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT v) override {
        return base_->accDoDefaultAction(v);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT v, BSTR s) override {
        return base_->put_accName(v, s);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT v, BSTR s) override {
        return base_->put_accValue(v, s);
    }

  private:
    // Private, so that only Release can destroy the object; one on the stack or deleted from
    // outside won't compile.
    ~Envolto() = default;
    static HRESULT Texto(const std::wstring& t, BSTR* s);

    IAccessible* base_;
    std::wstring nome_, descricao_;
    long papel_;
    LONG referencias_ = 1;
};

// oleacc.dll and oleaut32.dll, looked up when first needed: only the
// wrapped objects use them, and the program starts without them.
struct Oleacc {
    using Cria = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);
    using Resultado = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
    using Texto = BSTR(WINAPI*)(const OLECHAR*, UINT);
    Cria cria = nullptr;
    Resultado resultado = nullptr;
    Texto texto = nullptr;
};

// Null when the library or the function can't be found. The module is not freed, since the
// returned pointer is valid only while the library stays loaded.
template <typename F>
F Funcao(const wchar_t* biblioteca, const char* nome) {
    HMODULE m = ::LoadLibraryW(biblioteca);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, nome))) : nullptr;
}

// The lookup runs once, on the first call, and its result is kept, failures included: a function
// missing then stays null until the program ends. The initialisers must follow the order of the
// fields in Oleacc.
const Oleacc& Biblioteca() {
    static const Oleacc o{Funcao<Oleacc::Cria>(L"oleacc.dll", "CreateStdAccessibleObject"),
                          Funcao<Oleacc::Resultado>(L"oleacc.dll", "LresultFromObject"),
                          Funcao<Oleacc::Texto>(L"oleaut32.dll", "SysAllocStringLen")};
    return o;
}

// The string is allocated by length, so an empty text still yields a non-null BSTR and S_OK; null
// means memory ran out. The caller owns the BSTR and frees it.
HRESULT Envolto::Texto(const std::wstring& t, BSTR* s) {
    if (!s) return E_INVALIDARG;
    *s = Biblioteca().texto(t.data(), static_cast<UINT>(t.size()));
    return *s ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

Acessiveis::~Acessiveis() {
    Limpa();
}

bool Acessiveis::Anota(const std::array<HWND, 12>& controlos) {
    controlos_ = controlos;
    // A service from an earlier call is reused. COM must already be initialised on this thread, or
    // the creation fails and the wrapped objects take over.
    if (!servicos_ &&
        FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IAccPropServices, reinterpret_cast<void**>(&servicos_))))
        servicos_ = nullptr;
    anotados_ = servicos_ != nullptr;
    for (const NomeAcessivel& n : NomesAcessiveis()) {
        if (!anotados_) break;
        HWND h = controlos_[static_cast<std::size_t>(n.controlo)];
        const std::wstring nome = Largo(n.nome), descricao = Largo(n.descricao);
        // The texts go on child id 0, the control itself. One refusal is enough to give up on
        // annotation for all controls.
        if ((!nome.empty() && FAILED(servicos_->SetHwndPropStr(h, kCliente, CHILDID_SELF,
                                                               PROPID_ACC_NAME, nome.c_str()))) ||
            FAILED(servicos_->SetHwndPropStr(h, kCliente, CHILDID_SELF, PROPID_ACC_DESCRIPTION,
                                             descricao.c_str())))
            anotados_ = false;
    }
    // Removes what was set before the failure: if the fifth control is refused, the first four
    // lose their texts again. It also releases the service, so a later call to Anota starts
    // afresh.
    if (!anotados_) Limpa();
    return anotados_;
}

// n is used as the child id within the status bar, so panels count from 1; 0 would name the bar
// itself. Limpa clears ids 1 and 2.
void Acessiveis::AnotaPainel(int n, const std::string& nome) {
    if (!anotados_) return;
    servicos_->SetHwndPropStr(controlos_[static_cast<std::size_t>(Controlo::StatusBar1)], kCliente,
                              static_cast<DWORD>(n), PROPID_ACC_NAME, Largo(nome).c_str());
}

void Acessiveis::AnotaFlutuante(HWND h, Flutuante f, const std::string& nome) {
    const auto i = static_cast<std::size_t>(f);
    const NomeFlutuante& n = NomeFlutuanteDe(f);
    // The handle and name are stored before the check, because ObjectoFlutuante reads the name
    // when there are no annotations, and Limpa needs the handle when there are. An empty nome
    // falls back to the table's.
    flutuantes_[i] = h;
    nomesFlutuantes_[i] = nome.empty() ? n.nome : nome;
    if (!anotados_ || !h) return;
    servicos_->SetHwndPropStr(h, kCliente, CHILDID_SELF, PROPID_ACC_NAME,
                              Largo(nomesFlutuantes_[i]).c_str());
    servicos_->SetHwndPropStr(h, kCliente, CHILDID_SELF, PROPID_ACC_DESCRIPTION,
                              Largo(n.descricao).c_str());
}

LRESULT Acessiveis::ObjectoFlutuante(Flutuante f, HWND h, WPARAM w, LPARAM l) {
    // Zero means that no object is offered here. The cast keeps the low 32 bits of l, so
    // OBJID_CLIENT, which is -4, matches whether it arrives sign-extended or as 0xFFFFFFFC in a
    // 64-bit LPARAM.
    if (anotados_ || static_cast<LONG>(l) != OBJID_CLIENT) return 0;
    const Oleacc& o = Biblioteca();
    if (!o.cria || !o.resultado) return 0;
    IAccessible* base = nullptr;
    if (FAILED(o.cria(h, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&base))) || !base)
        return 0;
    const NomeFlutuante& n = NomeFlutuanteDe(f);
    const std::string& nome = nomesFlutuantes_[static_cast<std::size_t>(f)];
    const long papel = f == Flutuante::Procura           ? ROLE_SYSTEM_TEXT
                       : f == Flutuante::ContagemProcura ? ROLE_SYSTEM_STATICTEXT
                                                         : ROLE_SYSTEM_MENUPOPUP;
    // The stored name is empty until AnotaFlutuante has run for f; the table's name stands in
    // until then.
    auto* envolto =
        new Envolto(base, Largo(nome.empty() ? n.nome : nome), Largo(n.descricao), papel);
    const LRESULT r = o.resultado(IID_IAccessible, w, static_cast<IAccessible*>(envolto));
    // LresultFromObject holds its own reference for the client, so this drops only the creator's.
    // If it failed, this is the last reference, and the wrapper goes together with base.
    envolto->Release();
    // A failure comes back as a negative HRESULT, which must not be returned as if it were an
    // object.
    return r > 0 ? r : 0;
}

// Can be called repeatedly: once servicos_ is null only the flag is reset. The properties have to
// be cleared before the service is released, since the calls go through it.
void Acessiveis::Limpa() {
    if (servicos_) {
        const MSAAPROPID propriedades[] = {PROPID_ACC_NAME, PROPID_ACC_DESCRIPTION};
        for (HWND h : controlos_)
            if (h) servicos_->ClearHwndProps(h, kCliente, CHILDID_SELF, propriedades, 2);
        for (HWND h : flutuantes_)
            if (h) servicos_->ClearHwndProps(h, kCliente, CHILDID_SELF, propriedades, 2);
        // The count of 1 takes just the first entry of propriedades, the name, which is all that
        // AnotaPainel sets on a panel.
        if (HWND barra = controlos_[static_cast<std::size_t>(Controlo::StatusBar1)])
            for (DWORD n = 1; n <= 2; ++n)
                servicos_->ClearHwndProps(barra, kCliente, n, propriedades, 1);
        servicos_->Release();
        servicos_ = nullptr;
    }
    anotados_ = false;
}

// Builds a new wrapper for each request, with the texts from the table and the role from Papel.
// The reference handling and the zero result work as in ObjectoFlutuante.
LRESULT Acessiveis::Objecto(Controlo c, HWND h, WPARAM w, LPARAM l) {
    if (anotados_ || static_cast<LONG>(l) != OBJID_CLIENT) return 0;
    const Oleacc& o = Biblioteca();
    if (!o.cria || !o.resultado || !o.texto) return 0;
    IAccessible* base = nullptr;
    if (FAILED(o.cria(h, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&base))) || !base)
        return 0;
    const NomeAcessivel& n = NomeAcessivelDe(c);
    auto* envolto = new Envolto(base, Largo(n.nome), Largo(n.descricao), Papel(c));
    const LRESULT r = o.resultado(IID_IAccessible, w, static_cast<IAccessible*>(envolto));
    envolto->Release();
    return r > 0 ? r : 0;
}

}  // namespace pacotim::ui::win32
