# Installs the build tree into a scratch prefix, then builds and runs consumers against the
# installed files only: a C++ program and a C-only project through find_package(grammask) (the
# static library), and a C11 program through pkg-config (the shared one). Last, a C++ project
# that takes the source tree in with add_subdirectory and links the alias grammask::grammask.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what expected)
  if(NOT step_output STREQUAL expected)
    message(FATAL_ERROR "${what} printed '${step_output}', not '${expected}'")
  endif()
endfunction()

# An instrumented library links only into instrumented programs.
set(extra_flags "")
if(SANITIZE)
  set(extra_flags -fsanitize=address,undefined)
endif()
string(JOIN " " extra_flags_text ${extra_flags})
set(c_result "accepted 31 bytes, can end\n")
set(cxx_result "accepted 31 bytes, can end; forced after {\"s: core\"\n")

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
string(REPLACE "," ";" programs "${PROGRAMS}")
list(TRANSFORM programs PREPEND ${BINDIR}/)
string(REPLACE "," ";" headers "${HEADERS}")
list(TRANSFORM headers PREPEND include/grammask/)
foreach(f ${headers} ${LIBDIR}/libgrammask.a ${LIBDIR}/libgrammask.so ${programs}
          ${LIBDIR}/pkgconfig/grammask.pc ${LIBDIR}/cmake/grammask/grammaskConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install did not put ${f}")
  endif()
endforeach()

# The headers stay in grammask's own folder, and only the public ones are installed.
file(GLOB include_top RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT include_top STREQUAL "grammask")
  message(FATAL_ERROR "install put ${include_top} in include/, not only grammask/")
endif()
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include/grammask ${prefix}/include/grammask/*)
string(REPLACE "," ";" public_headers "${HEADERS}")
list(SORT installed_headers)
list(SORT public_headers)
if(NOT installed_headers STREQUAL public_headers)
  message(FATAL_ERROR "install put ${installed_headers} in include/grammask/, not ${public_headers}")
endif()

run_step("installed grammask" ${prefix}/${BINDIR}/grammask --version)
expect_output("installed grammask" "grammask ${VERSION}\n")

foreach(lang cxx c)
  run_step("${lang} consumer configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/${lang}
    -B ${WORK_DIR}/${lang} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${extra_flags_text}" "-DCMAKE_CXX_FLAGS=${extra_flags_text}"
    "-DCMAKE_EXE_LINKER_FLAGS=${extra_flags_text}")
  run_step("${lang} consumer build" ${CMAKE_COMMAND} --build ${WORK_DIR}/${lang})
  run_step("${lang} consumer" ${WORK_DIR}/${lang}/${lang}_consumer)
  expect_output("${lang} consumer" "${${lang}_result}")
endforeach()

# The source tree as a subproject, built apart with its default options.
run_step("subproject configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/subproject
  -B ${WORK_DIR}/subproject -DGRAMMASK_SOURCE_DIR=${ROOT_DIR} -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run_step("subproject build" ${CMAKE_COMMAND} --build ${WORK_DIR}/subproject -j ${JOBS})
run_step("subproject consumer" ${WORK_DIR}/subproject/cxx_consumer)
expect_output("subproject consumer" "${cxx_result}")

# The C consumer through pkg-config, which a fresh machine may lack: then this part is
# reported as skipped (the test's skip pattern), not failed.
if(NOT PKG_CONFIG)
  message("SKIPPED: the pkg-config consumer needs pkg-config (Debian package pkgconf)")
  return()
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run_step("pkg-config" ${PKG_CONFIG} --cflags --libs grammask)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
run_step("pkg-config consumer build" ${C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror
  ${extra_flags} ${SOURCE_DIR}/consumer.c ${pc_flags} -Wl,-rpath,${prefix}/${LIBDIR}
  -o ${WORK_DIR}/pc_consumer)
run_step("pkg-config consumer" ${WORK_DIR}/pc_consumer)
expect_output("pkg-config consumer" "${c_result}")
