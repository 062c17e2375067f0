/*
 * Drives the window's behaviour in tests by turning its calls into text lines and plain state. A
 * typical call first records its line through Regista, then stores what it was given, and then,
 * where an answer is due, runs a hook and takes the front of a queue. Lists live in one map of
 * items with parallel selection flags; Dir1 and File1 instead keep a folder path, and File1's
 * items are read from disk. Events travel the other way, through janela_ to the bound GUImain,
 * whose handlers may call back into the face before the outer call returns. Their lines start with
 * "> ", so nested calls can be read in order.
 */
#include "face_teste.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/caminhos.h"
#include "ui/GUImain.h"

namespace pacotim::teste {

namespace fs = std::filesystem;
using ui::Controlo;

// These strings end up inside transcript lines that tests compare and filter by prefix, so a
// changed spelling here changes what those tests match.
const char* Nome(Controlo c) {
    switch (c) {
        case Controlo::Drive1: return "Drive1";
        case Controlo::Dir1: return "Dir1";
        case Controlo::File1: return "File1";
        case Controlo::ButAdicionar: return "ButAdicionar";
        case Controlo::Frame1: return "Frame1";
        case Controlo::List1: return "List1";
        case Controlo::ButExtrair: return "ButExtrair";
        case Controlo::butRemover: return "butRemover";
        case Controlo::Image1: return "Image1";
        case Controlo::butCancelar: return "butCancelar";
        case Controlo::butGravarSair: return "butGravarSair";
        case Controlo::StatusBar1: return "StatusBar1";
    }
    return "?";
}

const char* Nome(ui::Resposta r) {
    switch (r) {
        case ui::Resposta::OK: return "OK";
        case ui::Resposta::Sim: return "Sim";
        case ui::Resposta::Nao: return "Nao";
        case ui::Resposta::Substituir: return "Substituir";
        case ui::Resposta::NaoSubstituir: return "NaoSubstituir";
        case ui::Resposta::Cancelar: return "Cancelar";
        case ui::Resposta::GravarNoutroSitio: return "GravarNoutroSitio";
    }
    return "?";
}

// Escaping newlines keeps one call on one transcript line, and escaping quotes and backslashes
// keeps the end of the text unambiguous: a"b\c becomes "a\"b\\c". Other control characters pass
// through unchanged.
std::string Citado(std::string_view s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '\n')
            r += "\\n";
        else if (c == '"' || c == '\\')
            r += std::string("\\") + c;
        else
            r += c;
    }
    return r + "\"";
}

// A doubled marker yields one "&" and the extra ++i skips its second half; a lone or trailing "&"
// is dropped. "A&&B &C" gives "A&B C", and "&&&Sim" gives "&Sim".
std::string SemAtalho(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') r += '&', ++i;
            continue;
        }
        r += s[i];
    }
    return r;
}

FaceTeste::FaceTeste() : thread_(std::this_thread::get_id()) {
    const std::string raiz = plataforma::TextoFs(fs::current_path().root_path());
    unidades.push_back({raiz, raiz});
}

void FaceTeste::Liga(ui::GUImain* janela) {
    janela_ = janela;
}

void FaceTeste::Regista(std::string linha) {
    if (std::this_thread::get_id() != thread_) ++chamadasDeOutraThread;
    transcricao_.push_back(std::move(linha));
}

// A line is taken once even if several prefixes fit it, because of the break, and the transcript's
// order is kept. The match is purely textual, so "Mostra" also selects "MostraMenu" lines. substr
// clamps its length, so a line shorter than the prefix simply does not match.
std::vector<std::string> FaceTeste::Transcricao(
    std::initializer_list<std::string_view> prefixos) const {
    std::vector<std::string> r;
    for (const std::string& l : transcricao_)
        for (std::string_view p : prefixos)
            if (std::string_view(l).substr(0, p.size()) == p) {
                r.push_back(l);
                break;
            }
    return r;
}

// Creates an empty list on first use. References stay valid when other controls are added later,
// since std::map does not move its elements.
FaceTeste::Lista& FaceTeste::ListaDe(Controlo c) {
    return listas_[c];
}

const FaceTeste::Lista& FaceTeste::ListaDe(Controlo c) const {
    // A const lookup cannot insert, so a control that was never filled reads as this shared empty
    // list.
    static const Lista vazia;
    const auto i = listas_.find(c);
    return i == listas_.end() ? vazia : i->second;
}

bool FaceTeste::Activo(Controlo botao) const {
    const auto i = activos_.find(botao);
    return i == activos_.end() || i->second;
}

std::vector<std::string> FaceTeste::Itens(Controlo lista) const {
    return ListaDe(lista).itens;
}

// Replaces the whole selection: with three items, {0, 2} gives true, false, true. A row outside
// the list, negative ones included because the cast makes them huge, throws std::out_of_range from
// at(). Nothing is recorded, as this plays the user and not a call from the window.
void FaceTeste::Selecciona(Controlo lista, const std::vector<int>& linhas) {
    Lista& l = ListaDe(lista);
    l.seleccao.assign(l.itens.size(), false);
    for (int i : linhas) l.seleccao.at(static_cast<std::size_t>(i)) = true;
}

void FaceTeste::SeleccionaTudo(Controlo lista) {
    Lista& l = ListaDe(lista);
    l.seleccao.assign(l.itens.size(), true);
}

bool FaceTeste::Tique() {
    if (temporizador <= 0) return false;
    // Recorded before the handler runs, so whatever Timer1_Timer draws comes after this line.
    Regista("> Timer1_Timer");
    if (janela_) janela_->Timer1_Timer();
    return true;
}

// Items "a" and "b" with actual 0 and the scroll kept are recorded as: DefineItens List1 [a|b]
// actual=0 manter. New contents clear the selection even when the scroll position is kept.
void FaceTeste::DefineItens(Controlo lista, const std::vector<std::string>& itens, int actual,
                            bool manterDeslocamento) {
    std::string linha = std::string("DefineItens ") + Nome(lista) + " [";
    for (std::size_t i = 0; i < itens.size(); ++i) linha += (i ? "|" : "") + itens[i];
    linha += "] actual=" + std::to_string(actual) + (manterDeslocamento ? " manter" : "");
    Regista(std::move(linha));
    Lista& l = ListaDe(lista);
    l.itens = itens;
    l.seleccao.assign(itens.size(), false);
    // A negative index leaves the current drive as it was.
    if (lista == Controlo::Drive1 && actual >= 0) actualDrive1 = actual;
}

void FaceTeste::SeleccionaTodas(Controlo lista) {
    Regista(std::string("SeleccionaTodas ") + Nome(lista));
    SeleccionaTudo(lista);
}

int FaceTeste::MostraMenu(Controlo lista, const std::vector<ui::ItemMenu>& itens,
                          const std::optional<ui::PontoMenu>& onde) {
    // A leading "-" marks a disabled item and a trailing "*" a checked one: a checked "Nome"
    // followed by a disabled "Extrair" reads [Nome*|-Extrair].
    std::string linha = std::string("MostraMenu ") + Nome(lista) + " [";
    // Appended piece by piece: GCC's -O3 takes a prefix added to a
    // temporary string for an overlapping copy.
    for (std::size_t i = 0; i < itens.size(); ++i) {
        if (i) linha += '|';
        if (!itens[i].activo) linha += '-';
        linha += itens[i].texto;
        if (itens[i].marcado) linha += '*';
    }
    Regista(linha + "]");
    menus.push_back(itens);
    pontosMenu.push_back(onde);
    if (escolhasMenu.empty()) return -1;
    const int r = escolhasMenu.front();
    escolhasMenu.pop_front();
    return r;
}

void FaceTeste::DefineProcura(const ui::EstadoProcura& p) {
    Regista("DefineProcura " + std::string(p.aberta ? "aberta " : "fechada ") + Citado(p.texto) +
            " " + Citado(p.contagem) + (p.foco ? " foco" : ""));
    procura = p;
}

// Rows come back in ascending order, whatever order they were selected in.
std::vector<int> FaceTeste::Seleccionados(Controlo lista) {
    Regista(std::string("Seleccionados ") + Nome(lista));
    std::vector<int> r;
    const Lista& l = ListaDe(lista);
    for (std::size_t i = 0; i < l.seleccao.size(); ++i)
        if (l.seleccao[i]) r.push_back(static_cast<int>(i));
    return r;
}

std::string FaceTeste::Item(Controlo lista, int linha) {
    Regista(std::string("Item ") + Nome(lista) + " " + std::to_string(linha));
    return ListaDe(lista).itens.at(static_cast<std::size_t>(linha));
}

std::vector<ui::Unidade> FaceTeste::Unidades() {
    Regista("Unidades");
    return unidades;
}

std::string FaceTeste::Caminho(Controlo lista) {
    Regista(std::string("Caminho ") + Nome(lista));
    return lista == Controlo::Dir1 ? dir1_ : file1_;
}

// Returns nullopt when the folder cannot be read, which callers treat differently from an empty
// vector for an empty folder. The error_code overloads turn a missing folder into a result instead
// of an exception.
std::optional<std::vector<std::string>> FaceTeste::Ficheiros(const std::string& pasta) {
    std::error_code erro;
    const fs::path p = plataforma::CaminhoFs(pasta);
    if (!fs::is_directory(p, erro)) return std::nullopt;
    std::vector<std::string> r;
    fs::directory_iterator i(p, erro);
    if (erro) return std::nullopt;
    for (const fs::directory_entry& e : i) {
        std::error_code e2;
        // is_directory follows links, so a link to a folder is skipped, while a dangling link is
        // not a folder and stays in the list.
        if (e.is_directory(e2)) continue;
        r.push_back(plataforma::TextoFs(e.path().filename()));
    }
    // Directory iteration has no defined order; sorting makes the items comparable in tests. The
    // order is by byte, so ".oculto" comes before "visivel.txt".
    std::sort(r.begin(), r.end());
    return r;
}

bool FaceTeste::DefineCaminho(Controlo lista, const std::string& pasta) {
    Regista(std::string("DefineCaminho ") + Nome(lista) + " " + Citado(pasta));
    // Read before any state changes, so a folder that cannot be read leaves both lists where they
    // were.
    std::optional<std::vector<std::string>> ficheiros = Ficheiros(pasta);
    if (!ficheiros) return false;
    if (lista == Controlo::Dir1) {
        dir1_ = pasta;
        if (!janela_) return true;  // nobody to take the change
        Regista("> Dir1_Change");
        // dir1_ is already set here, so a handler that asks for Caminho sees the new folder. Calls
        // it makes, such as DefineCaminho for File1, finish before this one returns.
        janela_->Dir1_Change();
        return true;
    }
    file1_ = pasta;
    Lista& l = ListaDe(Controlo::File1);
    l.itens = std::move(*ficheiros);
    l.seleccao.assign(l.itens.size(), false);
    return true;
}

void FaceTeste::RefrescaListas() {
    Regista("RefrescaListas");
    // Dir1 moves up to the nearest folder left.
    std::error_code erro;
    fs::path p = plataforma::CaminhoFs(dir1_);
    if (!dir1_.empty() && !fs::is_directory(p, erro)) {
        // The comparison with parent_path stops the climb at the root, which is its own parent. If
        // /a/b/c and /a/b are both gone, p goes from /a/b/c to /a/b to /a.
        while (p.has_parent_path() && p != p.parent_path() && !fs::is_directory(p, erro))
            p = p.parent_path();
        dir1_ = plataforma::TextoFs(p);
        Regista("> Dir1_Change");
        if (janela_) janela_->Dir1_Change();
        return;
    }
    // File1 again, keeping the selection of the names still there.
    Lista& l = ListaDe(Controlo::File1);
    std::optional<std::vector<std::string>> agora = Ficheiros(file1_);
    if (!agora) return;
    // Flags are rebuilt by name because row numbers shift: with a, b, c and c selected, removing b
    // leaves a, c and the flag moves from row 2 to row 1.
    std::vector<bool> seleccao(agora->size(), false);
    for (std::size_t i = 0; i < l.itens.size(); ++i) {
        if (i >= l.seleccao.size() || !l.seleccao[i]) continue;
        const auto k = std::find(agora->begin(), agora->end(), l.itens[i]);
        if (k != agora->end()) seleccao[static_cast<std::size_t>(k - agora->begin())] = true;
    }
    l.itens = std::move(*agora);
    l.seleccao = std::move(seleccao);
}

void FaceTeste::DefineActivo(Controlo botao, bool activo) {
    Regista(std::string("DefineActivo ") + Nome(botao) + (activo ? " 1" : " 0"));
    activos_[botao] = activo;
}

void FaceTeste::DefineLegenda(const std::string& texto) {
    Regista("DefineLegenda " + Citado(texto));
    legenda = texto;
}

void FaceTeste::DefinePainel(int n, const std::string& texto) {
    Regista("DefinePainel " + std::to_string(n) + " " + Citado(texto));
    // Any other panel number is recorded but not stored, which keeps the index inside the array.
    if (n == 1 || n == 2) painel[n] = texto;
}

void FaceTeste::DefineTemporizador(int ms) {
    Regista("DefineTemporizador " + std::to_string(ms));
    temporizador = ms;
}

namespace {
// An empty queue and a queued nullopt give the same result, a cancelled dialog, but only the
// second uses up an entry.
template <class T>
std::optional<T> Proxima(std::deque<std::optional<T>>& fila) {
    if (fila.empty()) return std::nullopt;
    std::optional<T> r = std::move(fila.front());
    fila.pop_front();
    return r;
}
}  // namespace

std::optional<std::string> FaceTeste::AbreFicheiro(const ui::DefinicoesAbrir& d) {
    Regista("AbreFicheiro " + Citado(d.titulo) + " flags=" + std::to_string(d.flags));
    pedidosAbrir.push_back(d);
    return Proxima(abrir);
}

std::optional<std::string> FaceTeste::GravaFicheiro(const ui::DefinicoesAbrir& d) {
    Regista("GravaFicheiro " + Citado(d.titulo) + " " + Citado(d.ficheiroInicial));
    pedidosGravar.push_back(d);
    return Proxima(gravar);
}

std::string FaceTeste::EscolhePasta(const std::string& titulo, const std::string& pastaInicial) {
    Regista("EscolhePasta " + Citado(titulo) + " " + Citado(pastaInicial));
    titulosPasta.push_back(titulo);
    pastasIniciais.push_back(pastaInicial);
    // Runs before the queue is examined, so the hook can still push the answer for this very call.
    if (aoEscolherPasta) aoEscolherPasta();
    if (pastas.empty()) return {};
    std::string r = std::move(pastas.front());
    pastas.pop_front();
    return r;
}

void FaceTeste::Mensagem(const std::string& titulo, const std::string& texto) {
    Regista("Mensagem " + Citado(titulo) + " " + Citado(texto));
    mensagens.push_back(texto);
}

ui::Resposta FaceTeste::Pergunta(const ui::Pergunta& p) {
    std::string botoes;
    for (std::size_t i = 0; i < p.botoes.size(); ++i) {
        if (i) botoes += '|';
        botoes += SemAtalho(p.botoes[i].texto);
    }
    Regista("Pergunta " + Citado(p.titulo) + " [" + botoes + "] defeito=" + Nome(p.defeito) +
            " escape=" + Nome(p.escape));
    perguntas.push_back(p);
    // The question is already in perguntas, and the hook may still add to respostas. After it, an
    // empty queue gives the default, a queued nullopt gives the escape answer, and a queued button
    // gives that button.
    if (aoPerguntar) aoPerguntar(p);
    if (respostas.empty()) return p.defeito;
    const std::optional<ui::Resposta> r = respostas.front();
    respostas.pop_front();
    return r ? *r : p.escape;
}

void FaceTeste::CorreEventos() {
    Regista("CorreEventos");
    // Copied so that the hook receives this pump's own number, even if it pumps events again and
    // raises bombas.
    const int n = ++bombas;
    if (aoCorrerEventos) aoCorrerEventos(n);
    // Tested after the hook, so a hook that stops the timer or clears this flag prevents the tick
    // of the same pump.
    if (temporizadorNaBomba) Tique();
}

void FaceTeste::Mostra() {
    Regista("Mostra");
    mostrada = true;
}

void FaceTeste::Fecha(const ui::Desfecho& d) {
    Regista("Fecha " + std::to_string(d.estado) + " " + Citado(d.mensagem));
    // Stays unset until the first close; a later one replaces the stored outcome.
    fechada = d;
}

}  // namespace pacotim::teste
