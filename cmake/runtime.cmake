# The library is C++ inside: a program linked by the C compiler (a C-only project, through the
# CMake package or add_subdirectory) needs the C++ runtime named on its link line. The runtime is
# what the C++ compiler links beyond what the C compiler does (for g++ and clang++ on glibc,
# libstdc++ and libm); a C++ link brings it by itself, so it is added only to other links.
set(GRAMMASK_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM GRAMMASK_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES GRAMMASK_CXX_RUNTIME)
foreach(lib ${GRAMMASK_CXX_RUNTIME})
  target_link_libraries(grammask INTERFACE $<$<NOT:$<LINK_LANGUAGE:CXX>>:${lib}>)
endforeach()
