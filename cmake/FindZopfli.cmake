# The zopfli deflater: Zopfli_FOUND and the imported target Zopfli::Zopfli.
find_path(ZOPFLI_INCLUDE_DIR zopfli/deflate.h)
find_library(ZOPFLI_LIBRARY NAMES zopfli)
mark_as_advanced(ZOPFLI_INCLUDE_DIR ZOPFLI_LIBRARY)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Zopfli REQUIRED_VARS ZOPFLI_LIBRARY ZOPFLI_INCLUDE_DIR)
if(Zopfli_FOUND AND NOT TARGET Zopfli::Zopfli)
  add_library(Zopfli::Zopfli UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Zopfli::Zopfli PROPERTIES IMPORTED_LOCATION "${ZOPFLI_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${ZOPFLI_INCLUDE_DIR}")
endif()
