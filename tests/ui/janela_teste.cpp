/*
 * Writes archives and source files into a temporary folder, opens a window on them, and can narrow
 * the processors a test runs on. EscreveArquivo builds an archive without the window, Aberta loads
 * it, and Entradas and LeTexto read back what is on disk. The face and the window refer to each
 * other, so Janela and TearDown disconnect the face before they destroy j.
 */
#include "janela_teste.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/TrfBuilder.h"

namespace pacotim::teste {

void EscreveArquivo(const std::string& caminho, const std::vector<Registo>& registos) {
    std::vector<RegistoTeste> r;
    for (const Registo& x : registos) r.push_back({x.nome, DeTexto(x.dados)});
    Escreve(plataforma::CaminhoFs(caminho), Envelope(Contentor(r)));
}

std::string LeTexto(const std::string& caminho) {
    std::ifstream f(plataforma::CaminhoFs(caminho), std::ios::binary);
    // A stream that did not open reads as ended at once, so the result is "" and not an error.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::pair<std::string, int>> Entradas(const std::string& arquivo) {
    TrfBuilder t;
    t.AbreTrf(arquivo);
    std::vector<std::pair<std::string, int>> r;
    for (const auto& e : t.ficheiros()) r.emplace_back(e.nome, e.tamanho);
    return r;
}

#ifdef __linux__
Processadores::Processadores(unsigned n) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // On failure antes_ stays empty, which the destructor takes as nothing to restore.
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
    cpu_set_t poucos;
    CPU_ZERO(&poucos);
    unsigned dados = 0;
    for (std::size_t c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &cpus)) continue;
        antes_.push_back(c);
        // Every allowed processor is recorded, but only the first n go in the mask: with 2, 3 and
        // 5 allowed and n = 2, the thread keeps 2 and 3. With fewer than n allowed it keeps them
        // all.
        if (dados < n) {
            CPU_SET(c, &poucos);
            ++dados;
        }
    }
    ::sched_setaffinity(0, sizeof poucos, &poucos);
}

Processadores::~Processadores() {
    if (antes_.empty()) return;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (std::size_t c : antes_) CPU_SET(c, &cpus);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
}
#else
// Elsewhere the core counts every hardware thread, whatever the affinity:
// nothing to restrict, and a case that needs fewer skips itself.
Processadores::Processadores(unsigned) {}
Processadores::~Processadores() {}
#endif

std::string SemProcessadores(unsigned n) {
#ifdef __linux__
    return "sem " + std::to_string(n) + " processadores";
#else
    return "aqui o núcleo conta todos os processadores da máquina, e não só " + std::to_string(n);
#endif
}

void JanelaTeste::SetUp() {
    PastaTemporaria::SetUp();
    anterior_ = std::filesystem::current_path();
    std::filesystem::current_path(pasta_);
}

void JanelaTeste::TearDown() {
    face.Desliga();
    j.reset();
    // Leaves the folder before the base class tears it down: Windows does not remove a process's
    // current directory.
    std::filesystem::current_path(anterior_);
    PastaTemporaria::TearDown();
}

ui::GUImain& JanelaTeste::Janela() {
    // The face must not call a window that is going, or the one being built.
    face.Desliga();
    // Destroyed before make_unique runs, or the new window would be built while the old one still
    // held the same face.
    j.reset();
    j = std::make_unique<ui::GUImain>(face);
    face.Liga(j.get());
    return *j;
}

ui::GUImain& JanelaTeste::Aberta(const std::vector<Registo>& registos, const std::string& nome) {
    EscreveArquivo(Caminho(nome), registos);
    Janela();
    const ui::GUImain::Arranque r = j->Carrega(Caminho(nome));
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(r.mostrada) << r.desfecho.mensagem;
    // The open pumps the events and runs the indicator too: a test counts
    // the pumps, and reads the transcript, from here.
    face.bombas = 0;
    face.LimpaTranscricao();
    return *j;
}

// Writes no file first, so nome must not exist yet. Unlike Aberta it leaves the pump count and the
// transcript as the load made them.
ui::GUImain& JanelaTeste::Nova(const std::string& nome) {
    Janela();
    const ui::GUImain::Arranque r = j->Carrega(Caminho(nome));
    EXPECT_TRUE(r.mostrada) << r.desfecho.mensagem;
    return *j;
}

std::string JanelaTeste::Fonte(const std::string& nome, const std::string& dados) {
    const std::string c = Caminho(nome);
    std::filesystem::create_directories(plataforma::CaminhoFs(c).parent_path());
    Escreve(plataforma::CaminhoFs(c), dados);
    return c;
}

void JanelaTeste::AdicionaTudo(const std::string& pasta) {
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(face.AbrePasta(Caminho(pasta)));
    face.SeleccionaTudo(ui::Controlo::File1);
    j->ButAdicionar_Click();
}

}  // namespace pacotim::teste
