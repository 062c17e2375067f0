// The window's controls as a screen reader reads them, with the behaviour's
// names and descriptions (ui/acessivel.h). Dynamic Annotation where the
// system has it; where it has not (Wine), each control answers
// WM_GETOBJECT itself with the system's own object for it, wrapped to give
// the behaviour's name, description and role.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "ui/acessivel.h"
#include "ui/face.h"

struct IAccPropServices;

namespace pacotim::ui::win32 {

class Acessiveis {
  public:
    Acessiveis() = default;
    ~Acessiveis();
    Acessiveis(const Acessiveis&) = delete;
    Acessiveis& operator=(const Acessiveis&) = delete;

    // Names every control (indexed by Controlo). False when the system has
    // no annotations: the controls must then pass WM_GETOBJECT to Objecto.
    bool Anota(const std::array<HWND, 12>& controlos);
    // Status panel n's name, where annotations name the status bar's parts.
    void AnotaPainel(int n, const std::string& nome);
    // Names a part that floats over the entry list (the find field, its
    // count), with the table's name or nome; where annotations fail, it must
    // pass WM_GETOBJECT to ObjectoFlutuante.
    void AnotaFlutuante(HWND h, Flutuante f, const std::string& nome = {});
    LRESULT ObjectoFlutuante(Flutuante f, HWND h, WPARAM w, LPARAM l);
    // Takes the annotations back; before the controls are destroyed.
    void Limpa();
    // The answer to WM_GETOBJECT (w, l) sent to control c, or 0 when the
    // control answers as it would.
    LRESULT Objecto(Controlo c, HWND h, WPARAM w, LPARAM l);

  private:
    IAccPropServices* servicos_ = nullptr;
    std::array<HWND, 12> controlos_{};
    std::array<HWND, 3> flutuantes_{};
    std::array<std::string, 3> nomesFlutuantes_;
    bool anotados_ = false;
};

}  // namespace pacotim::ui::win32
