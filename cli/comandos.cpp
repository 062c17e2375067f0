#include "comandos.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/TrfBuilder.h"
#include "archive/extraccao_paralela.h"
#include "envelope/escritor_envelope.h"
#include "platform/bomba.h"
#include "platform/caminhos.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"
#include "progresso.h"
#include "texto.h"

namespace pacotim::cli {
namespace {

namespace fs = std::filesystem;

void Mensagem(const std::string& texto) {
    std::cerr << "pacotim-cli: " << Visivel(texto) << '\n';
}

void Mensagem(Progresso& progresso, const std::string& texto) {
    progresso.Apaga();
    Mensagem(texto);
}

// Entries added from disk are named by the absolute path of the file that is
// really opened (the window names them by their full path): its folder's
// links are resolved, not cleaned up lexically.
std::string NomeEntrada(const std::string& ficheiro) {
    return plataforma::CaminhoAbsoluto(ficheiro);
}

void Grava(TrfBuilder& arquivo, const Pedido& p) {
    modCompression::Compressao compressao;
    compressao.threads = p.threads;
    compressao.forma = p.exacta   ? modCompression::Forma::Exacta
                       : p.maxima ? modCompression::Forma::Maxima
                                  : modCompression::Forma::Paralela;
    arquivo.DefineCompressao(compressao);
    Progresso progresso;
    if (!progresso.Activo()) {
        arquivo.GravaTrf();
        return;
    }
    const std::size_t n = arquivo.ficheiros().size();
    const std::string prefixo = "A gravar " + Visivel(arquivo.nomeTrf()) + ": ";
    const std::string comprimir = prefixo + "a comprimir...";
    // After the last entry only the end of the compression is left.
    bool aComprimir = false;
    auto mostra = [&] {
        const std::size_t feitas = arquivo.EntradasGravadas();
        if (feitas >= n) {
            if (!aComprimir) progresso.Mostra(comprimir, true);
            aComprimir = true;
        } else {
            progresso.Mostra(prefixo + std::to_string(feitas) + "/" + std::to_string(n) +
                             " entradas");
        }
    };
    progresso.Mostra(prefixo + "0/" + std::to_string(n) + " entradas");
    plataforma::BombaActiva bomba(mostra);
    arquivo.GravaTrf();
}

int Lista(const Pedido& p) {
    for (const auto& e : LeCatalogo(p.arquivo))
        std::cout << e.tamanho << '\t' << Visivel(e.nome) << '\n';
    return 0;
}

int Extrai(const Pedido& p) {
    TrfBuilder arquivo;
    arquivo.AbreTrf(p.arquivo);
    arquivo.nFicheiros();  // raises for a catalogue beyond the 16-bit count

    std::error_code ec;
    if (!fs::is_directory(plataforma::CaminhoFs(p.pasta), ec))
        throw Erro("A pasta " + Aspas(p.pasta) + " não existe ou não é uma pasta");

    Progresso progresso;
    int estado = 0;

    // Each name once: the core always extracts the last record of a name.
    std::vector<std::string> nomes;
    std::unordered_set<std::string> vistos;
    if (p.operandos.empty()) {
        for (const auto& e : arquivo.ficheiros())
            if (vistos.insert(e.nome).second) nomes.push_back(e.nome);
    } else {
        for (const auto& nome : p.operandos) {
            if (!arquivo.TemRegisto(nome)) {
                Mensagem(progresso,
                         "A entrada " + Aspas(nome) + " não existe no arquivo " + Aspas(p.arquivo));
                estado = 1;
            } else if (vistos.insert(nome).second) {
                nomes.push_back(nome);
            }
        }
    }

    // Each name's destination, as its result comes.
    std::vector<std::string> destinos(nomes.size());
    const std::string total = std::to_string(nomes.size());
    ExtraiEmParalelo(
        arquivo, nomes,
        [&](const std::string& nome) { return PacotimMain::CaminhoDestino(p.pasta, nome); },
        p.threads == 0 ? modCompression::ThreadsDaMaquina() : p.threads,
        [&](std::size_t i, const ResultadoExtraccao& r) {
            progresso.Mostra("A extrair " + std::to_string(i + 1) + "/" + total + " entradas");
            if (!r.erro.empty()) {
                Mensagem(progresso, r.erro);
                estado = 1;
                return;
            }
            destinos[i] = r.destino;
            if (r.substituiu) {
                const std::size_t j = *r.substituiu;
                Mensagem(progresso, "aviso: a entrada " + Aspas(nomes[i]) + " substituiu " +
                                        Aspas(destinos[j]) + ", extraído antes da entrada " +
                                        Aspas(nomes[j]));
            }
        });
    return estado;
}

int Cria(const Pedido& p) {
    std::error_code ec;
    if (!p.forcar && fs::exists(fs::symlink_status(plataforma::CaminhoFs(p.arquivo), ec)))
        throw Erro("O arquivo " + Aspas(p.arquivo) + " já existe; use --force para o substituir");
    // A file that appears at the name meanwhile is not replaced either.
    std::optional<plataforma::ApenasCria> soCria;
    if (!p.forcar) soCria.emplace(p.arquivo);
    TrfBuilder arquivo;
    arquivo.CriaTrf(p.arquivo);
    for (const auto& f : p.operandos) arquivo.AdicionaFicheiro(NomeEntrada(f));
    Grava(arquivo, p);
    return 0;
}

int Acrescenta(const Pedido& p) {
    TrfBuilder arquivo;
    arquivo.AbreTrf(p.arquivo);
    for (const auto& f : p.operandos) arquivo.AdicionaFicheiro(NomeEntrada(f));
    Grava(arquivo, p);
    return 0;
}

int Remove(const Pedido& p) {
    TrfBuilder arquivo;
    arquivo.AbreTrf(p.arquivo);
    std::unordered_set<std::string> presentes;
    for (const auto& e : arquivo.ficheiros()) presentes.insert(e.nome);
    // A name that matches nothing is most likely a mistake: save nothing.
    int estado = 0;
    for (const auto& nome : p.operandos) {
        if (!presentes.contains(nome)) {
            Mensagem("A entrada " + Aspas(nome) + " não existe no arquivo " + Aspas(p.arquivo));
            estado = 1;
        }
    }
    if (estado != 0) {
        Mensagem("O arquivo " + Aspas(p.arquivo) + " não foi alterado");
        return estado;
    }
    arquivo.RemoveFicheiros(p.operandos);
    Grava(arquivo, p);
    return 0;
}

int Testa(const Pedido& p) {
    // Inflates and checks every record, keeping only the catalogue.
    const std::vector<trfFicheiro> catalogo = LeCatalogo(p.arquivo);
    std::int64_t bytes = 0;
    for (const auto& e : catalogo) {
        bytes += e.tamanho;
        try {
            (void)PacotimMain::CaminhoDestino(".", e.nome);
        } catch (const ErroNomeDestino& erro) {
            Mensagem(std::string("aviso: ") + erro.what());
        }
    }
    const std::size_t n = catalogo.size();
    std::cout << "O arquivo " << Visivel(Aspas(p.arquivo)) << " está íntegro: " << n
              << (n == 1 ? " entrada, " : " entradas, ") << bytes << " bytes de dados\n";
    return 0;
}

}  // namespace

int Executa(const Pedido& p) {
    switch (p.comando) {
        case Comando::Lista:
            return Lista(p);
        case Comando::Extrai:
            return Extrai(p);
        case Comando::Cria:
            return Cria(p);
        case Comando::Acrescenta:
            return Acrescenta(p);
        case Comando::Remove:
            return Remove(p);
        case Comando::Testa:
            return Testa(p);
        case Comando::Ajuda:
        case Comando::Versao:
            break;
    }
    return 0;
}

}  // namespace pacotim::cli
