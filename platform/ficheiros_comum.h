// What the file services of every platform share (not for callers).
#pragma once

#include <string>
#include <string_view>

namespace pacotim::plataforma::comum {

// Temporary files are ".pacotim-<pid>-<letters>": the pid tells a later
// process whether the writer is gone.
inline const std::string kPrefixoTemporario = ".pacotim-";

// The writer's pid in a temporary name, or 0 when it is not one of ours.
long PidDoTemporario(std::string_view nome);

// Ten random letters and digits that end a temporary name; any thread.
std::string LetrasAleatorias();

// True only the first time a folder is named in this process: leftovers are
// looked for once per folder.
bool PrimeiraVezNaPasta(const std::string& pasta);

}  // namespace pacotim::plataforma::comum
