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

// A run of the stream between two byte-aligned block edges that an empty
// stored block (a sync flush) ends, as the walk found it: a save may copy its
// bytes verbatim into a new stream wherever its content and the kDicionario
// bytes of content before it are unchanged (deflate never reaches further
// back), or its content alone where it needs no history.
struct SegmentoFluxo {
    std::int64_t fluxo = 0;   // file offset of its first byte, on a byte edge
    std::int64_t bytes = 0;   // its stream bytes, through the sync flush that
                              // ends it (for the last, through the final block)
    std::int64_t conteudo = 0;     // content offset of its first byte
    std::int64_t comprimento = 0;  // its content bytes, at least 1
    std::uint32_t adler = 1;       // the Adler-32 of its content alone
    std::uint32_t crc = 0;         // the CRC-32 of its stream bytes, as the walk read them
    // It inflates from a fresh state, reaching back into nothing before it:
    // the stream's first segment, and a piece start that the walk inflated
    // on its own. Elsewhere it is taken to need its history.
    bool semHistoria = false;
    bool final = false;  // it holds the final block (the stream's last)
};

// Two segments in a row that are both shorter than this are one entry of the
// table, so that a stream flushed every few bytes holds a table of at most
// one entry per 8 KiB of content on average (about 10 MiB at the format's
// limit), as a stream of the writer's own blocks does.
inline constexpr std::int64_t kSegmentoMinimo = 16 * 1024;

// Joins b onto a, the segment before it, when both are shorter than
// kSegmentoMinimo and b follows a in the stream, directly or past a piece
// marker's second empty block: the joined segment's bytes inflate to both
// contents, and it needs what a needs before it (the bytes of b reach no
// further back than 32 KiB before a). Its CRC-32 takes the block between as
// the bytes kMarcaPeca ends with. True if it did.
bool JuntaSegmento(SegmentoFluxo& a, const SegmentoFluxo& b);

// The CRC-32 of a piece marker's second empty block: the kBlocoVazio bytes
// that kMarcaPeca ends with.
std::uint32_t CrcDoBlocoVazio();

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
    // Every segment of the stream, in order, contiguous in content and
    // covering it; the last is final. A stream with no sync flush (compress2's,
    // the exact form's) is one final segment, the whole deflate data, which a
    // save can reuse only whole. An empty block between two segments (a piece
    // marker's second block) belongs to neither: the next segment's fluxo is
    // past it. Short segments in a row are one (JuntaSegmento), which then
    // holds such a block inside.
    const std::vector<SegmentoFluxo>& segmentos() const { return segmentos_; }
    // The content length the walk found.
    std::int64_t comprimento() const { return comprimento_; }
    // The memory the index holds, in bytes.
    std::size_t Memoria() const;

    // For the walk: points come in increasing content order.
    void Acrescenta(PontoRetoma p);
    // Joined onto the last segment where JuntaSegmento does.
    void AcrescentaSegmento(const SegmentoFluxo& s);
    // The final block, with no content, ends at stream byte fim, after the
    // last segment: that one runs to it, and is final. crc is the CRC-32 of
    // the stream bytes from its end to fim.
    void TerminaSegmentos(std::int64_t fim, std::uint32_t crc);
    void DefineComprimento(std::int64_t n) { comprimento_ = n; }
    void Limpa();

  private:
    std::vector<PontoRetoma> pontos_;
    std::vector<SegmentoFluxo> segmentos_;
    std::int64_t comprimento_ = 0;
};

// The spacing, in content bytes, of the resume points that carry history in
// a stream whose output capacity is cap: about 8 MiB, and wider for a long
// content, so that an index stays within 8 MiB at the format's limit.
std::int64_t IntervaloDeRetoma(std::int64_t cap);
// A spacing that tests set instead (0: IntervaloDeRetoma's own), for every
// walk from now on.
void DefineIntervaloDeRetomaDeTeste(std::int64_t intervalo);

// PercorreFicheiro on an open file, which also fills indice with the points
// where a later read may resume: every piece start of a stream written in
// pieces; elsewhere about every IntervaloDeRetoma bytes of content, a segment
// edge or a block edge with the history before it. It fills the segment
// table too, found where inflate stops at a block edge. indice is complete
// only when the result is 0.
std::int32_t PercorreFicheiro(plataforma::FicheiroLeitura& f, const Receptor& recebe,
                              const std::function<void()>& recomeca, IndiceRetoma& indice);

// Reads an envelope's content forward, from any content byte, through the
// points of its index. The file and the index must outlive the reader and be
// the ones the walk used. A stream that does not give the bytes the walk saw
// (the file changed under it) raises Erro naming the file.
//
// A stretch that spans several points is inflated ahead on up to threads
// workers (0: the reading threads, see DefineThreadsDeLeitura), from
// successive points, in order, with at most 16 MiB of content in flight; the
// reading ahead stops at ate, the stretch's end, when one is given (-1:
// none). Without ate it starts only once the reading has gone past two
// points. Otherwise it holds about a megabyte.
class LeitorConteudo {
  public:
    LeitorConteudo(plataforma::FicheiroLeitura& f, const IndiceRetoma& indice, std::int64_t de = 0,
                   std::int64_t ate = -1, unsigned threads = 0);
    ~LeitorConteudo();
    LeitorConteudo(const LeitorConteudo&) = delete;
    LeitorConteudo& operator=(const LeitorConteudo&) = delete;

    // The next n bytes of the content; a call with a few MiB returns in
    // about the time they take to inflate.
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
