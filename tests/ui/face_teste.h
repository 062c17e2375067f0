// A face for the window's behaviour with no toolkit behind it: it answers
// the dialogs and questions from scripted queues, shows Dir1 and File1 from
// real folders, and keeps a transcript of every call, one line each, in
// order, so a test can check what was drawn and when.
//
// Lifetimes: a FaceTeste outlives the GUImain made on it (GUImain holds a
// reference for its whole life). Liga() binds the behaviour that receives
// the events the face raises (Dir1's change, the timer); before it (while
// GUImain's constructor shows the current folder) and after Desliga() they
// are dropped. Hooks run on the calling thread, inside the call that
// triggers them; whatever they capture must outlive the call.
// The face is used from one thread: the one that made it. A call from any
// other thread is counted in chamadasDeOutraThread (and still served).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/face.h"

namespace pacotim::ui {
class GUImain;
}

namespace pacotim::teste {

class FaceTeste : public ui::Face {
  public:
    FaceTeste();

    // The behaviour that receives the face's events; null unbinds it.
    void Liga(ui::GUImain* janela);
    void Desliga() { janela_ = nullptr; }

    // ---- Scripted answers (a queue each; none left: cancel, or the default)
    std::deque<std::optional<std::string>> abrir;   // file-open dialog; nullopt: cancelled
    std::deque<std::optional<std::string>> gravar;  // file-save dialog; nullopt: cancelled
    std::deque<std::string> pastas;                 // folder chooser; "": cancelled
    // One per question: the button chosen, or nullopt for a box closed
    // unanswered (its escape answer). None left: the question's default.
    std::deque<std::optional<ui::Resposta>> respostas;
    // One per context menu: the index of the item chosen, or -1 for none.
    // None left: the menu closes with none.
    std::deque<int> escolhasMenu;
    // The drives of the machine; by default the root of the current folder
    // alone ("/", or its drive's "C:\" on Windows).
    std::vector<ui::Unidade> unidades;

    // ---- Hooks
    // Inside a question, before it is answered.
    std::function<void(const ui::Pergunta&)> aoPerguntar;
    // Inside the folder chooser, before it answers.
    std::function<void()> aoEscolherPasta;
    // Inside the event pump, with the number of this pump (from 1), before
    // the timer's event of that pump.
    std::function<void(int)> aoCorrerEventos;
    // Whether each pump raises one timer event while the timer runs (as if
    // a step had passed between pumps).
    bool temporizadorNaBomba = true;

    // ---- What was asked
    std::vector<ui::DefinicoesAbrir> pedidosAbrir;
    std::vector<ui::DefinicoesAbrir> pedidosGravar;
    std::vector<std::string> titulosPasta;
    std::vector<std::string> pastasIniciais;
    std::vector<ui::Pergunta> perguntas;
    std::vector<std::string> mensagens;  // texts; titles are in the transcript
    std::vector<std::vector<ui::ItemMenu>> menus;
    std::vector<std::optional<ui::PontoMenu>> pontosMenu;
    int bombas = 0;                      // CorreEventos calls
    std::atomic<int> chamadasDeOutraThread{0};

    // ---- What is shown
    std::string painel[3];  // [1] and [2]
    std::string legenda;
    int temporizador = 0;  // ms; 0: stopped
    bool mostrada = false;
    ui::EstadoProcura procura;  // the find field as last shown
    std::optional<ui::Desfecho> fechada;
    bool Activo(ui::Controlo botao) const;  // buttons start enabled

    // ---- Transcript
    const std::vector<std::string>& Transcricao() const { return transcricao_; }
    // Only the lines that start with one of the prefixes ("DefinePainel", ...).
    std::vector<std::string> Transcricao(std::initializer_list<std::string_view> prefixos) const;
    void LimpaTranscricao() { transcricao_.clear(); }

    // ---- The user, in the lists
    std::vector<std::string> Itens(ui::Controlo lista) const;
    void Selecciona(ui::Controlo lista, const std::vector<int>& linhas);
    void SeleccionaTudo(ui::Controlo lista);
    // The Dir1 folder as the user opens it: shows it and raises the change.
    bool AbrePasta(const std::string& pasta) { return DefineCaminho(ui::Controlo::Dir1, pasta); }
    // One timer event, if the timer runs: true when one was raised.
    bool Tique();

    // ---- ui::Face
    void DefineItens(ui::Controlo lista, const std::vector<std::string>& itens, int actual,
                     bool manterDeslocamento) override;
    std::vector<int> Seleccionados(ui::Controlo lista) override;
    std::string Item(ui::Controlo lista, int linha) override;
    void SeleccionaTodas(ui::Controlo lista) override;
    std::vector<ui::Unidade> Unidades() override;
    std::string Caminho(ui::Controlo lista) override;
    bool DefineCaminho(ui::Controlo lista, const std::string& pasta) override;
    void RefrescaListas() override;
    void DefineActivo(ui::Controlo botao, bool activo) override;
    void DefineLegenda(const std::string& texto) override;
    void DefinePainel(int n, const std::string& texto) override;
    void DefineTemporizador(int ms) override;
    std::optional<std::string> AbreFicheiro(const ui::DefinicoesAbrir& d) override;
    std::optional<std::string> GravaFicheiro(const ui::DefinicoesAbrir& d) override;
    std::string EscolhePasta(const std::string& titulo, const std::string& pastaInicial) override;
    void Mensagem(const std::string& titulo, const std::string& texto) override;
    ui::Resposta Pergunta(const ui::Pergunta& p) override;
    int MostraMenu(ui::Controlo lista, const std::vector<ui::ItemMenu>& itens,
                   const std::optional<ui::PontoMenu>& onde) override;
    void DefineProcura(const ui::EstadoProcura& p) override;
    void CorreEventos() override;
    void Mostra() override;
    void Fecha(const ui::Desfecho& d) override;

    int actualDrive1 = -1;  // the drive list's current item

  private:
    struct Lista {
        std::vector<std::string> itens;
        std::vector<bool> seleccao;
    };
    void Regista(std::string linha);
    Lista& ListaDe(ui::Controlo c);
    const Lista& ListaDe(ui::Controlo c) const;
    // File1's items: the files (not folders) of pasta, hidden ones too, sorted.
    static std::optional<std::vector<std::string>> Ficheiros(const std::string& pasta);

    ui::GUImain* janela_ = nullptr;
    std::thread::id thread_;
    std::vector<std::string> transcricao_;
    std::map<ui::Controlo, Lista> listas_;
    std::map<ui::Controlo, bool> activos_;
    std::string dir1_, file1_;
};

// Names used in the transcript.
const char* Nome(ui::Controlo c);
const char* Nome(ui::Resposta r);
// A text quoted for the transcript: "\n" and "\"" escaped.
std::string Citado(std::string_view s);
// A caption without its access-key markers ("&Sim" -> "Sim", "&&" -> "&").
std::string SemAtalho(std::string_view s);

}  // namespace pacotim::teste
