// A heap byte block that is not zero-filled on allocation, so a large output
// area costs memory only where it is written. It may also own a block mapped
// elsewhere, which its own function releases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace pacotim {

class Bytes {
  public:
    Bytes() = default;

    // A block of n bytes with undefined contents.
    static Bytes PorIniciar(std::size_t n) {
        Bytes b;
        b.p_.reset(static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n)));
        if (!b.p_) throw std::bad_alloc();
        b.n_ = n;
        return b;
    }

    // Releases a block taken over by Adopta: liberta(p, extensao).
    using Libertador = void (*)(std::uint8_t* p, std::size_t extensao);

    // Takes over the n bytes at p. Such a block never moves: Encolhe keeps
    // it whole.
    static Bytes Adopta(std::uint8_t* p, std::size_t n, Libertador liberta,
                        std::size_t extensao) {
        Bytes b;
        b.p_ = Posse(p, Liberta{liberta, extensao});
        b.n_ = n;
        return b;
    }

    // Keeps the first n bytes (n <= size()); the rest goes back to the system.
    void Encolhe(std::size_t n) {
        if (n >= n_) return;
        if (p_.get_deleter().liberta) {
            n_ = n;
            return;
        }
        if (void* q = std::realloc(p_.get(), n == 0 ? 1 : n)) {
            (void)p_.release();
            p_.reset(static_cast<std::uint8_t*>(q));
        }
        n_ = n;
    }

    std::uint8_t* data() { return p_.get(); }
    const std::uint8_t* data() const { return p_.get(); }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return p_.get()[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return p_.get()[i]; }

  private:
    struct Liberta {
        Liberta() noexcept {}
        Liberta(Libertador f, std::size_t n) noexcept : liberta(f), extensao(n) {}
        void operator()(std::uint8_t* p) const {
            if (liberta)
                liberta(p, extensao);
            else
                std::free(p);
        }
        Libertador liberta = nullptr;
        std::size_t extensao = 0;
    };
    using Posse = std::unique_ptr<std::uint8_t, Liberta>;
    Posse p_;
    std::size_t n_ = 0;
};

// Signed 32-bit numbers, little-endian, as every length in the file formats.
inline std::int32_t LeInt32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

inline void EscreveInt32(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

}  // namespace pacotim
