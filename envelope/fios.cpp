/*
 * Tasks are taken in arrival order by threads started on demand: Junta queues one and wakes a
 * worker, and Corre takes it under the mutex and runs it unlocked.
 */
#include "fios.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pacotim::modCompression {

Fios::Fios(unsigned maximo) : maximo_(std::max(1u, maximo)) {}

Fios::~Fios() {
    {
        std::lock_guard<std::mutex> g(m_);
        fim_ = true;
    }
    cv_.notify_all();
    for (auto& t : fios_) t.join();
}

bool Fios::Junta(std::function<void(unsigned)> tarefa) {
    bool comeca;
    {
        std::lock_guard<std::mutex> g(m_);
        fila_.push_back(std::move(tarefa));
        // With one idle worker and two tasks queued, 1 < 2 starts another thread.
        comeca = livres_ < fila_.size() && fios_.size() < maximo_;
    }
    if (comeca) {
        try {
            // fios_ changes here outside the mutex, so calls to Junta must not overlap.
            const auto fio = static_cast<unsigned>(fios_.size());
            fios_.emplace_back([this, fio] { Corre(fio); });
        } catch (const std::system_error&) {
            // An existing worker can still take the task; with none, it is still at the back.
            if (fios_.empty()) {
                std::lock_guard<std::mutex> g(m_);
                fila_.pop_back();
                return false;
            }
        }
    }
    cv_.notify_one();
    return true;
}

void Fios::Corre(unsigned fio) {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        ++livres_;
        cv_.wait(g, [&] { return fim_ || !fila_.empty(); });
        --livres_;
        if (fim_) return;
        auto tarefa = std::move(fila_.front());
        fila_.pop_front();
        g.unlock();
        tarefa(fio);
        g.lock();
    }
}

}  // namespace pacotim::modCompression
