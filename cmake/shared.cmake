# libgrammask.so: the library again, as a shared, position-independent build for C programs
# that link it dynamically and for the Python package, which loads it with ctypes. It compiles
# the static library's own sources with its own flags (read through generator expressions, so
# sources other folders add later are included too), leaving the static library exactly as it
# is. Only the public C API is exported (exports.map); the C++ internals stay inside.
add_library(grammask_shared SHARED $<TARGET_PROPERTY:grammask,SOURCES>)
add_library(grammask::shared ALIAS grammask_shared)
set_target_properties(grammask_shared PROPERTIES
  OUTPUT_NAME grammask
  EXPORT_NAME shared
  # Releases before 1.0 keep their ABI within a minor version, as the CMake package's version
  # check does.
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
  POSITION_INDEPENDENT_CODE ON
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
target_include_directories(grammask_shared PRIVATE $<TARGET_PROPERTY:grammask,INCLUDE_DIRECTORIES>)
target_include_directories(grammask_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:include/grammask>)
target_compile_definitions(grammask_shared PRIVATE $<TARGET_PROPERTY:grammask,COMPILE_DEFINITIONS>)
target_compile_options(grammask_shared PRIVATE $<TARGET_PROPERTY:grammask,COMPILE_OPTIONS>)
target_link_libraries(grammask_shared PRIVATE $<TARGET_PROPERTY:grammask,LINK_LIBRARIES>)
target_link_options(grammask_shared PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map -Wl,--no-undefined)
