# Debian's hardening flags, as dpkg-buildflags gives them with every hardening
# feature (fortified functions, stack protector, read-only relocations bound
# at start): what a Debian package's programs are built with. AUTO uses them
# where dpkg-buildflags is found, in an optimised native build that is not
# sanitised; the build type keeps choosing optimisation and debug information.
set(PACOTIM_HARDENING AUTO CACHE STRING
    "Compile with Debian's hardening flags from dpkg-buildflags: AUTO (optimised native builds, where found), ON (required) or OFF")
set_property(CACHE PACOTIM_HARDENING PROPERTY STRINGS AUTO ON OFF)

set(PACOTIM_ENDURECIDO FALSE)
string(TOUPPER "${PACOTIM_HARDENING}" valor)
if(valor STREQUAL "AUTO")
  if(NOT CMAKE_CROSSCOMPILING AND NOT PACOTIM_SANITIZE AND NOT PACOTIM_FUZZ
     AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    find_program(PACOTIM_DPKG_BUILDFLAGS dpkg-buildflags)
    if(PACOTIM_DPKG_BUILDFLAGS)
      set(PACOTIM_ENDURECIDO TRUE)
    endif()
  endif()
elseif(PACOTIM_HARDENING)
  find_program(PACOTIM_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT PACOTIM_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "PACOTIM_HARDENING=${PACOTIM_HARDENING}, mas o dpkg-buildflags não foi "
                        "encontrado: instale dpkg-dev, ou configure com -DPACOTIM_HARDENING=AUTO ou OFF.")
  endif()
  set(PACOTIM_ENDURECIDO TRUE)
endif()

if(PACOTIM_ENDURECIDO)
  # Paths stay absolute in the debug information, as in any other build.
  set(opcoes "hardening=+all reproducible=-fixfilepath,-fixdebugpath $ENV{DEB_BUILD_MAINT_OPTIONS}")
  foreach(grupo CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${opcoes}"
                            ${PACOTIM_DPKG_BUILDFLAGS} --get ${grupo}
                    OUTPUT_VARIABLE bandeiras OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${grupo} falhou (${rc}).")
    endif()
    separate_arguments(bandeiras UNIX_COMMAND "${bandeiras}")
    list(FILTER bandeiras EXCLUDE REGEX "^-(g[0-9]*|O[0-9sgz]?)$")
    list(JOIN bandeiras " " ${grupo})
  endforeach()
  # Before the build type's flags, as CXXFLAGS and LDFLAGS from the
  # environment would be.
  string(PREPEND CMAKE_CXX_FLAGS "${CPPFLAGS} ${CXXFLAGS} ")
  foreach(tipo EXE SHARED MODULE)
    string(PREPEND CMAKE_${tipo}_LINKER_FLAGS "${LDFLAGS} ")
  endforeach()
endif()
add_feature_info(PACOTIM_HARDENING PACOTIM_ENDURECIDO
                 "programas com as opções de endurecimento do Debian (dpkg-buildflags)")
