// Reading a stretch of an envelope's content without inflating all that comes
// before it: the walk that checks the whole stream records points where the
// inflation can start again, and a reader starts from the last one before
// the first byte it wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "envelope/modCompression.h"

namespace pacotim::plataforma {
class FicheiroLeitura;
}

namespace pacotim::modCompression {

// Where raw inflation can start: at content byte conteudo, from stream bit
// bit (counted from the file's first byte; bit % 8 == 0 on a byte edge),
// with the kDicionario bytes of content before it as history where the
// stream may copy from them (none at a piece start or at the first byte).
struct PontoRetoma {
    std::int64_t conteudo = 0;
    std::int64_t bit = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> historia;
};

// The resume points of one stored envelope, in content order; the first is
// always the deflate data's start. Immutable once the walk has built it, so
// any number of readers may share it.
class IndiceRetoma {
  public:
    // The last point at or before content byte conteudo.
    const PontoRetoma& Antes(std::int64_t conteudo) const;
    // The first point after content byte conteudo, or nullptr.
    const PontoRetoma* Depois(std::int64_t conteudo) const;
    const std::vector<PontoRetoma>& pontos() const { return pontos_; }
    // The content length the walk found.
    std::int64_t comprimento() const { return comprimento_; }
    // The memory the index holds, in bytes.
    std::size_t Memoria() const;

    // For the walk: points come in increasing content order.
    void Acrescenta(PontoRetoma p);
    void DefineComprimento(std::int64_t n) { comprimento_ = n; }
    void Limpa();

  private:
    std::vector<PontoRetoma> pontos_;
    std::int64_t comprimento_ = 0;
};

// PercorreFicheiro on an open file, which also fills indice with the points
// where a later read may resume. indice is complete only when the result is 0.
std::int32_t PercorreFicheiro(plataforma::FicheiroLeitura& f, const Receptor& recebe,
                              const std::function<void()>& recomeca, IndiceRetoma& indice);

// Reads an envelope's content forward, from any content byte, through the
// points of its index. The file and the index must outlive the reader and be
// the ones the walk used. A stream that does not give the bytes the walk saw
// (the file changed under it) raises Erro naming the file. Holds about a
// megabyte, whatever the content.
class LeitorConteudo {
  public:
    LeitorConteudo(plataforma::FicheiroLeitura& f, const IndiceRetoma& indice, std::int64_t de = 0);
    ~LeitorConteudo();
    LeitorConteudo(const LeitorConteudo&) = delete;
    LeitorConteudo& operator=(const LeitorConteudo&) = delete;

    // The next n bytes of the content.
    void Le(void* destino, std::size_t n);
    // Passes over the next n bytes; resumes from a later point when one
    // is nearer than inflating up to them.
    void Salta(std::int64_t n);
    // The content byte the next Le gives.
    std::int64_t posicao() const;

    class Implementacao;

  private:
    std::unique_ptr<Implementacao> impl_;
};

}  // namespace pacotim::modCompression
