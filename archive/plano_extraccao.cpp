#include "plano_extraccao.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/TrfBuilder.h"
#include "platform/caminhos.h"
#include "platform/erros.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pacotim {
namespace {

namespace fs = std::filesystem;

Ocupante OQueEsta(const std::string& destino) {
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(plataforma::CaminhoFs(destino), ec);
    // A path that cannot be examined is left to the write, which says why.
    if (ec) return Ocupante::Nada;
    switch (s.type()) {
        case fs::file_type::not_found:
        case fs::file_type::none:
            return Ocupante::Nada;
        case fs::file_type::regular:
            return Ocupante::Ficheiro;
        case fs::file_type::directory:
            return Ocupante::Pasta;
        case fs::file_type::symlink:
            return Ocupante::Ligacao;
        default:
            return Ocupante::Especial;
    }
}

// Whether two spellings name one directory entry now (a link is the entry
// itself, not its target); nullopt when a is not there.
std::optional<bool> MesmaEntrada(const std::string& a, const std::string& b) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path pa = plataforma::CaminhoFs(a);
    if (!fs::exists(fs::symlink_status(pa, ec))) return std::nullopt;
    return fs::equivalent(pa, plataforma::CaminhoFs(b), ec) && !ec;
#else
    struct stat sa {}, sb {};
    if (::lstat(a.c_str(), &sa) != 0) return std::nullopt;
    return ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

// Whether the folder ignores letter case, by a file made there and looked
// up in another case; nullopt when no file can be made there.
std::optional<bool> SondaCaixa(const std::string& pasta) {
#ifdef _WIN32
    (void)pasta;
    return true;
#else
    static std::atomic<unsigned> contador{0};
    const std::string sufixo =
        std::to_string(::getpid()) + "-" + std::to_string(contador.fetch_add(1));
    const std::string nome = plataforma::JuntaCaminho(pasta, ".pacotim-sonda-" + sufixo);
    const std::string variante = plataforma::JuntaCaminho(pasta, ".PACOTIM-SONDA-" + sufixo);
    const int fd = ::open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    const std::optional<bool> r = MesmaEntrada(nome, variante);
    ::unlink(nome.c_str());
    return r.value_or(false);
#endif
}

#ifdef _WIN32
constexpr bool kCaixaIgnoradaPorDefeito = true;
#else
constexpr bool kCaixaIgnoradaPorDefeito = false;
#endif

// Decides whether the folder ignores case from the destinations of the
// classes that hold more than one spelling.
bool CaixaIgnorada(const PlanoExtraccao& p, const std::vector<std::vector<std::size_t>>& classes) {
    for (const auto& c : classes) {
        for (std::size_t e : c) {
            if (p.alvos[e].existente == Ocupante::Nada) continue;
            for (std::size_t o : c) {
                if (p.alvos[o].destino == p.alvos[e].destino) continue;
                if (const auto r = MesmaEntrada(p.alvos[e].destino, p.alvos[o].destino)) return *r;
            }
        }
    }
    return SondaCaixa(p.pasta).value_or(kCaixaIgnoradaPorDefeito);
}

}  // namespace

bool PlanoExtraccao::HaExistentes() const {
    for (const Alvo& a : alvos)
        if (a.existente != Ocupante::Nada) return true;
    return false;
}

bool PlanoExtraccao::HaRepetidos() const {
    for (const auto& g : grupos)
        if (g.size() > 1) return true;
    return false;
}

PlanoExtraccao PlaneiaExtraccao(const TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                                const std::string& pasta) {
    PlanoExtraccao p;
    p.pasta = pasta;
    std::unordered_set<std::string> vistos;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const std::string& nome = nomes[i];
        if (!vistos.insert(nome).second) continue;
        if (!arquivo.TemRegisto(nome)) {
            p.semRegisto.push_back(nome);
            continue;
        }
        try {
            p.alvos.push_back({nome, PacotimMain::CaminhoDestino(pasta, nome), Ocupante::Nada, 0, i});
        } catch (const ErroNomeDestino& e) {
            p.recusados.push_back({nome, e.what(), i});
        }
    }

    // Destinations that a file system ignoring case takes for one, in the
    // order of their first alvo; and whether any such class is spelt in
    // more than one way, which only the folder can settle.
    std::vector<std::vector<std::size_t>> classes;
    std::vector<bool> variada;  // per class
    std::unordered_map<std::string, std::size_t> classeDe;
    for (std::size_t a = 0; a < p.alvos.size(); ++a) {
        PlanoExtraccao::Alvo& alvo = p.alvos[a];
        alvo.existente = OQueEsta(alvo.destino);
        auto [it, nova] = classeDe.try_emplace(plataforma::ChaveSemCaixa(alvo.destino), classes.size());
        if (nova) {
            classes.emplace_back();
            variada.push_back(false);
        }
        auto& c = classes[it->second];
        if (!c.empty() && p.alvos[c.front()].destino != alvo.destino) variada[it->second] = true;
        c.push_back(a);
    }
    std::vector<std::vector<std::size_t>> soVariantes;
    for (std::size_t k = 0; k < classes.size(); ++k)
        if (variada[k]) soVariantes.push_back(std::move(classes[k]));
    if (!soVariantes.empty()) p.caixaIgnorada = CaixaIgnorada(p, soVariantes);

    // Groups: a class whole where case is ignored, else split by the exact path.
    std::unordered_map<std::string, std::size_t> grupoDe;
    for (std::size_t a = 0; a < p.alvos.size(); ++a) {
        PlanoExtraccao::Alvo& alvo = p.alvos[a];
        const std::string chave =
            p.caixaIgnorada ? plataforma::ChaveSemCaixa(alvo.destino) : alvo.destino;
        auto [it, novo] = grupoDe.try_emplace(chave, p.grupos.size());
        if (novo) p.grupos.emplace_back();
        p.grupos[it->second].push_back(a);
        alvo.grupo = it->second;
    }
    return p;
}

std::vector<std::size_t> Escolhidos(const PlanoExtraccao& p, Substituicao s) {
    std::vector<std::size_t> r;
    r.reserve(p.alvos.size());
    for (std::size_t a = 0; a < p.alvos.size(); ++a) {
        const PlanoExtraccao::Alvo& alvo = p.alvos[a];
        if (s == Substituicao::NaoSubstituir &&
            (alvo.existente != Ocupante::Nada || p.grupos[alvo.grupo].front() != a))
            continue;
        r.push_back(a);
    }
    return r;
}

void ExtraiPlano(TrfBuilder& arquivo, const PlanoExtraccao& p,
                 const std::vector<std::size_t>& escolhidos, unsigned threads,
                 const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito) {
    std::vector<std::string> nomes;
    nomes.reserve(escolhidos.size());
    std::unordered_map<std::string, const std::string*> destinoDe;
    for (std::size_t a : escolhidos) {
        nomes.push_back(p.alvos[a].nome);
        destinoDe.emplace(p.alvos[a].nome, &p.alvos[a].destino);
    }
    ExtraiEmParalelo(
        arquivo, nomes, [&](const std::string& nome) { return *destinoDe.at(nome); }, threads,
        [&](std::size_t i, const ResultadoExtraccao& r) {
            if (!r.substituiu) return feito(escolhidos[i], r);
            ResultadoExtraccao traduzido = r;
            traduzido.substituiu = escolhidos[*r.substituiu];
            feito(escolhidos[i], traduzido);
        });
}

}  // namespace pacotim
