// The worker threads that the readers of an envelope share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pacotim::modCompression {

// A pool that grows with its work: a task queued while no worker is idle
// starts one, up to maximo. A task is told which worker runs it (0 to
// maximo - 1), so that its owner may keep state per worker; it must not
// raise. The destructor drops the tasks still queued and waits for those
// running, so the pool is declared after whatever its tasks use.
class Fios {
  public:
    explicit Fios(unsigned maximo);
    ~Fios();
    Fios(const Fios&) = delete;
    Fios& operator=(const Fios&) = delete;

    // Queues a task; false, and the task dropped, when no worker runs and
    // none could start.
    bool Junta(std::function<void(unsigned fio)> tarefa);
    unsigned maximo() const { return maximo_; }

  private:
    void Corre(unsigned fio);

    const unsigned maximo_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void(unsigned)>> fila_;
    std::size_t livres_ = 0;  // workers waiting for a task
    bool fim_ = false;
    std::vector<std::thread> fios_;
};

// The threads that inflate a stream in pieces: DefineThreadsDeLeitura's
// count, or else the machine's.
unsigned ThreadsDeLeitura();

}  // namespace pacotim::modCompression
