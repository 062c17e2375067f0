// Writes a compressed envelope front to back while its content arrives in
// pieces, so that neither the content nor its stream is ever held whole.
//
// The parallel form cuts the content into fixed blocks and deflates each one
// on a worker thread, with the last 32 KiB before it as preset dictionary,
// ending every block but the last with a sync flush. The blocks are joined
// under one zlib header and the Adler-32 of the whole content, so the result
// is one ordinary zlib stream: uncompress reads it. Its bytes depend only on
// the content and the block size, never on the number of threads; a content
// of one block or less gives exactly compress2's stream. The exact form is
// compress2's stream byte for byte, deflated on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pacotim {
class Ritmo;
}

namespace pacotim::modCompression {

inline constexpr std::size_t kBlocoParalelo = 256 * 1024;

struct Compressao {
    unsigned threads = 0;  // 0: the hardware threads this process may use
    bool exacta = false;   // compress2's stream, on the caller's thread
    std::size_t bloco = kBlocoParalelo;
};

// The hardware threads this process may run on, at least 1.
unsigned ThreadsDaMaquina();

class EscritorEnvelope {
  public:
    // Starts replacing destino (atomically, synced) by the envelope of a
    // content of exactly comprimento bytes. ritmo, if given, is pumped while
    // the writer waits for its workers. Raises ErroZlib for a bad level.
    EscritorEnvelope(const std::string& destino, std::int32_t comprimento, std::int16_t level,
                     const Compressao& compressao, Ritmo* ritmo = nullptr);
    // Abandons the write unless Conclui() returned: destino stays as it was.
    ~EscritorEnvelope();
    EscritorEnvelope(const EscritorEnvelope&) = delete;
    EscritorEnvelope& operator=(const EscritorEnvelope&) = delete;

    // The next n bytes of the content.
    void Escreve(const void* dados, std::size_t n);
    // The next n bytes of the content, which le(destino, k) puts straight
    // into the writer's own buffers, k bytes at a time, in order.
    using Leitor = std::function<void(std::uint8_t* destino, std::size_t k)>;
    void EscreveCom(std::size_t n, const Leitor& le);
    // Finishes the stream and replaces destino. Raises unless exactly
    // comprimento bytes were written.
    void Conclui();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pacotim::modCompression
