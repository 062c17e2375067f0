# Installs the build tree ARVORE into PREFIXO. Files that are up to date are
# left alone, and the lock makes a second test run of the same tree wait
# rather than rewrite the tool while the first one runs it.
file(LOCK ${PREFIXO}.lock GUARD PROCESS TIMEOUT 600)
set(ENV{DESTDIR} "")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${ARVORE} --prefix ${PREFIXO}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install falhou (${rc})")
endif()
