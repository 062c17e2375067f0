# GoogleTest built from its sources with the project's compiler, for a cross
# build where no prebuilt GoogleTest for the target exists.
set(PACOTIM_GTEST_FONTES /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${PACOTIM_GTEST_FONTES}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing at ${PACOTIM_GTEST_FONTES} (Debian: googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${PACOTIM_GTEST_FONTES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
