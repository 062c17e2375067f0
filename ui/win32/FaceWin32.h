// The main window on the Win32 API: native controls placed from the layout
// table at the window's DPI, the common dialogs, task dialogs for the
// questions, and a PeekMessage pump. It forwards each event to GUImain and
// draws what it is told. Texts are UTF-8 here and UTF-16 at every Win32 call.
#pragma once

#include <windows.h>
// HDROP, after windows.h
#include <shellapi.h>

#include <array>
#include <string>
#include <vector>

#include "ui/face.h"
#include "ui/win32/acessivel.h"
#include "ui/win32/apoio.h"

namespace pacotim::ui {
class GUImain;
}

namespace pacotim::ui::win32 {

class FaceWin32 final : public Face {
  public:
    // Creates the window and its controls, hidden.
    explicit FaceWin32(HINSTANCE instancia);
    ~FaceWin32() override;
    FaceWin32(const FaceWin32&) = delete;
    FaceWin32& operator=(const FaceWin32&) = delete;

    // The behaviour that gets the events; it lives as long as the window.
    void Liga(GUImain& gui);
    // The message loop, until the window is unloaded; the exit status.
    int Corre();
    HWND Janela() const { return janela_; }

    void DefineItens(Controlo lista, const std::vector<std::string>& itens, int actual,
                     bool manterDeslocamento) override;
    std::vector<int> Seleccionados(Controlo lista) override;
    std::string Item(Controlo lista, int linha) override;
    void SeleccionaTodas(Controlo lista) override;
    std::vector<Unidade> Unidades() override;
    std::string Caminho(Controlo lista) override;
    bool DefineCaminho(Controlo lista, const std::string& pasta) override;
    void RefrescaListas() override;
    void DefineActivo(Controlo botao, bool activo) override;
    void DefineLegenda(const std::string& texto) override;
    void DefinePainel(int n, const std::string& texto) override;
    void DefineTemporizador(int ms) override;
    std::optional<std::string> AbreFicheiro(const DefinicoesAbrir& d) override;
    std::optional<std::string> GravaFicheiro(const DefinicoesAbrir& d) override;
    std::string EscolhePasta(const std::string& titulo, const std::string& pastaInicial) override;
    void Mensagem(const std::string& titulo, const std::string& texto) override;
    Resposta Pergunta(const ui::Pergunta& p) override;
    int MostraMenu(Controlo lista, const std::vector<ItemMenu>& itens,
                   const std::optional<PontoMenu>& onde) override;
    void DefineProcura(const EstadoProcura& p) override;
    void CorreEventos() override;
    void Mostra() override;
    void Fecha(const Desfecho& d) override;

  private:
    static LRESULT CALLBACK Procedimento(HWND h, UINT m, WPARAM w, LPARAM l);
    static LRESULT CALLBACK ProcedimentoLista(HWND h, UINT m, WPARAM w, LPARAM l);
    static LRESULT CALLBACK ProcedimentoMoldura(HWND h, UINT m, WPARAM w, LPARAM l);
    // The other controls, where they must answer WM_GETOBJECT themselves.
    static LRESULT CALLBACK ProcedimentoControlo(HWND h, UINT m, WPARAM w, LPARAM l);
    // The find field and its count, where they answer WM_GETOBJECT themselves.
    static LRESULT CALLBACK ProcedimentoProcura(HWND h, UINT m, WPARAM w, LPARAM l);
    // The find field floats over List1's bottom edge, in Frame1.
    void ColocaProcura();
    // A context menu asked for on List1: from the keyboard when l is -1.
    void MenuLista(LPARAM l);
    static FaceWin32* DeControlo(HWND h);
    LRESULT Trata(UINT m, WPARAM w, LPARAM l);
    // Keys the window handles itself, before the controls see them: Tab,
    // Enter, Escape and Delete. True when the message was taken.
    bool Tecla(const MSG& m);
    void Despacha(MSG& m);

    HWND HwndDe(Controlo c) const { return controlos_[static_cast<std::size_t>(c)]; }
    // Places every control and sets the fonts for dpi_.
    void Dispoe();
    void Comando(int id, int notificacao);
    void Desenha(const DRAWITEMSTRUCT& d);
    // Files dropped on the window: to the behaviour, unless a dialog is open.
    void Largados(HDROP d);
    void EncheDir1();
    bool EncheFile1(bool manterSeleccao);
    void AbreDir1(int linha);
    void MostraPainel(int n);
    void Vigia(const std::string& pasta);
    void VigiaDisparou();
    HWND Dono() const;

    HINSTANCE instancia_;
    HWND janela_ = nullptr;
    std::array<HWND, 12> controlos_{};
    HWND dica_ = nullptr;
    HWND procura_ = nullptr;
    HWND contagem_ = nullptr;
    WNDPROC procProcura_ = nullptr;
    WNDPROC procContagem_ = nullptr;
    WNDPROC procLista_ = nullptr;
    WNDPROC procMoldura_ = nullptr;
    std::array<WNDPROC, 12> procs_{};
    Acessiveis acessiveis_;
    GUImain* gui_ = nullptr;
    int dpi_ = 96;
    HFONT fonte_ = nullptr;
    HFONT fonteBarra_ = nullptr;
    HICON icone_ = nullptr;
    HICON iconePequeno_ = nullptr;
    HICON iconeImagem_ = nullptr;

    std::string pastaDir1_, pastaFile1_;
    std::vector<Pasta> pastas_;
    std::vector<std::string> ficheiros_;
    std::vector<Unidade> unidades_;
    std::array<std::string, 2> paineis_;
    // Dir1 changed before the behaviour was linked: it hears of it then.
    int temporizador_ = 0;
    HWND focoDesactivado_ = nullptr;
    HWND focoGuardado_ = nullptr;
    std::vector<std::string> itensList1_;
    bool refrescaArmado_ = false;
    int linhaDica_ = -1;
    std::wstring textoDica_;
    HANDLE vigia_ = INVALID_HANDLE_VALUE;
    std::string pastaVigiada_;
    bool mostrada_ = false;
    bool fechada_ = false;
    int estado_ = 0;
};

}  // namespace pacotim::ui::win32
