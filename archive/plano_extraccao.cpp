#include "plano_extraccao.h"

#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/TrfBuilder.h"
#include "archive/arquivo_guardado.h"
#include "platform/bomba.h"
#include "platform/caixa.h"
#include "platform/caminhos.h"
#include "platform/erros.h"

namespace pacotim {
namespace {

namespace fs = std::filesystem;

TipoExistente OQueEsta(const std::string& destino) {
    std::error_code ec;
    // The link itself is examined, so one whose target is gone still counts as something at the
    // destination.
    const fs::file_status s = fs::symlink_status(plataforma::CaminhoFs(destino), ec);
    // A path that cannot be examined is left to the write, which says why.
    if (ec) return TipoExistente::Nada;
    switch (s.type()) {
        case fs::file_type::not_found:
        case fs::file_type::none:
            return TipoExistente::Nada;
        case fs::file_type::regular:
            return TipoExistente::Ficheiro;
        case fs::file_type::directory:
            return TipoExistente::Pasta;
        case fs::file_type::symlink:
            return TipoExistente::Ligacao;
        default:
            return TipoExistente::Especial;
    }
}

}  // namespace

bool PlanoExtraccao::HaExistentes() const {
    for (const Alvo& a : alvos)
        if (a.existente != TipoExistente::Nada) return true;
    return false;
}

bool PlanoExtraccao::HaRepetidos() const {
    for (const auto& g : grupos)
        if (g.size() > 1) return true;
    return false;
}

PlanoExtraccao PlaneiaExtraccao(const TrfBuilder& arquivo, const std::vector<std::string>& nomes,
                                const std::string& pasta, Exame exame) {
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
            p.alvos.push_back(
                {nome, PacotimMain::CaminhoDestino(pasta, nome), TipoExistente::Nada, 0, i});
        } catch (const ErroNomeDestino& e) {
            p.recusados.push_back({nome, e.what(), i});
        }
    }

    // Whether two destinations differ in case alone, which only the folder
    // can settle.
    bool variantes = false;
    std::unordered_map<std::string, std::size_t> primeiroDe;  // key → its first alvo
    for (std::size_t a = 0; a < p.alvos.size(); ++a) {
        PlanoExtraccao::Alvo& alvo = p.alvos[a];
        if (exame == Exame::Destinos) alvo.existente = OQueEsta(alvo.destino);
        const auto [it, nova] = primeiroDe.try_emplace(plataforma::ChaveSemCaixa(alvo.destino), a);
        if (!nova && p.alvos[it->second].destino != alvo.destino) variantes = true;
    }
    if (variantes)
        p.caixaIgnorada = plataforma::CaixaDaPasta(p.pasta) != plataforma::Caixa::Distinta;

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
        // For the groups {0, 2} and {1} with nothing on disk, this leaves 0 and 1, while
        // Substituir keeps all three.
        if (s == Substituicao::NaoSubstituir &&
            (alvo.existente != TipoExistente::Nada || p.grupos[alvo.grupo].front() != a))
            continue;
        r.push_back(a);
    }
    return r;
}

ResumoExtraccao ExtraiPlano(
    TrfBuilder& arquivo, const PlanoExtraccao& p, const std::vector<std::size_t>& escolhidos,
    Substituicao s, unsigned threads,
    const std::function<void(std::size_t, const ResultadoExtraccao&)>& feito,
    const PreparacaoExtraccao* preparados) {
    ResumoExtraccao resumo;
    resumo.porGravar = p.semRegisto;
    if (escolhidos.empty()) return resumo;
    if (preparados && preparados->pasta() != p.pasta) preparados = nullptr;
    // A stored archive that a save let go is opened and walked again here.
    const std::shared_ptr<const ArquivoGuardado> guardado = arquivo.Guardado();
    std::vector<AlvoEscrita> alvos;
    alvos.reserve(escolhidos.size());
    for (std::size_t a : escolhidos) {
        const PlanoExtraccao::Alvo& alvo = p.alvos[a];
        const std::int32_t k = arquivo.OrdinalDoRegisto(alvo.nome);
        if (k == 0) throw Erro("A entrada " + Aspas(alvo.nome) + " já não está no arquivo");
        const auto ordinal = static_cast<std::size_t>(k);
        alvos.push_back({&guardado->registos()[ordinal - 1], alvo.destino, alvo.grupo,
                         preparados ? preparados->De(ordinal) : nullptr,
                         preparados ? preparados->Bytes(ordinal) : std::nullopt});
    }
    std::unordered_set<std::size_t> grupos;
    std::size_t tratados = 0;
    try {
        EscreveAlvos(
            *guardado, alvos, threads,
            [&](std::size_t i, const ResultadoExtraccao& r) {
                const std::size_t a = escolhidos[i];
                ++tratados;
                if (r.escrito)
                    grupos.insert(p.alvos[a].grupo);
                else if (r.existia)
                    resumo.existiam.push_back(a);
                else if (!r.erro.empty())
                    resumo.falhas.emplace_back(a, r.erro);
                if (!feito) return;
                if (!r.substituiu) return feito(a, r);
                ResultadoExtraccao traduzido = r;
                traduzido.substituiu = escolhidos[*r.substituiu];
                feito(a, traduzido);
            },
            s == Substituicao::NaoSubstituir ? plataforma::Publicacao::SoCria
                                             : plataforma::Publicacao::Substitui);
    } catch (const plataforma::Interrupcao&) {
        // Stopped after its last alvo: it was not interrupted at all.
        resumo.interrompida = tratados < escolhidos.size();
    }
    resumo.ficheiros = grupos.size();
    return resumo;
}

}  // namespace pacotim
