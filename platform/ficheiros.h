// File services of the core: read-only access, atomic replacement, and the
// existence test the start-up uses. Each platform implements this contract
// in its own file (ficheiros_posix.cpp, ...); ficheiros_comum.cpp and
// texto.cpp are shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pacotim::plataforma {

// True when a regular file of that name exists and is not hidden. Folders are
// not seen. On POSIX a hidden file is one whose name starts with "."; on
// Windows one with the hidden or the system attribute.
bool ExisteFicheiro(const std::string& caminho);

// What tells one file from another at a path: the file it names (links
// followed), its size and its last changes. Two identities are equal only
// when the path still names the same, unchanged file, or names nothing both
// times. POSIX: device, inode, size, modification and status change times;
// Windows: volume serial, file index, size, last-write and change times.
// The status change time moves with any write, and also when the
// modification time is set back after one, which no program can undo.
struct Identidade {
    bool existe = false;
    std::uint64_t volume = 0;
    std::uint64_t indice = 0;
    std::int64_t tamanho = 0;
    // Nanoseconds (POSIX) or 100 ns units (Windows).
    std::int64_t modificacao = 0;
    std::int64_t mudanca = 0;

    bool operator==(const Identidade&) const = default;
    // The same file, whatever its size and time.
    bool MesmoFicheiro(const Identidade& o) const {
        return existe && o.existe && volume == o.volume && indice == o.indice;
    }
    // The same file, of the same size and modification time: its status
    // change time aside, which also moves when the file is renamed or
    // another takes its name.
    bool MesmoConteudo(const Identidade& o) const {
        return MesmoFicheiro(o) && tamanho == o.tamanho && modificacao == o.modificacao;
    }
};

// The identity of the file at caminho; existe is false when nothing is there
// (or only a dangling link). Raises ErroFicheiro when the path cannot be
// examined for another reason (no permission on its folder, ...).
Identidade IdentidadeDe(const std::string& caminho);

// What others may do to a file while it is open for reading.
enum class Partilha {
    Tudo,        // read, write, rename, delete (as POSIX always allows)
    SemEscrita,  // read, rename, delete: on Windows no other program changes it in place
};

// A regular file opened for reading only. Opening never creates a file, and
// refuses folders, pipes and devices (a pipe would block the caller). Reads
// from several threads at once are safe.
class FicheiroLeitura {
  public:
    explicit FicheiroLeitura(const std::string& caminho, Partilha partilha = Partilha::Tudo);
    ~FicheiroLeitura();
    FicheiroLeitura(const FicheiroLeitura&) = delete;
    FicheiroLeitura& operator=(const FicheiroLeitura&) = delete;

    std::int64_t Tamanho() const;
    // The identity of the open file itself, wherever its name now points.
    Identidade IdentidadeAberta() const;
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

// With Sim the new file is synced before it is published, and its folder
// after (the stored archive); with Nao neither (extracted files).
enum class Sincronia { Nao, Sim };

// A symbolic link at the destination.
enum class Ligacao {
    Substitui,  // the link itself is replaced, never written through (extracted files)
    Segue,      // the link is followed and its target replaced, so the link stays (the archive)
};

// Whether a write may replace what is at its destination when it publishes.
enum class Publicacao {
    Substitui,  // the file there is replaced
    SoCria,     // the name is only created, as under ApenasCria
};

// Replaces a file whole and atomically. The contract, on every platform:
// - The new file is written beside the destination (beside the link's target
//   with Ligacao::Segue) and published by Conclui() in one step. Until then
//   the destination is untouched.
// - Every failure raises ErroFicheiro naming the destination, and leaves the
//   destination exactly as it was and nothing of the new file behind, also
//   when closing fails after the new file got its name. The same holds when
//   the object goes without Conclui().
// - A folder at the destination is never replaced, with one text on every
//   platform ("Não foi possível escrever ...: é uma pasta"). An existing
//   file that this user could not open for writing is not replaced
//   ("permissão negada"); for root (the administrator), one with no write
//   bit at all. This is checked when the object is made and again just
//   before publishing.
// - The new file takes the replaced file's permission bits (0777 only: never
//   setuid, setgid or sticky), or a new file's (0666 less the umask).
// - Temporary files are ".pacotim-<pid>-<128-bit token>" in the same folder.
//   The first write of a process into a folder removes the leftovers of
//   writers that are gone, and nothing else: a regular file of this user,
//   older than an hour, that carries the mark its writer set on it (POSIX:
//   an extended attribute with this host's name; Windows: the temporary
//   attribute) and that no writer holds (POSIX: flock, which the writer
//   keeps while the file lives; Windows: the writer's handle shares
//   nothing). The mark is taken off before the file is published. Where the
//   file system takes no such mark or lock, leftovers stay.
// - With Publicacao::SoCria, and while an ApenasCria for the same path lives,
//   the file is published with a call that fails when the name exists, even
//   if it appeared after the object was made; nothing is then replaced and
//   the failure is ErroJaExiste ("já existe").
class PastaDeEscrita;
class FicheiroEmEspera;

class EscritaAtomica {
  public:
    EscritaAtomica(std::string destino, Sincronia sincronia, Ligacao ligacao = Ligacao::Substitui,
                   Publicacao publicacao = Publicacao::Substitui);
    ~EscritaAtomica();
    EscritaAtomica(const EscritaAtomica&) = delete;
    EscritaAtomica& operator=(const EscritaAtomica&) = delete;

    void Escreve(const void* dados, std::size_t n);
    // Publishes the new file. verifica, if given, runs once the file is
    // complete (and synced), immediately before it gets its name: whatever
    // it raises abandons the write, as any failure does, and goes on.
    void Conclui(const std::function<void()>& verifica = {});
    const std::string& destino() const { return destino_; }

  private:
    friend class PastaDeEscrita;
    friend class FicheiroEmEspera;
#ifndef _WIN32
    // The file nome inside an open folder, written whole at once.
    EscritaAtomica(const PastaDeEscrita& pasta, const std::string& nome, Publicacao publicacao);
    void Abre();
#endif
    // The file nome of espera's folder, with espera's bytes as the new file.
    EscritaAtomica(FicheiroEmEspera& espera, const std::string& nome, Publicacao publicacao);
    void Abandona() noexcept;
    void Largado() noexcept;
#ifndef _WIN32
    void PublicaDaEspera(const std::function<void()>& verifica);
#endif
    void Verifica(const std::function<void()>& verifica);
    void TomaModoDoDestino();
    void VerificaSubstituivel();
#ifndef _WIN32
    void Marca();  // Windows marks the file as it creates it
#endif
    void Desmarca() noexcept;

    std::string destino_;  // the path as given, for messages
    std::string alvo_;     // the file really replaced (the link's target with Segue)
    std::string temporario_;
    Sincronia sincronia_;
    bool apenasCria_ = false;
    bool marcado_ = false;  // the temporary file carries the leftover mark
    std::int64_t escritos_ = 0;
    // The folder whose hidden folder holds temporario_ (a file that waited
    // there), which learns when it leaves.
    const PastaDeEscrita* espera_ = nullptr;
#ifdef _WIN32
    void* fd_ = nullptr;  // HANDLE
#else
    int fd_ = -1;
    int pasta_;  // what alvo_ is relative to: AT_FDCWD or an open folder
    int pastaTemporario_;  // what temporario_ is relative to
#endif
};

// A folder opened once for many files written whole into it by name (the
// extraction of many entries): its path is not looked up again for each file.
// Any number of threads may write through one object.
class PastaDeEscrita {
  public:
    // Raises ErroFicheiro naming the folder when it cannot be opened.
    explicit PastaDeEscrita(std::string caminho);
    ~PastaDeEscrita();
    PastaDeEscrita(const PastaDeEscrita&) = delete;
    PastaDeEscrita& operator=(const PastaDeEscrita&) = delete;

    // EscreveFicheiro(JuntaCaminho(caminho(), nome), dados, n, Sincronia::Nao,
    // publicacao), with the same contract; nome is one component. An
    // existing file is checked only just before it is replaced.
    void EscreveFicheiro(const std::string& nome, const void* dados, std::size_t n,
                         Publicacao publicacao = Publicacao::Substitui) const;
    // The same file written in pieces: Escreve, then Conclui.
    std::unique_ptr<EscritaAtomica> Abre(const std::string& nome,
                                         Publicacao publicacao = Publicacao::Substitui) const;
    const std::string& caminho() const { return caminho_; }

    // From any thread (a signal that ends the process): removes every file
    // that waits in the hidden folder and the folder itself, and lets no
    // other be made there. Files that wait unnamed need nothing: they go
    // with the process.
    void AbandonaEsperas() const noexcept;

    struct Espera;  // the hidden folder of the files that wait (per platform)

  private:
    friend class EscritaAtomica;
    friend class FicheiroEmEspera;
    // One file that waited has left the hidden folder (renamed or removed).
    void LargaEspera() const noexcept;
    std::string caminho_;
#ifndef _WIN32
    int fd_ = -1;
#endif
    std::unique_ptr<Espera> espera_;
};

// A file whose bytes are written now and published later by name, for a
// write that must wait for a verdict (an extraction done while the archive
// is checked). The folder object must outlive it. The bytes wait either
// - unnamed (Linux, for a small file, while this process may hold more
//   descriptors): the file keeps its descriptor, and nothing of it is left
//   if the process stops; or
// - in one hidden folder per PastaDeEscrita, ".pacotim-<pid>-<token>.espera",
//   made at the first such file and removed when its last file leaves. The
//   folder is locked for as long as it lives (POSIX: flock and a mark with
//   this host's name; Windows: a handle that shares no deletion), and its
//   files need no mark or lock of their own. The first write of a process
//   into a folder removes such folders that no live writer holds, whatever
//   their age: whole when they carry this host's mark, only when empty
//   otherwise (a run killed before it marked its folder leaves it empty).
//   From Fecha on such a file holds no descriptor, so that many can wait at
//   once.
// Until Escrita takes it, the object removes the file when it goes.
class FicheiroEmEspera {
  public:
    // Creates the file, open for writing. tamanho: the bytes it will hold,
    // when known (a small one may wait unnamed). Raises ErroFicheiro naming
    // it.
    explicit FicheiroEmEspera(const PastaDeEscrita& pasta, std::int64_t tamanho = -1);
    ~FicheiroEmEspera();
    FicheiroEmEspera(const FicheiroEmEspera&) = delete;
    FicheiroEmEspera& operator=(const FicheiroEmEspera&) = delete;

    // Appends n bytes; the file must be open. Raises ErroFicheiro naming it.
    void Escreve(const void* dados, std::size_t n);
    // The bytes are all there: closes a named file's descriptor (the file
    // stays). Raises ErroFicheiro naming it.
    void Fecha();
    // Removes the file now.
    void Remove() noexcept;
    // The write of the file nome of its folder (as PastaDeEscrita::Abre's)
    // with these bytes as the new file, ready for Conclui, which publishes
    // it with the same checks and results. The file is the write's from
    // then on (also when this raises): this object holds nothing after.
    std::unique_ptr<EscritaAtomica> Escrita(const std::string& nome,
                                            Publicacao publicacao = Publicacao::Substitui);
    // Its path, for messages (the folder's for an unnamed file).
    std::string caminho() const;
    // Whether it waits unnamed.
    bool SemNome() const { return semNome_; }

  private:
    friend class EscritaAtomica;
    const PastaDeEscrita& pasta_;
    std::string temporario_;  // in the hidden folder: its name (POSIX), the whole path (Windows)
    bool semNome_ = false;
    std::int64_t escritos_ = 0;
#ifdef _WIN32
    void* fd_ = nullptr;  // HANDLE
#else
    int fd_ = -1;
#endif
};

// While an object lives, writes to exactly that path (compared as text) only
// create it: they never replace a file that is there. For the tool's
// "create" without --force, whose save goes through the archive object.
class ApenasCria {
  public:
    explicit ApenasCria(std::string caminho);
    ~ApenasCria();
    ApenasCria(const ApenasCria&) = delete;
    ApenasCria& operator=(const ApenasCria&) = delete;

    // Whether a live object marks exactly this path (for the implementations).
    static bool Marcado(const std::string& caminho);

  private:
    std::string caminho_;
};

// Where the system offers unnamed files (Linux), EscritaAtomica uses them;
// this turns that off, so tests cover the named temporary file used elsewhere.
void UsaFicheirosSemNome(bool usar);

// For tests only, never set by the program: while bytes >= 0, a write
// through EscritaAtomica that would take its file past that many bytes
// writes up to there and then fails as a full disk does. Negative turns it
// off. Any thread; it applies to every writer in the process.
void FalhaEscritasAlemDe(std::int64_t bytes);

// For tests only, never set by the program: while set (nullptr: none), f
// runs with the destination's path in EscritaAtomica::Conclui where it runs
// the check it was given, the last step before the new file takes the name.
void AntesDaVerificacaoFinal(void (*f)(const std::string& destino));

// For tests only, never set by the program: while set (nullptr: none), f
// runs with the name an atomic write gave its temporary file after each
// step that leaves that file on disk under the name: just made, and closed
// just before it takes the destination's name. Linux only.
void DepoisDosPassosDoTemporario(void (*f)(const std::string& temporario));

// The whole file in one atomic replacement.
void EscreveFicheiro(const std::string& destino, const void* dados, std::size_t n,
                     Sincronia sincronia, Publicacao publicacao = Publicacao::Substitui);

// The absolute path of the file that opening caminho opens: its folder with
// every symbolic link resolved, then its last component as given. Unlike a
// lexical clean-up, "link/../f" names the "f" beside the link's target.
// Raises ErroFicheiro when the folder cannot be resolved.
std::string CaminhoAbsoluto(const std::string& caminho);

// The reason for a system error number, in Portuguese; an unusual number
// gives a generic sentence with the number, never the C library's text.
std::string MotivoDoSistema(int numero);

}  // namespace pacotim::plataforma
