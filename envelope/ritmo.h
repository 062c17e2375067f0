// Keeps a front end's window alive during long work: the event pump runs at
// the operation's fixed points and, between them, whenever kIntervalo has
// passed since it last ran. Used only on the thread that runs the operation.
#pragma once

#include <chrono>

namespace pacotim {

class Ritmo {
  public:
    using Relogio = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kIntervalo{25};

    // intervalo: kIntervalo, or another spacing for tests (0: every chance).
    explicit Ritmo(std::chrono::milliseconds intervalo = kIntervalo)
        : intervalo_(intervalo), ultima_(Relogio::now()) {}

    // A fixed pump point: runs the pending events now.
    void Bombeia();
    // Runs the pending events if the interval has passed since they last ran.
    void TalvezBombeie() {
        if (Relogio::now() >= Limite()) Bombeia();
    }
    // When the next pump is due.
    Relogio::time_point Limite() const { return ultima_ + intervalo_; }

  private:
    std::chrono::milliseconds intervalo_;
    Relogio::time_point ultima_;
};

}  // namespace pacotim
