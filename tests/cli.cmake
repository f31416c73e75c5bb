# The grammask program run on fixtures, and the installed package consumed from C and C++.
grammask_test(cli_test cli_test.cpp)
target_compile_definitions(cli_test PRIVATE
  GRAMMASK_CLI="$<TARGET_FILE:grammask_cli>"
  GRAMMASK_CLI_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/cli"
  GRAMMASK_CLI_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_test grammask_cli)

# Installs the build tree into a scratch prefix, so it needs the whole build done first.
find_program(GRAMMASK_PKG_CONFIG pkg-config)
set(installed_programs "")
foreach(program ${GRAMMASK_INSTALLED_PROGRAMS})
  list(APPEND installed_programs "$<TARGET_FILE_NAME:${program}>")
endforeach()
list(JOIN installed_programs "," installed_programs)
list(JOIN GRAMMASK_PUBLIC_HEADERS "," installed_headers)
# The subproject's own build of the library; the test runs beside the others.
set(GRAMMASK_INSTALL_TEST_JOBS 4 CACHE STRING "Compile jobs of the install test's subproject build")
add_test(NAME install_and_consume
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_and_consume
    -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DBINDIR=${CMAKE_INSTALL_BINDIR}
    -DPROGRAMS=${installed_programs}
    -DHEADERS=${installed_headers}
    -DROOT_DIR=${PROJECT_SOURCE_DIR}
    -DJOBS=${GRAMMASK_INSTALL_TEST_JOBS}
    -DVERSION=${PROJECT_VERSION}
    -DPKG_CONFIG=${GRAMMASK_PKG_CONFIG}
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DSANITIZE=${GRAMMASK_SANITIZE}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_and_consume.cmake)
set_tests_properties(install_and_consume PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
