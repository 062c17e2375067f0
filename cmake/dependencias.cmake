# Optional dependencies, each under one cache option of three values:
#   AUTO (the default)  used where find_package finds it;
#   ON                  required: configuring stops when it is missing;
#   OFF                 not looked for.
# pacotim_resumo(), at the end of the top-level CMakeLists.txt, lists them.
include(FeatureSummary)

# pacotim_dependencia(OPCAO PACOTE name DEBIAN package AJUDA text
#                     DESCRICAO text PROPOSITO text)
# Declares OPCAO (AJUDA is its cache help), looks for the package PACOTE (a
# find module in cmake/ or a package config) as OPCAO asks, and sets
# OPCAO_USADA in the caller: whether PACOTE is used. DEBIAN names the Debian
# package that brings it; DESCRICAO and PROPOSITO are shown in the summary.
function(pacotim_dependencia opcao)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACOTE;DEBIAN;AJUDA;DESCRICAO;PROPOSITO" "")
  set(${opcao} AUTO CACHE STRING "${arg_AJUDA}: AUTO (where found), ON (required) or OFF")
  set_property(CACHE ${opcao} PROPERTY STRINGS AUTO ON OFF)
  # A build folder made when the option was a bool keeps its ON, which
  # meant "where found".
  get_property(tipo CACHE ${opcao} PROPERTY TYPE)
  if(tipo STREQUAL "BOOL")
    set_property(CACHE ${opcao} PROPERTY TYPE STRING)
    if(${opcao})
      set_property(CACHE ${opcao} PROPERTY VALUE AUTO)
    endif()
  endif()

  string(TOUPPER "${${opcao}}" valor)
  set(usada FALSE)
  # RECOMMENDED rather than OPTIONAL: the summary lists these and leaves out
  # the packages that Qt looks for on its own.
  set(tipo RECOMMENDED)
  if(valor STREQUAL "AUTO" OR ${opcao})
    if(NOT valor STREQUAL "AUTO")
      set(tipo REQUIRED)
    endif()
    find_package(${arg_PACOTE})
    if(${arg_PACOTE}_FOUND)
      set(usada TRUE)
    elseif(tipo STREQUAL "REQUIRED")
      message(FATAL_ERROR "${opcao}=${${opcao}}, mas ${arg_PACOTE} não foi encontrado: instale "
                          "${arg_DEBIAN}, ou configure com -D${opcao}=AUTO (usado onde existir) "
                          "ou -D${opcao}=OFF.")
    endif()
  endif()
  set_package_properties(${arg_PACOTE} PROPERTIES DESCRIPTION "${arg_DESCRICAO}" TYPE ${tipo}
                         PURPOSE "${arg_PROPOSITO} (${opcao}, pacote Debian ${arg_DEBIAN})")
  add_feature_info(${opcao} usada "${arg_PROPOSITO}")
  set(${opcao}_USADA ${usada} PARENT_SCOPE)
endfunction()

# What this configuration builds and what it found and missed, from the
# options and the packages given properties (Qt's own searches are left out).
macro(pacotim_resumo)
  feature_summary(WHAT ENABLED_FEATURES DISABLED_FEATURES
                  REQUIRED_PACKAGES_FOUND REQUIRED_PACKAGES_NOT_FOUND
                  RECOMMENDED_PACKAGES_FOUND RECOMMENDED_PACKAGES_NOT_FOUND)
endmacro()
