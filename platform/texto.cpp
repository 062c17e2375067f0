// Message texts shared by every platform.
#include <cerrno>
#include <cmath>
#include <iterator>

#include "erros.h"
#include "ficheiros.h"

namespace pacotim {

// Replaces each control character with one '?'. Codes below 0x20 and 0x7F are single bytes; U+0080
// to U+009F take two in UTF-8, C2 80 to C2 9F. Other bytes are copied as they are, so accented
// letters survive.
std::string Visivel(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for values
        // below 0x20.
        const auto b = static_cast<unsigned char>(texto[i]);
        if (b < 0x20 || b == 0x7F) {
            r += '?';
        } else if (b == 0xC2 && i + 1 < texto.size() &&
                   static_cast<unsigned char>(texto[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(texto[i + 1]) <= 0x9F) {
            r += '?';
            // Skips the second byte of the pair, which would otherwise be copied as a stray
            // continuation byte.
            ++i;
        } else {
            r += texto[i];
        }
    }
    return r;
}

std::string Aspas(const std::string& texto) {
    // Appended piece by piece: GCC 12 at -O3 misreports the concatenation.
    std::string r = "\"";
    r += Visivel(texto);
    r += '"';
    return r;
}

// Exact below 1024 bytes; above that, one decimal with a comma while the value is under 9.95, then
// whole numbers. 1536 gives "1,5 KB" and 10240 gives "10 KB".
std::string TamanhoLegivel(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const kUnidades[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double v = static_cast<double>(bytes) / 1024;
    std::size_t k = 0;
    // The next unit as soon as this one would round to 1024.
    while (v >= 1023.5 && k + 1 < std::size(kUnidades)) {
        v /= 1024;
        ++k;
    }
    const std::string unidade = std::string(" ") + kUnidades[k];
    // From 9.95 on, rounding to tenths would give "10,0": 10188 bytes still shows as "9,9 KB",
    // 10189 as "10 KB".
    if (v >= 9.95) return std::to_string(std::llround(v)) + unidade;
    const long long decimas = std::llround(v * 10);
    return std::to_string(decimas / 10) + "," + std::to_string(decimas % 10) + unidade;
}

namespace plataforma {

// Expects an errno value; Win32 error codes are numbered differently and would pick the wrong
// text. The phrases have no capital or full stop, so they can end a longer message.
std::string MotivoDoSistema(int numero) {
    switch (numero) {
        case ENOENT:
            return "o ficheiro ou a pasta não existe";
        case EACCES:
        case EPERM:
            return "permissão negada";
        case EEXIST:
            return "já existe";
        case ENOSPC:
            return "não há espaço livre no disco";
#ifdef EDQUOT
        case EDQUOT:
            return "a quota do disco foi excedida";
#endif
        case EISDIR:
            return "é uma pasta";
        case ENOTDIR:
            return "um componente do caminho não é uma pasta";
        case EROFS:
            return "o sistema de ficheiros só permite leitura";
        case ENAMETOOLONG:
            return "o nome é demasiado longo";
        case EIO:
            return "erro de entrada/saída do dispositivo";
        case EMFILE:
        case ENFILE:
            return "há demasiados ficheiros abertos";
        case EFBIG:
            return "o ficheiro é demasiado grande";
#ifdef ELOOP
        case ELOOP:
            return "há demasiadas ligações simbólicas no caminho";
#endif
        // Where ETXTBSY is not defined its label drops out and EBUSY still reaches the same text.
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return "o ficheiro está a ser usado";
        case EXDEV:
            return "não é possível mudar o ficheiro para outro sistema de ficheiros";
        case ENOMEM:
            return "memória insuficiente";
        case EINVAL:
            return "a operação não é válida para este ficheiro";
        case ENXIO:
        case ENODEV:
            return "o dispositivo não existe ou não está disponível";
#ifdef EOPNOTSUPP
        // On Linux ENOTSUP has this same value, so adding a case for it here would be a duplicate
        // label and not compile.
        case EOPNOTSUPP:
            return "a operação não é suportada por este sistema de ficheiros";
#endif
        default:
            // The number is kept in the text so that an unlisted error can still be identified.
            return "o sistema devolveu o erro número " + std::to_string(numero);
    }
}

}  // namespace plataforma
}  // namespace pacotim
