// File services of the core: read-only access, atomic replacement, and the
// existence test the start-up uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pacotim::plataforma {

// True when a regular file of that name exists and is not hidden. Folders are
// not seen. On POSIX a hidden file is one whose name starts with "."; on
// Windows one with the hidden or the system attribute.
bool ExisteFicheiro(const std::string& caminho);

// A regular file opened for reading only. Opening never creates a file, and
// refuses folders, pipes and devices (a pipe would block the caller).
class FicheiroLeitura {
  public:
    explicit FicheiroLeitura(const std::string& caminho);
    ~FicheiroLeitura();
    FicheiroLeitura(const FicheiroLeitura&) = delete;
    FicheiroLeitura& operator=(const FicheiroLeitura&) = delete;

    std::int64_t Tamanho() const;
    // Reads exactly n bytes at offset, or raises ErroFicheiro.
    void LeEm(std::int64_t offset, void* destino, std::size_t n);
    void Fecha();
    const std::string& caminho() const { return caminho_; }

  private:
    std::string caminho_;
#ifdef _WIN32
    void* fd_ = nullptr;  // HANDLE
#else
    int fd_ = -1;
#endif
};

enum class Sincronia { Nao, Sim };

// Writes a new file beside the destination and renames it over the
// destination on Conclui(). Until then the destination is untouched; if the
// object goes without Conclui() the temporary file is removed. A destination
// that is a symbolic link is replaced, not followed; a replaced regular file
// keeps its permission bits. With Sincronia::Sim the file is synced before
// the rename and its folder after it.
class EscritaAtomica {
  public:
    EscritaAtomica(std::string destino, Sincronia sincronia);
    ~EscritaAtomica();
    EscritaAtomica(const EscritaAtomica&) = delete;
    EscritaAtomica& operator=(const EscritaAtomica&) = delete;

    void Escreve(const void* dados, std::size_t n);
    void Conclui();
    const std::string& destino() const { return destino_; }

  private:
    void Abandona() noexcept;
    void TomaModoDoDestino();

    std::string destino_;
    std::string temporario_;
    Sincronia sincronia_;
#ifdef _WIN32
    void* fd_ = nullptr;  // HANDLE
#else
    int fd_ = -1;
#endif
};

// Where the system offers unnamed files (Linux), EscritaAtomica uses them;
// this turns that off, so tests cover the named temporary file used elsewhere.
void UsaFicheirosSemNome(bool usar);

// The whole file in one atomic replacement.
void EscreveFicheiro(const std::string& destino, const void* dados, std::size_t n,
                     Sincronia sincronia);

}  // namespace pacotim::plataforma
