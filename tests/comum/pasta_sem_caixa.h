// A real folder that ignores letter case, for one test, inside the test's
// own temporary folder: a file system image mounted there, unmounted and
// removed again when the object goes. Linux, as root; elsewhere, or when the
// kernel or the tools are missing, the object says why it could not.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace pacotim::teste {

enum class SistemaSemCaixa {
    Ext4Casefold,  // a loop device, the folder with the casefold attribute
    Vfat,          // a loop device
    ExfatFuse,     // a loop device, mounted by exfat-fuse
};

struct TipoSemCaixa {
    const char* nome;  // a test name
    SistemaSemCaixa sistema;
    bool ligacoes;  // holds symbolic links
    // Gives one file a number per spelling (FUSE): an entry looked up under
    // another spelling is not recognised as the same.
    bool numeraPorGrafia;
};
const std::vector<TipoSemCaixa>& TiposSemCaixa();
inline void PrintTo(const TipoSemCaixa& t, std::ostream* os) {
    *os << t.nome;
}

class PastaSemCaixa {
  public:
    // Makes the image and its mount point inside `dentro`.
    PastaSemCaixa(SistemaSemCaixa sistema, const std::filesystem::path& dentro);
    ~PastaSemCaixa();
    PastaSemCaixa(const PastaSemCaixa&) = delete;
    PastaSemCaixa& operator=(const PastaSemCaixa&) = delete;

    // Empty when the folder is there; else why not, for GTEST_SKIP.
    const std::string& falta() const { return falta_; }
    // An empty folder that ignores case, on the mounted file system.
    const std::filesystem::path& pasta() const { return pasta_; }

  private:
    // Why the folder is not there, or "".
    std::string Monta(SistemaSemCaixa sistema, const std::filesystem::path& dentro);
    void Desmonta();

    std::filesystem::path montagem_;
    std::filesystem::path pasta_;
    std::string loop_;  // the loop device attached by hand, if any
    bool montado_ = false;
    std::string falta_;
};

}  // namespace pacotim::teste
