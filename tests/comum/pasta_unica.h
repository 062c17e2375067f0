// mkdtemp on every system: Windows has none, so there the trailing XXXXXX
// become random letters until a new folder is made.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <random>
#else
#include <stdlib.h>
#endif

namespace pacotim::teste {

// Replaces the XXXXXX that end modelo and creates that folder, private to
// this user; false when it cannot.
inline bool CriaPastaUnica(std::string& modelo) {
#ifdef _WIN32
    static std::mt19937_64 gerador{std::random_device{}()};
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t x = modelo.size() - 6;
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        for (std::size_t i = x; i < modelo.size(); ++i)
            modelo[i] = kLetras[gerador() % (sizeof kLetras - 1)];
        std::error_code ec;
        if (std::filesystem::create_directory(modelo, ec)) return true;
        if (ec) return false;
    }
    return false;
#else
    return ::mkdtemp(modelo.data()) != nullptr;
#endif
}

}  // namespace pacotim::teste
