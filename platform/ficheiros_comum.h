// What the file services of every platform share (not for callers).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pacotim::plataforma::comum {

// Temporary files are ".pacotim-<pid>-<32 hex digits>" (Windows adds
// ".tmp"). The name alone proves nothing: a leftover is removed only when
// the file also carries the writer's mark (on Linux, or is empty with no
// mark and no process has its pid), no writer holds it and it is older than
// kIdadeDosRestos.
inline const std::string kPrefixoTemporario = ".pacotim-";
inline constexpr std::int64_t kIdadeDosRestos = 3600;  // seconds
// The hidden folder of the files that wait: the same form, with this suffix.
// It is removed, whatever its age, once no writer holds its lock.
inline const std::string kSufixoEspera = ".espera";

// Whether nome has exactly the form of a temporary name ending in sufixo.
bool FormaDeTemporario(std::string_view nome, std::string_view sufixo = {});

// 128 random bits as 32 hexadecimal digits, for a temporary name; any thread.
std::string Ficha();

// True only the first time a folder is named in this process: leftovers are
// looked for once per folder.
bool PrimeiraVezNaPasta(const std::string& pasta);

// The seam before an atomic write's last check (AntesDaVerificacaoFinal).
extern std::atomic<void (*)(const std::string&)> antesDaVerificacao;
// The seam after a temporary file's steps (DepoisDosPassosDoTemporario).
extern std::atomic<void (*)(const std::string&)> depoisDoPasso;
inline void PassoDoTemporario(const std::string& temporario) {
    if (const auto f = depoisDoPasso.load(std::memory_order_relaxed)) [[unlikely]]
        f(temporario);
}

// The write-fault seam for tests (see FalhaEscritasAlemDe): how many of the
// n bytes a file that holds `escritos` bytes may still take.
extern std::atomic<std::int64_t> limiteDeEscrita;
inline std::size_t PermitidoEscrever(std::int64_t escritos, std::size_t n) {
    const std::int64_t limite = limiteDeEscrita.load(std::memory_order_relaxed);
    if (limite < 0) [[likely]]
        return n;
    const std::int64_t resta = limite > escritos ? limite - escritos : 0;
    return static_cast<std::uint64_t>(resta) < n ? static_cast<std::size_t>(resta) : n;
}

}  // namespace pacotim::plataforma::comum
