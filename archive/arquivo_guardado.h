// The stored archive that was opened or last saved, as it was then: the file
// kept open, its identity, where each record lies in the content, and the
// points where reading can resume. What extraction and saving read from it
// are the bytes that were opened; a file changed in place since is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/formato_trf.h"
#include "envelope/retoma.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {

class Ritmo;

// One record as the walk found it.
struct RegistoGuardado {
    std::string nome;  // the record's raw bytes (archive code page)
    std::int32_t tamanho = 0;
    std::int64_t dados = 0;  // content offset of its data
};

// What a walk hands on of each record's data, in order, on the walk's own
// thread: a record begins (its header checked), then its data bytes come in
// pieces, all of them before the next record begins. When the walk starts
// over from the first byte, Recomeca comes first and every record comes
// again. The walk may still fail after any of them.
class ReceptorRegistos {
  public:
    virtual ~ReceptorRegistos() = default;
    // Record k (from 1) begins.
    virtual void Comeca(std::size_t k, const RegistoGuardado& r) = 0;
    // The next n data bytes of the record begun last.
    virtual void Dados(const std::uint8_t* dados, std::size_t n) = 0;
    virtual void Recomeca() = 0;
};

// Runs a walk of the stored archive at caminho (an inflation that returns
// zlib's code). Raises ArquivoInvalido, naming the file, when it is not a
// valid archive: a stream that does not inflate, or a container fault.
void ComoArquivo(const std::string& caminho, const std::function<std::int32_t()>& infla);

class ArquivoGuardado {
  public:
    // Opens the file at caminho and keeps it open until the object goes
    // (on Windows others may rename or delete it, not write to it).
    explicit ArquivoGuardado(const std::string& caminho);

    // Walks the whole stream once, with every check of the container and
    // uncompress's verdict, and keeps each record's place and the resume
    // points; visita sees each record in order as soon as its header is
    // checked (the walk may still fail after). Raises ArquivoInvalido when it
    // is not a valid archive.
    // receptor, if given, gets the records' data as the walk inflates them.
    // The walk pumps the front end's events (plataforma::CorreEventosPendentes)
    // when it starts and then at ritmo's spacing (by default Ritmo's own), on
    // the calling thread; what the pump raises (plataforma::Interrupcao) ends
    // the walk there, its workers joined, and this object is left unwalked.
    void Percorre(const std::function<void(const RegistoGuardado&)>& visita = {},
                  ReceptorRegistos* receptor = nullptr, Ritmo* ritmo = nullptr);
    bool Percorrido() const { return percorrido_; }

    const std::string& caminho() const { return ficheiro_.caminho(); }
    const std::vector<RegistoGuardado>& registos() const { return registos_; }
    // The identity of the open file when it was opened.
    const plataforma::Identidade& identidade() const { return identidade_; }

    // Raises ErroArquivoAlterado, naming the archive, when the open file
    // has changed in place since it was opened. A file renamed or replaced
    // at its path is no change: its bytes are still the ones opened.
    void VerificaInalterado() const;

    // Puts leitor at content byte de, after VerificaInalterado: the same
    // reader goes on when de lies at or after where it is (passing over
    // what lies between), a new one starts otherwise. A new one reads ahead
    // on several threads up to ate when given (the end of the last record
    // wanted). The object must outlive the reader.
    void Posiciona(std::unique_ptr<modCompression::LeitorConteudo>& leitor, std::int64_t de,
                   std::int64_t ate = -1) const;

    // The resume points and the segments the walk found.
    const modCompression::IndiceRetoma& indice() const { return indice_; }
    // Reads n stored bytes at file offset de, after VerificaInalterado.
    void LeBytes(std::int64_t de, std::uint8_t* destino, std::size_t n) const;

    // The memory the catalogue of records and the index hold, in bytes.
    std::size_t Memoria() const;

  private:
    mutable plataforma::FicheiroLeitura ficheiro_;
    plataforma::Identidade identidade_;
    modCompression::IndiceRetoma indice_;
    std::vector<RegistoGuardado> registos_;
    bool percorrido_ = false;
};

}  // namespace pacotim
