// Writes a compressed envelope front to back while its content arrives in
// pieces, so that neither the content nor its stream is ever held whole.
//
// Three forms, each one ordinary zlib stream that uncompress reads:
// - parallel: the content is cut into fixed blocks, each deflated on a worker
//   thread with the last 32 KiB before it as preset dictionary and every block
//   but the last ended with a sync flush, joined under one zlib header and the
//   Adler-32 of the whole content. Its bytes depend only on the content and
//   the block size, never on the number of threads; a content of one block or
//   less gives exactly compress2's stream. Every kPeca bytes of content the
//   history starts afresh (no dictionary) behind kMarcaPeca in the stream, so
//   that the pieces between can be inflated on their own.
// - exact: compress2's stream byte for byte, deflated on the caller's thread.
// - maximum: as the parallel form, with zopfli deflating blocks of 1 MiB under
//   the level-9 header; a few per cent smaller and far slower. Only where the
//   build has zopfli (MaximaDisponivel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "envelope/formato_envelope.h"
#include "envelope/retoma.h"

struct z_stream_s;

namespace pacotim {
class Ritmo;
}

namespace pacotim::modCompression {

enum class Forma { Paralela, Exacta, Maxima };

struct Compressao {
    unsigned threads = 0;  // 0: the hardware threads this process may use
    Forma forma = Forma::Paralela;
    std::size_t bloco = 0;  // 0: the form's own block size
    // How often the history starts afresh, in content bytes: at the first
    // block edge at or past each multiple. 0: kPeca.
    std::size_t peca = 0;
    // Whether a save that copies stored segments reads their content as
    // well and has a worker inflate each copy against it (see
    // CopiaSegmentos); otherwise the copies are taken as the walk of the
    // stored stream checked them.
    bool verificaCopias = false;
};

// The hardware threads this process may run on, at least 1.
unsigned ThreadsDaMaquina();

// True when this build can write the maximum form.
bool MaximaDisponivel();

// Raises ErroTransbordo, naming destino, for a content longer than
// kMaxConteudo.
void VerificaComprimento(const std::string& destino, std::int64_t comprimento);

// A segment of a stored stream that a save may copy verbatim, whose content
// comes at content byte conteudo of the new content.
struct SegmentoACopiar {
    std::int64_t conteudo = 0;
    SegmentoFluxo segmento;
};
// Reads n bytes of the stored file from offset de.
using LeitorFluxo = std::function<void(std::int64_t de, std::uint8_t* destino, std::size_t n)>;

class EscritorEnvelope {
  public:
    // Starts replacing destino (atomically, synced) by the envelope of a
    // content of exactly comprimento bytes. ritmo, if given, is pumped while
    // the writer deflates or waits for its workers; the workers take each
    // block through the gate installed with this thread's pump handler
    // (plataforma::PortaoDaBomba), if any. Raises ErroZlib for a bad level,
    // Erro for the maximum form in a build without it.
    EscritorEnvelope(const std::string& destino, std::int32_t comprimento, std::int16_t level,
                     const Compressao& compressao, Ritmo* ritmo = nullptr);
    // Abandons the write unless Conclui() returned: destino stays as it was
    // and every worker has ended.
    ~EscritorEnvelope();
    EscritorEnvelope(const EscritorEnvelope&) = delete;
    EscritorEnvelope& operator=(const EscritorEnvelope&) = delete;

    // The next n bytes of the content.
    void Escreve(const void* dados, std::size_t n);
    // The next n bytes of the content, which le(destino, k) puts straight
    // into the writer's own buffers, k bytes at a time, in order.
    using Leitor = std::function<void(std::uint8_t* destino, std::size_t k)>;
    void EscreveCom(std::size_t n, const Leitor& le);
    // The same, where salta(k) passes over the next k bytes: the writer
    // reads only what it needs of the segments it copies (see
    // CopiaSegmentos), and passes over the rest.
    using Salto = std::function<void(std::size_t k)>;
    void EscreveCom(std::size_t n, const Leitor& le, const Salto& salta);
    // Before the first byte of content: segments of a stored stream, in
    // content order and apart, whose content and the kDicionario bytes
    // before it will come unchanged at their new places. The block forms copy
    // each one that can stand there (it needs no history past a piece start
    // made here, and its piece stays within what a reader takes as one),
    // instead of deflating its content; the rest is deflated as always, with
    // its history. The content still comes through EscreveCom, in order;
    // with a Salto, the writer passes over what of a copy it does not need
    // (all but the history of a block it deflates after it). With
    // Compressao::verificaCopias it reads all, and a worker inflates each
    // copy with the history it now has, which must give exactly that
    // content, or the save fails. le reads the stored file, on the workers,
    // until TerminaFluxo returns (or, without it, Conclui's writing of the
    // stream). Every copy's bytes must have the CRC-32 its segment gives,
    // or the save fails with ErroArquivoAlterado naming origem, the stored
    // file. The exact form copies nothing.
    void CopiaSegmentos(std::vector<SegmentoACopiar> segmentos, LeitorFluxo le,
                        const std::string& origem);
    // The content bytes copied so far rather than deflated.
    std::int64_t ConteudoCopiado() const;
    // After CopiaSegmentos, before the content: the stretches of content,
    // [de, ate) in order, that EscreveCom will read; it passes over the
    // rest. All of it, without copies.
    std::vector<std::pair<std::int64_t, std::int64_t>> TrechosLidos();
    // Writes the rest of the stream, waiting for every block: from then on
    // no callback runs. Raises as Conclui does. Optional: Conclui does it.
    void TerminaFluxo();
    // Finishes the stream and replaces destino. Raises unless exactly
    // comprimento bytes were written. An error raised on a worker (memory
    // running out) is raised here or by the next write, as it was raised.
    // verifica, if given, runs once the whole stream is written and synced,
    // immediately before destino is replaced; what it raises abandons the
    // write (EscritaAtomica::Conclui).
    void Conclui(const std::function<void()>& verifica = {});

    // The block buffers allocated so far: at most the blocks in flight plus
    // the one being filled; 0 for the exact form. For tests.
    std::size_t BlocosAlocados() const;

    // What each form is; its classes are the writer's own.
    class Implementacao;

  private:
    std::unique_ptr<Implementacao> impl_;
};

// Replaces deflate in the zlib forms while set (nullptr: zlib's own), on
// every thread; for injecting faults in tests.
using FuncaoDeflate = int (*)(z_stream_s* stream, int flush);
void DefineDeflateDeTeste(FuncaoDeflate f);

}  // namespace pacotim::modCompression
