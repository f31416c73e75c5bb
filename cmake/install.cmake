# Installation: headers, the static and shared libraries, the programs, a CMake package
# (find_package(grammask) -> grammask::grammask, and grammask::shared) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GRAMMASK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/grammask)
set(GRAMMASK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(GRAMMASK_INSTALLED_LIBRARIES grammask)
if(TARGET grammask_shared)
  list(APPEND GRAMMASK_INSTALLED_LIBRARIES grammask_shared)
endif()
install(TARGETS ${GRAMMASK_INSTALLED_LIBRARIES} EXPORT grammaskTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The public headers (cmake/public_headers.cmake), each under its folder inside
# include/grammask/, which the targets advertise as their include directory.
set(GRAMMASK_INSTALL_INCLUDEDIR include/grammask)
foreach(header ${GRAMMASK_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${GRAMMASK_INSTALL_INCLUDEDIR}/${folder})
endforeach()

set(GRAMMASK_INSTALLED_PROGRAMS "")
if(GRAMMASK_TOOLS)
  set(GRAMMASK_INSTALLED_PROGRAMS rawioprobe grammask_cli selfcheck)
  install(TARGETS ${GRAMMASK_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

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
# -lgrammask takes the shared library where it is installed, which brings the C++ runtime
# itself; the runtime is then needed only by a static link (pkg-config --static).
list(TRANSFORM GRAMMASK_CXX_RUNTIME PREPEND -l OUTPUT_VARIABLE runtime_flags)
list(JOIN runtime_flags " " runtime_flags)
if(TARGET grammask_shared)
  set(GRAMMASK_PC_LIBS "")
  set(GRAMMASK_PC_LIBS_PRIVATE "${runtime_flags}")
else()
  set(GRAMMASK_PC_LIBS " ${runtime_flags}")
  set(GRAMMASK_PC_LIBS_PRIVATE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/grammask.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/grammask.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/grammask.pc DESTINATION ${GRAMMASK_PKGCONFIG_DIR})
