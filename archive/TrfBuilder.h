// The open archive: its path and its catalogue of entries. Entries that have
// a record in the stored archive (opened or last saved) are read from that
// file whenever they are needed, never held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/arquivo_guardado.h"
#include "archive/formato_trf.h"
#include "envelope/escritor_envelope.h"
#include "platform/erros.h"
#include "platform/ficheiros.h"

namespace pacotim {

// One catalogue entry.
struct trfFicheiro {
    std::string nome;          // UTF-8; for an entry added from disk, its path
    std::int32_t tamanho = 0;  // bytes
    // Ordinal (from 1) of this entry's record in the container; 0 when the
    // entry has none yet (added in this run).
    std::int32_t registo = 0;
};

// The catalogue of the stored archive at caminho, read while it inflates
// without holding its container: every record is checked, and the Adler-32,
// as AbreTrf checks them. Raises ArquivoInvalido, with AbreTrf's messages,
// when it is not a valid archive.
std::vector<trfFicheiro> LeCatalogo(const std::string& caminho);

class TrfBuilder {
  public:
    // A new archive at FileName; touches no file. The records of an archive
    // that was opened or saved still come from that stored file.
    void CriaTrf(const std::string& FileName);
    // Opens the stored archive at FileName and appends one entry per record.
    // Raises ArquivoInvalido when it is not a valid archive. receptor, if
    // given, gets the records' data as the walk inflates them.
    void AbreTrf(const std::string& FileName, ReceptorRegistos* receptor = nullptr);
    // Writes the catalogue to nomeTrf, replacing the stored archive
    // atomically. Entries from the container keep their recorded bytes;
    // entries added in this run are read from their files. The container is
    // compressed as it is produced, never held whole. On any failure the
    // stored archive is as it was. More than trf::kMaxRegistos entries raise
    // ErroTransbordo before anything is read or written.
    void GravaTrf();
    // GravaTrf to another path, which becomes nomeTrf only when the save
    // succeeds; after a failure the archive keeps its path and what it knows
    // of the file there.
    void GravaTrfEm(const std::string& FileName);
    // GravaTrf raises ErroArquivoAlterado, before it starts and again once
    // the compression has finished, just before it publishes, when this is
    // true: the file at nomeTrf is not the one
    // AbreTrf read or the last GravaTrf wrote (for CriaTrf: what was there
    // then, usually nothing). A file that has gone is no change.
    bool AlvoAlterado() const;
    // Takes the file now at nomeTrf as the one to replace (the user chose to
    // write over the changes).
    void AceitaAlvoActual();
    // The container's length in bytes if saved now (names taken one byte
    // per character, as the archive code page holds them).
    std::int64_t TotalContentor() const;
    // How GravaTrf compresses: by default in parallel on every hardware thread.
    void DefineCompressao(const modCompression::Compressao& c) { compressao_ = c; }
    // The content bytes the last save copied from the stored stream, as
    // they were compressed, rather than compressing them again.
    std::int64_t ConteudoCopiado() const { return copiado_; }
    // During a save (from a pumped event): the entries written so far.
    std::size_t EntradasGravadas() const { return entradasGravadas_; }
    // Appends an entry for the file at FileName with its current length.
    // Refuses the stored archive itself and a file that would take the
    // container past 2,147,483,647 bytes.
    void AdicionaFicheiro(const std::string& FileName);
    // Writes the bytes of the last entry named FileName that has a record to
    // DestFileName, streamed from the stored archive. Writes nothing when
    // there is none. Raises ErroArquivoAlterado when the stored archive
    // changed in place since it was opened. This is the road for one entry
    // to a path the caller names, not through a plan (a plan puts entries in
    // a folder under their last name component): calls in record order go
    // on from where the last one ended, so a run of them reads the archive
    // once.
    void ExtrairFicheiro(const std::string& FileName, const std::string& DestFileName);
    // Removes every entry named exactly FileName.
    void RemoveFicheiro(const std::string& FileName);
    // The same as RemoveFicheiro for each name, in one pass.
    void RemoveFicheiros(const std::vector<std::string>& nomes);
    // Removes the entries at the given positions (from 1), in one pass; the
    // others keep their order. Repeated positions count once. Raises
    // ErroForaDeIntervalo, removing nothing, for a position outside the
    // catalogue.
    void RemovePosicoes(const std::vector<int>& posicoes);
    std::string NomeFicheiro(std::int16_t indice) const;
    std::int16_t nFicheiros() const;
    void AdicionaFicheiroEx(const std::string& FileName, std::int32_t fileSize);

    const std::vector<trfFicheiro>& ficheiros() const { return ficheiros_; }
    const std::string& nomeTrf() const { return nomeTrf_; }
    bool TemContentor() const { return temContentor_; }
    // True when ExtrairFicheiro(FileName, ...) would write a file.
    bool TemRegisto(const std::string& FileName) const;
    // The ordinal (from 1) among Guardado()'s records of the record
    // ExtrairFicheiro(FileName, ...) would write, or 0.
    std::int32_t OrdinalDoRegisto(const std::string& FileName) const;
    // The stored archive the records come from, walked (after a save it is
    // opened and walked again when first needed, and must then hold exactly
    // the records saved). Raises ErroArquivoAlterado when it is not the file
    // opened or saved. Callers may keep it while the archive object changes.
    std::shared_ptr<const ArquivoGuardado> Guardado();
    // The memory the stored archive's records and resume points take (0
    // when none is open).
    std::size_t MemoriaGuardada() const { return guardado_ ? guardado_->Memoria() : 0; }

  private:
    class OperacaoEmCurso;
    void VerificaSemOperacao() const;
    void VerificaContagem(const char* operacao) const;
    std::int32_t Procura(const std::string& nome) const;
    void Mudou();
    void VerificaAlvo() const;
    void LargaOGuardado();
    void Publicado();

    std::vector<trfFicheiro> ficheiros_;
    std::string nomeTrf_;
    // The stored archive the records came from (opened or last saved); it
    // stays apart from nomeTrf_, which CriaTrf may point elsewhere.
    std::string origem_;

    // The stored archive has records: it was opened or saved.
    bool temContentor_ = false;
    // It, kept open; null after a save until it is next needed, and then
    // opened again.
    std::shared_ptr<ArquivoGuardado> guardado_;
    // Its records (raw name, data length) while guardado_ does not hold
    // them: what the file must hold when it is opened again.
    std::vector<std::pair<std::string, std::int32_t>> gravados_;
    // Its identity when it was opened or saved.
    plataforma::Identidade identidadeOrigem_;
    // ExtrairFicheiro's reader of guardado_, which goes on where the last
    // call ended; it goes whenever guardado_ does.
    std::unique_ptr<modCompression::LeitorConteudo> leitor_;

    modCompression::Compressao compressao_;
    std::size_t entradasGravadas_ = 0;
    std::int64_t copiado_ = 0;

    // Name to record ordinal of the last entry with that name and a record;
    // rebuilt on demand after the catalogue changes.
    mutable std::unordered_map<std::string, std::int32_t> indice_;
    mutable bool indiceValido_ = false;
    // TotalContentor, kept while only additions change the catalogue.
    mutable std::int64_t total_ = 0;
    mutable bool totalValido_ = false;
    // What was at nomeTrf when it was opened, started or last saved.
    plataforma::Identidade identidade_;
    // A save or an extraction is running (OperacaoEmCurso).
    bool emOperacao_ = false;
};

}  // namespace pacotim
