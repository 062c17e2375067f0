# Run by cpack after it builds the packages. CMake 3.25 writes the -dbgsym
# package's md5sums with absolute build paths and gives that package no
# documentation folder, which dpkg --verify and lintian reject. Each .ddeb is
# rebuilt with sums relative to the root and with
# usr/share/doc/NAME-dbgsym -> NAME, as Debian's own debug packages have; it
# depends on exactly that version of NAME, which carries the copyright file
# and the changelog.
foreach(pacote IN LISTS CPACK_PACKAGE_FILES)
  if(NOT pacote MATCHES "\\.ddeb$")
    continue()
  endif()
  set(raiz ${pacote}.raiz)
  file(REMOVE_RECURSE ${raiz})
  execute_process(COMMAND dpkg-deb -R ${pacote} ${raiz} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -f ${pacote} Package
    OUTPUT_VARIABLE nome OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" principal "${nome}")

  file(GLOB_RECURSE ficheiros LIST_DIRECTORIES false RELATIVE ${raiz} ${raiz}/usr/*)
  list(SORT ficheiros)
  set(somas "")
  foreach(f IN LISTS ficheiros)
    file(MD5 ${raiz}/${f} soma)
    string(APPEND somas "${soma}  ${f}\n")
  endforeach()
  file(WRITE ${raiz}/DEBIAN/md5sums "${somas}")

  file(MAKE_DIRECTORY ${raiz}/usr/share/doc)
  file(CREATE_LINK ${principal} ${raiz}/usr/share/doc/${nome} SYMBOLIC)
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${raiz} ${pacote}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${raiz})
endforeach()
