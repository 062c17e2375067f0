#include "arquivo_guardado.h"

#include <zlib.h>

#include <algorithm>
#include <deque>

#include "envelope/ritmo.h"
#include "platform/erros.h"

namespace pacotim {
namespace {

// Why uncompress refused a stored stream: an output area full (the content
// is longer than the envelope's declared length allows), or a damaged stream.
std::string MotivoZlib(std::int32_t rc) {
    if (rc == Z_BUF_ERROR)
        return "o conteúdo descomprimido não cabe no comprimento declarado no envelope (zlib " +
               std::to_string(rc) + ")";
    return "o conteúdo comprimido está danificado (zlib " + std::to_string(rc) + ")";
}

}  // namespace

void ComoArquivo(const std::string& caminho, const std::function<std::int32_t()>& infla) {
    std::int32_t rc;
    try {
        rc = infla();
    } catch (const ErroFicheiro&) {
        throw;
    } catch (const ArquivoInvalido&) {
        throw;
    } catch (const Erro& e) {
        // The reason names the file already: say it once.
        const std::string sujeito = "O ficheiro " + Aspas(caminho);
        std::string razao = e.what();
        if (razao.starts_with(sujeito + " ")) razao = razao.substr(sujeito.size() + 1);
        throw ArquivoInvalido(sujeito + " não é um arquivo trf válido: " + razao);
    }
    if (rc != Z_OK)
        throw ArquivoInvalido("O ficheiro " + Aspas(caminho) +
                              " não é um arquivo trf válido: " + MotivoZlib(rc));
}

ArquivoGuardado::ArquivoGuardado(const std::string& caminho)
    : ficheiro_(caminho, plataforma::Partilha::SemEscrita),
      identidade_(ficheiro_.IdentidadeAberta()) {}

void ArquivoGuardado::Percorre(const std::function<void(const RegistoGuardado&)>& visita,
                               ReceptorRegistos* receptor, Ritmo* ritmo) {
    const std::string& origem = caminho();
    Ritmo proprio;
    Ritmo& bomba = ritmo ? *ritmo : proprio;
    bomba.Bombeia();
    std::vector<RegistoGuardado> registos;
    trf::VerificacaoProgressiva::Visita regista;
    std::unique_ptr<trf::VerificacaoProgressiva> v;
    // For receptor: the records met in the current piece, and the one whose
    // data go on into it, by position in registos; the piece's content offset.
    std::deque<std::size_t> abertos;
    std::size_t comecados = 0;
    std::int64_t posicao = 0;
    const auto comeca = [&] {
        registos.clear();
        abertos.clear();
        comecados = 0;
        posicao = 0;
        v = std::make_unique<trf::VerificacaoProgressiva>(origem, regista);
        if (receptor) receptor->Recomeca();
    };
    regista = [&](std::string_view nome, std::int32_t tamanho) {
        // The check visits a record as soon as its header is complete:
        // its data start where the check has got to.
        RegistoGuardado r{std::string(nome), tamanho, static_cast<std::int64_t>(v->Posicao())};
        if (visita) visita(r);
        if (receptor) abertos.push_back(registos.size());
        registos.push_back(std::move(r));
    };
    // Hands receptor the data of the piece [posicao, posicao + n), record by
    // record, once the check has met every header in it.
    const auto entrega = [&](const std::uint8_t* p, std::size_t n) {
        const std::int64_t fim = posicao + static_cast<std::int64_t>(n);
        while (!abertos.empty()) {
            const std::size_t i = abertos.front();
            const RegistoGuardado& r = registos[i];
            const std::int64_t de = std::max(r.dados, posicao);
            const std::int64_t ate = std::min(r.dados + r.tamanho, fim);
            if (comecados == i) receptor->Comeca(++comecados, r);
            if (ate > de) receptor->Dados(p + (de - posicao), static_cast<std::size_t>(ate - de));
            if (r.dados + r.tamanho > fim) break;
            abertos.pop_front();
        }
    };
    registos.clear();
    v = std::make_unique<trf::VerificacaoProgressiva>(origem, regista);
    ComoArquivo(origem, [&] {
        return modCompression::PercorreFicheiro(
            ficheiro_,
            [&](std::int32_t d, const std::uint8_t* p, std::size_t n) {
                v->Acrescenta(d, p, n);
                if (receptor) entrega(p, n);
                posicao += static_cast<std::int64_t>(n);
                bomba.TalvezBombeie();
            },
            comeca, indice_);
    });
    v->VerificaFim();
    registos_ = std::move(registos);
    percorrido_ = true;
}

void ArquivoGuardado::VerificaInalterado() const {
    // Not its status change time, which a rename or a replacement at its
    // path also moves: what is read is checked against the walk instead
    // (the inflated content's Adler-32s, the copied bytes' CRC-32s).
    if (!ficheiro_.IdentidadeAberta().MesmoConteudo(identidade_))
        throw ErroArquivoAlterado(caminho(), "O arquivo " + Aspas(caminho()) +
                                                 " foi alterado no disco por outro programa "
                                                 "depois de ter sido aberto; não foi lido");
}

void ArquivoGuardado::Posiciona(std::unique_ptr<modCompression::LeitorConteudo>& leitor,
                                std::int64_t de, std::int64_t ate) const {
    VerificaInalterado();
    if (leitor && leitor->posicao() <= de) {
        leitor->Salta(de - leitor->posicao());
        return;
    }
    leitor.reset();
    leitor = std::make_unique<modCompression::LeitorConteudo>(ficheiro_, indice_, de, ate);
}

void ArquivoGuardado::LeBytes(std::int64_t de, std::uint8_t* destino, std::size_t n) const {
    VerificaInalterado();
    ficheiro_.LeEm(de, destino, n);
}

std::size_t ArquivoGuardado::Memoria() const {
    std::size_t n = indice_.Memoria() + registos_.capacity() * sizeof(RegistoGuardado);
    for (const auto& r : registos_) n += r.nome.capacity();
    return n;
}

}  // namespace pacotim
