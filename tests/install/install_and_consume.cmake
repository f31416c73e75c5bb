# Installs the build tree into a scratch prefix, then builds and runs two consumers against
# the installed files only: a C11 program through pkg-config and a C++ program through
# find_package(grammask).
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# An instrumented library links only into instrumented programs.
set(extra_flags "")
if(SANITIZE)
  set(extra_flags -fsanitize=address,undefined)
endif()

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
string(REPLACE "," ";" programs "${PROGRAMS}")
list(TRANSFORM programs PREPEND ${BINDIR}/)
foreach(f include/grammar/grammar.h include/schema/schema.h ${LIBDIR}/libgrammask.a ${programs}
          ${LIBDIR}/pkgconfig/grammask.pc ${LIBDIR}/cmake/grammask/grammaskConfig.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install did not put ${f}")
  endif()
endforeach()

run_step("installed grammask" ${prefix}/${BINDIR}/grammask --version)
if(NOT step_output STREQUAL "grammask ${VERSION}\n")
  message(FATAL_ERROR "installed grammask printed '${step_output}'")
endif()

string(JOIN " " extra_flags_text ${extra_flags})
run_step("C++ consumer configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/cxx -B ${WORK_DIR}/cxx
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${extra_flags_text}" "-DCMAKE_EXE_LINKER_FLAGS=${extra_flags_text}")
run_step("C++ consumer build" ${CMAKE_COMMAND} --build ${WORK_DIR}/cxx)
run_step("C++ consumer" ${WORK_DIR}/cxx/cxx_consumer)
if(NOT step_output STREQUAL "accepted 31 bytes, can end; forced after {\"s: core\"\n")
  message(FATAL_ERROR "C++ consumer printed '${step_output}'")
endif()

# The C consumer goes through pkg-config, which a fresh machine may lack: then
# this part is reported as skipped (the test's skip pattern), not failed.
if(NOT PKG_CONFIG)
  message("SKIPPED: the C consumer needs pkg-config (Debian package pkgconf)")
  return()
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run_step("pkg-config" ${PKG_CONFIG} --cflags --libs grammask)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
run_step("C consumer build" ${C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror ${extra_flags}
  ${SOURCE_DIR}/consumer.c ${pc_flags} -o ${WORK_DIR}/c_consumer)
run_step("C consumer" ${WORK_DIR}/c_consumer)
if(NOT step_output STREQUAL "accepted 31 bytes, can end\n")
  message(FATAL_ERROR "C consumer printed '${step_output}'")
endif()

