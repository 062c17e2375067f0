# Installs the build tree ARVORE into a fresh PREFIXO.
file(REMOVE_RECURSE ${PREFIXO})
set(ENV{DESTDIR} "")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${ARVORE} --prefix ${PREFIXO}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install falhou (${rc})")
endif()
