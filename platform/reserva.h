// An output area whose start never moves: address space for its largest
// size is reserved once and memory is committed as it grows, so growing
// copies nothing and only the pages written cost memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace pacotim::plataforma {

class AreaReservada {
  public:
    // Reserves room for up to maximo bytes; raises std::bad_alloc when the
    // system has no address space for it.
    explicit AreaReservada(std::size_t maximo);
    ~AreaReservada();
    AreaReservada(const AreaReservada&) = delete;
    AreaReservada& operator=(const AreaReservada&) = delete;

    // Makes the first n bytes (n <= maximo) writable, keeping what they hold;
    // never shrinks. Raises std::bad_alloc when the system refuses.
    void Compromete(std::size_t n);

    std::uint8_t* data() { return p_; }
    // The bytes committed so far, a whole number of pages.
    std::size_t comprometido() const { return comprometido_; }

    // Hands the first n bytes over as a block and gives the pages past them
    // back to the system; the area is left with nothing.
    Bytes Entrega(std::size_t n);

  private:
    std::uint8_t* p_ = nullptr;
    std::size_t maximo_;
    std::size_t comprometido_ = 0;
};

// Faults in the n committed bytes at p for writing without changing them, so
// that a later write there does not wait for the system to zero the pages.
// False where the system cannot.
bool PreparaEscrita(std::uint8_t* p, std::size_t n);

// False where PreparaEscrita never can.
bool PreparaEscritaExiste();

}  // namespace pacotim::plataforma
