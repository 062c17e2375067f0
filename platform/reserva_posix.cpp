/*
 * Builds the growing area on one mmap reservation whose pages stay inaccessible until mprotect
 * opens them. Sizes are rounded up to whole pages. Entrega trims the mapping, passes it to a Bytes
 * block with Desmapeia as its release function, and nulls p_ so that the destructor does not unmap
 * it again.
 */
#include "reserva.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace pacotim::plataforma {
namespace {

std::size_t Pagina() {
    static const auto p = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return p;
}

std::size_t EmPaginas(std::size_t n) {
    const std::size_t g = Pagina();
    // With 4096-byte pages, 1 and 4096 both give 4096, and 4097 gives 8192.
    return (n + g - 1) / g * g;
}

void Desmapeia(std::uint8_t* p, std::size_t n) {
    munmap(p, n);
}

}  // namespace

AreaReservada::AreaReservada(std::size_t maximo) : maximo_(EmPaginas(std::max<std::size_t>(maximo, 1))) {
    // Reserved pages are neither readable nor counted against memory until
    // committed.
    void* q = mmap(nullptr, maximo_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (q == MAP_FAILED) throw std::bad_alloc();
    p_ = static_cast<std::uint8_t*>(q);
}

AreaReservada::~AreaReservada() {
    if (p_) Desmapeia(p_, maximo_);
}

void AreaReservada::Compromete(std::size_t n) {
    const std::size_t m = EmPaginas(std::min(n, maximo_));
    if (m <= comprometido_) return;
    if (mprotect(p_ + comprometido_, m - comprometido_, PROT_READ | PROT_WRITE) != 0)
        throw std::bad_alloc();
    // Updated only after mprotect succeeds, so a refused growth leaves the count true.
    comprometido_ = m;
}

Bytes AreaReservada::Entrega(std::size_t n) {
    // At least one page is kept even for n = 0, because munmap rejects a zero length.
    const std::size_t m = EmPaginas(std::max<std::size_t>(std::min(n, comprometido_), 1));
    if (m < maximo_) Desmapeia(p_ + m, maximo_ - m);
    Bytes b = Bytes::Adopta(p_, std::min(n, comprometido_), &Desmapeia, m);
    p_ = nullptr;
    comprometido_ = 0;
    return b;
}

bool PreparaEscrita(std::uint8_t* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
    const std::size_t g = Pagina();
    // madvise needs a page-aligned start, so p is rounded down and the length grows to match: 100
    // bytes into a page with n = 50 covers 150 bytes.
    const auto inicio = reinterpret_cast<std::uintptr_t>(p) / g * g;
    const std::size_t extra = reinterpret_cast<std::uintptr_t>(p) - inicio;
    return madvise(reinterpret_cast<void*>(inicio), n + extra, MADV_POPULATE_WRITE) == 0;
#else
    (void)p, (void)n;
    return false;
#endif
}

bool PreparaEscritaExiste() {
#ifdef MADV_POPULATE_WRITE
    return true;
#else
    return false;
#endif
}

}  // namespace pacotim::plataforma
