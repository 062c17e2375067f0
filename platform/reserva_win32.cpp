/*
 * Builds the growing area on one VirtualAlloc reservation, committing whole pages from its start
 * upwards. Windows releases such a reservation only as a whole, so Entrega decommits the surplus
 * pages and hands over the base address, with Liberta to release it later. Nulling p_ there keeps
 * the destructor from releasing it too.
 */
#include "reserva.h"

#include <windows.h>

#include <algorithm>
#include <new>

namespace pacotim::plataforma {
namespace {

std::size_t Pagina() {
    static const std::size_t p = [] {
        SYSTEM_INFO i;
        GetSystemInfo(&i);
        return static_cast<std::size_t>(i.dwPageSize);
    }();
    return p;
}

std::size_t EmPaginas(std::size_t n) {
    const std::size_t g = Pagina();
    return (n + g - 1) / g * g;
}

void Liberta(std::uint8_t* p, std::size_t) {
    // MEM_RELEASE requires a size of 0 and the base address of the reservation, so the size passed
    // in goes unused.
    VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace

AreaReservada::AreaReservada(std::size_t maximo) : maximo_(EmPaginas(std::max<std::size_t>(maximo, 1))) {
    p_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, maximo_, MEM_RESERVE, PAGE_NOACCESS));
    if (!p_) throw std::bad_alloc();
}

AreaReservada::~AreaReservada() {
    if (p_) Liberta(p_, maximo_);
}

void AreaReservada::Compromete(std::size_t n) {
    const std::size_t m = EmPaginas(std::min(n, maximo_));
    if (m <= comprometido_) return;
    // Commits only the pages past those already committed; the earlier ones keep their content and
    // address.
    if (!VirtualAlloc(p_ + comprometido_, m - comprometido_, MEM_COMMIT, PAGE_READWRITE))
        throw std::bad_alloc();
    comprometido_ = m;
}

Bytes AreaReservada::Entrega(std::size_t n) {
    const std::size_t k = std::min(n, comprometido_);
    // With 4096-byte pages, 20480 bytes committed and n = 5000, m is 8192 and the last 12288 bytes
    // are decommitted.
    const std::size_t m = EmPaginas(std::max<std::size_t>(k, 1));
    // The reservation is released whole at the end; the pages past the
    // content are given back now.
    if (m < comprometido_) VirtualFree(p_ + m, comprometido_ - m, MEM_DECOMMIT);
    Bytes b = Bytes::Adopta(p_, k, &Liberta, maximo_);
    p_ = nullptr;
    comprometido_ = 0;
    return b;
}

bool PreparaEscrita(std::uint8_t*, std::size_t) {
    return false;
}

bool PreparaEscritaExiste() {
    return false;
}

}  // namespace pacotim::plataforma
