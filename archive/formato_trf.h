// The TRF container: "TRF", the total length (int32 LE), then one record per
// entry: name length (u8), name (Windows-1252), data length (int32 LE), data.
// See docs/format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/bytes.h"
#include "platform/erros.h"

namespace pacotim {

// The archive is not a valid archive: its envelope does not decompress, or
// its container fails the check or has records that do not fit. Front ends
// apply their own policy to it (the window ends the program).
class ArquivoInvalido : public Erro {
  public:
    using Erro::Erro;
};

namespace trf {

inline constexpr std::size_t kCabecalho = 7;
inline constexpr std::size_t kMaxNome = 255;
// The most records an archive may hold: catalogue positions are 16-bit.
inline constexpr std::size_t kMaxRegistos = 32767;

// An entry name as its record holds it: in the archive code page, at most
// kMaxNome bytes. Raises ErroCodePage or ErroTransbordo with a message that
// begins with contexto (say, what could not be done with the name).
std::string NomeDoRegisto(const std::string& nome, const std::string& contexto);

// One record as a walk meets it. nome holds the raw code page bytes.
struct Registo {
    std::int32_t ordinal;  // from 1
    std::string_view nome;
    std::int32_t tamanho;
    std::size_t dados;  // offset of the data bytes
};

// The header check: at least 7 bytes, "TRF", and a total length equal to n.
// Raises ArquivoInvalido naming origem.
void Verifica(const std::uint8_t* dados, std::size_t n, const std::string& origem);

// Checks the container, then visits every record in order, and returns how
// many there were. Raises ArquivoInvalido, before visiting any, when a record
// does not fit (a negative data length or a record that reaches past the
// end) or when there are more than kMaxRegistos records.
// antes, if given, learns the number of records before the first visit.
std::size_t Percorre(const std::uint8_t* dados, std::size_t n, const std::string& origem,
                     const std::function<void(const Registo&)>& visita,
                     const std::function<void(std::size_t)>& antes = {});

// Checks a container while it is being inflated, fed piece by piece as a
// receiver of modCompression::DecompressFile is: each byte of "TRF" as
// soon as it is there, a total length that fits the output area of the
// declared content length (never more than uncompress could return), no byte
// beyond that total, and every record's fit and the record count as their
// bytes arrive. Raises ArquivoInvalido naming origem at the first fault, so
// the inflation stops there. It holds no more than one record's header.
class VerificacaoProgressiva {
  public:
    // Sees each record's raw name and data length once its header is checked.
    using Visita = std::function<void(std::string_view nome, std::int32_t tamanho)>;

    explicit VerificacaoProgressiva(std::string origem, Visita visita = {})
        : origem_(std::move(origem)), visita_(std::move(visita)) {}

    // The next k bytes of the content.
    void Acrescenta(std::int32_t declarado, const std::uint8_t* dados, std::size_t k);
    // The content has ended: the check of Verifica and Percorre on its whole
    // length, with their messages.
    void VerificaFim() const;
    // The content bytes seen so far; during a visit, where the record's
    // data begin.
    std::size_t Posicao() const { return visto_; }

  private:
    void Cabecalho(std::int32_t declarado);
    void Registo();

    std::string origem_;
    Visita visita_;
    std::size_t visto_ = 0;  // content bytes seen
    std::size_t total_ = 0;  // 0 until the header is checked
    std::uint8_t cabecalho_[kCabecalho] = {};
    std::string registo_;    // the header of the record being read
    std::size_t salta_ = 0;  // data bytes of the current record still to come
    std::size_t registos_ = 0;
};

}  // namespace trf
}  // namespace pacotim
