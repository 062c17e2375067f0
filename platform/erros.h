// Error types raised by the core. Every message is in Portuguese and is meant
// to be shown to the user as it stands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pacotim {

// Base of every error the core raises.
class Erro : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file could not be opened, read, written or replaced.
class ErroFicheiro : public Erro {
  public:
    ErroFicheiro(std::string caminho, const std::string& mensagem)
        : Erro(mensagem), caminho_(std::move(caminho)) {}
    const std::string& caminho() const { return caminho_; }

  private:
    std::string caminho_;
};

// A write that was only to create a file found its name taken.
class ErroJaExiste : public ErroFicheiro {
  public:
    using ErroFicheiro::ErroFicheiro;
};

// The stored archive is no longer the file that was opened or last saved (or,
// for a new archive, a file has appeared at its path): saving would write
// over what another program put there, or reading would give other bytes.
class ErroArquivoAlterado : public ErroFicheiro {
  public:
    using ErroFicheiro::ErroFicheiro;
};

// A number left the range of the type that has to hold it.
class ErroTransbordo : public Erro {
  public:
    using Erro::Erro;
};

// A position outside the catalogue, or a path with no last component.
class ErroForaDeIntervalo : public Erro {
  public:
    using Erro::Erro;
};

// A text with a character that the archive code page cannot hold.
class ErroCodePage : public Erro {
  public:
    using Erro::Erro;
};

// An entry name that cannot become a file name inside a chosen folder.
class ErroNomeDestino : public Erro {
  public:
    using Erro::Erro;
};

// zlib reported a failure.
class ErroZlib : public Erro {
  public:
    ErroZlib(const std::string& mensagem, std::int32_t codigo) : Erro(mensagem), codigo_(codigo) {}
    std::int32_t codigo() const { return codigo_; }

  private:
    std::int32_t codigo_;
};

// An operation that would change the archive while a save or an extraction runs.
class ErroOperacaoEmCurso : public Erro {
  public:
    using Erro::Erro;
};

// The text with every control character (C0, DEL and the C1 controls, also
// their UTF-8 form) shown as "?", so that a name can neither cut a message (a
// NUL) nor split a line or move the cursor. The tool lists names this way.
std::string Visivel(std::string_view texto);

// Quotes a path or a name for a message, shown through Visivel.
std::string Aspas(const std::string& texto);

// A size as a person reads it at a glance, in units of 1024 with a decimal
// comma: "1 byte", "999 bytes", "1,0 KB", "9,9 MB", "10 MB", "2,0 GB". One
// decimal below 10, whole numbers from there.
std::string TamanhoLegivel(std::int64_t bytes);

}  // namespace pacotim
