# The Python package (python/): built with Debian's python3 against this
# build tree's libzel through a generated zel.pc, into a scratch directory,
# then its pytest suite.  Skipped when python3's headers, setuptools or
# pytest are missing (the scripts print a marker CTest takes as a skip).
if(ZEL_SANITIZE OR NOT TARGET zel_tables)
  return() # a sanitized libzel.so cannot be loaded into python3; the tests need the tables
endif()
if(EXISTS /usr/bin/python3)
  set(ZEL_PYTHON /usr/bin/python3)
else()
  find_program(ZEL_PYTHON python3)
endif()
if(NOT ZEL_PYTHON)
  return()
endif()
set(ZEL_PY_WORK ${CMAKE_CURRENT_BINARY_DIR}/python-test)
file(GENERATE OUTPUT ${ZEL_PY_WORK}/pc/zel.pc CONTENT
"libdir=$<TARGET_FILE_DIR:zel>
includedir=${PROJECT_SOURCE_DIR}/include
Name: zel
Description: zel build tree
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -lzel
Cflags: -I\${includedir}
")
add_test(NAME python.pytest
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${ZEL_PYTHON} -DSRC=${PROJECT_SOURCE_DIR}/python
    -DWORK=${ZEL_PY_WORK}
    -DUCMDIR=${PROJECT_BINARY_DIR}/tables/ucm
    -P ${CMAKE_CURRENT_SOURCE_DIR}/python/run.cmake)
set_tests_properties(python.pytest PROPERTIES LABELS python SKIP_REGULAR_EXPRESSION "zel-python-test: SKIP" TIMEOUT 300)

# The package as users install it: pip, offline and without build
# isolation, against the installed prefix of install.package (its zel.pc
# through PKG_CONFIG_PATH), then used with ZELDIR unset: the extension loads
# the library it was built against, and that library its own tables.
add_test(NAME python.pip_install
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${ZEL_PYTHON} -DSRC=${PROJECT_SOURCE_DIR}/python
    -DWORK=${ZEL_PY_WORK}/pip -DPREFIX=${ZEL_INSTALL_TEST_DIR}/prefix
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/python/pip.cmake)
set_tests_properties(python.pip_install PROPERTIES LABELS "python;install"
  FIXTURES_REQUIRED zel_installed SKIP_REGULAR_EXPRESSION "zel-python-test: SKIP" TIMEOUT 300)
