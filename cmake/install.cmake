# Installation: headers, the static library, the programs, a CMake package
# (find_package(grammask) -> grammask::grammask) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GRAMMASK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/grammask)
set(GRAMMASK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS grammask EXPORT grammaskTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The targets advertise INSTALL_INTERFACE:include, so the headers go exactly there.
install(FILES ${PROJECT_SOURCE_DIR}/grammar/grammar.h DESTINATION include/grammar)
install(FILES ${PROJECT_SOURCE_DIR}/schema/schema.h ${PROJECT_SOURCE_DIR}/schema/schema_ext.h
  DESTINATION include/schema)
install(FILES ${PROJECT_SOURCE_DIR}/engine/engine.h DESTINATION include/engine)

set(GRAMMASK_INSTALLED_PROGRAMS rawioprobe grammask_cli)
if(TARGET selfcheck)
  list(APPEND GRAMMASK_INSTALLED_PROGRAMS selfcheck)
endif()
install(TARGETS ${GRAMMASK_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT grammaskTargets NAMESPACE grammask:: DESTINATION ${GRAMMASK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/grammaskConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/grammaskConfig.cmake
  INSTALL_DESTINATION ${GRAMMASK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/grammaskConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/grammaskConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/grammaskConfigVersion.cmake
  DESTINATION ${GRAMMASK_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so `cmake --install --prefix`
# can put the tree anywhere after configuring.
file(RELATIVE_PATH GRAMMASK_PC_TO_PREFIX
  /prefix/${GRAMMASK_PKGCONFIG_DIR} /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/grammask.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/grammask.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/grammask.pc DESTINATION ${GRAMMASK_PKGCONFIG_DIR})
