// The roads the readings take, as the reader counts them.
#pragma once

#include "envelope/modCompression.h"

namespace pacotim::teste {

// Counts the readings of whole streams from its birth on, per road.
class ContaEstradas {
  public:
    ContaEstradas() : antes_(modCompression::EstradasTomadas()) {}
    // The readings since then.
    modCompression::Estradas Desde() const {
        const modCompression::Estradas a = modCompression::EstradasTomadas();
        return {a.pecas - antes_.pecas, a.isal - antes_.isal, a.zlib - antes_.zlib,
                a.recomecos - antes_.recomecos};
    }
    // Every reading since then read the pieces on their own, and none
    // started over.
    bool SoPecas() const {
        const auto d = Desde();
        return d.pecas > 0 && d.isal == 0 && d.zlib == 0 && d.recomecos == 0;
    }

  private:
    modCompression::Estradas antes_;
};

}  // namespace pacotim::teste
