# The Python package's tests: pytest over the package in the source tree and
# the shared library in the build tree, one ctest entry per test file. They
# report themselves skipped when the interpreter lacks pytest or NumPy, and
# under the sanitizers (an instrumented library cannot load into a plain
# interpreter; the plain build runs them).
if(EXISTS /usr/bin/python3)
  set(python_default /usr/bin/python3)  # Debian's, which sees Debian's python3-* packages
else()
  find_program(python_default python3)
endif()
set(GRAMMASK_PYTHON "${python_default}" CACHE FILEPATH "Python interpreter for the package's tests")

set(python_tests bitmask grammar vocabulary matcher processor sampling threads)
set(python_skip "")
if(GRAMMASK_SANITIZE OR GRAMMASK_TSAN)
  set(python_skip "skipped: the sanitizer build's library cannot load into Python; the plain build runs these")
elseif(NOT GRAMMASK_PYTHON)
  set(python_skip "skipped: needs the Debian packages python3 python3-pytest python3-numpy")
else()
  execute_process(COMMAND ${GRAMMASK_PYTHON} -c "import pytest, numpy"
                  RESULT_VARIABLE python_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT python_rc EQUAL 0)
    set(python_skip "skipped: needs the Debian packages python3-pytest python3-numpy")
  endif()
endif()

foreach(name ${python_tests})
  if(python_skip)
    add_test(NAME python_${name} COMMAND ${CMAKE_COMMAND} -E echo "python_${name} ${python_skip}")
    set_tests_properties(python_${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
  else()
    add_test(NAME python_${name}
      COMMAND ${GRAMMASK_PYTHON} -m pytest -q -rs -p no:cacheprovider
              ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_${name}.py
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(python_${name} PROPERTIES ENVIRONMENT
      "PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR};GRAMMASK_LIBRARY=$<TARGET_FILE:grammask_shared>;GRAMMASK_CLI=$<TARGET_FILE:grammask_cli>;PYTHONDONTWRITEBYTECODE=1")
  endif()
endforeach()

# The package's type hints, checked by mypy: every function annotated, and the annotations
# consistent with the code and with NumPy's own. Its cache stays in the build tree.
if(python_skip)
  add_test(NAME python_types COMMAND ${CMAKE_COMMAND} -E echo "python_types ${python_skip}")
  set_tests_properties(python_types PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
else()
  execute_process(COMMAND ${GRAMMASK_PYTHON} -c "import mypy"
                  RESULT_VARIABLE mypy_rc OUTPUT_QUIET ERROR_QUIET)
  if(mypy_rc EQUAL 0)
    add_test(NAME python_types
      COMMAND ${GRAMMASK_PYTHON} -m mypy --cache-dir=${CMAKE_CURRENT_BINARY_DIR}/mypy-cache
              --disallow-untyped-defs --disallow-incomplete-defs grammask
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    add_test(NAME python_types COMMAND ${CMAKE_COMMAND} -E echo
             "python_types skipped: needs the Debian package python3-mypy")
    set_tests_properties(python_types PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
  endif()
endif()
