# The installed package: `cmake --install` into a scratch prefix, then the
# example consumer (examples/consumer) built against it once through its
# CMake package and once through pkg-config, and the installed zelconv run
# without ZELDIR.  The first test installs; the others need it (fixture).
set(ZEL_INSTALL_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/install-test)
set(ZEL_INSTALL_TEST_ARGS
  -DZEL_BUILD=${PROJECT_BINARY_DIR}
  -DWORK=${ZEL_INSTALL_TEST_DIR}
  -DCONSUMER=${PROJECT_SOURCE_DIR}/examples/consumer
  -DSAMPLES=${PROJECT_SOURCE_DIR}/examples
  -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
  -DBINDIR=${CMAKE_INSTALL_BINDIR}
  -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
  -DDATADIR=${CMAKE_INSTALL_DATADIR}
  -DGENERATOR=${CMAKE_GENERATOR}
  -DC_COMPILER=${CMAKE_C_COMPILER}
  -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DSANITIZE=${ZEL_SANITIZE})
if(TARGET zel_tables)
  list(APPEND ZEL_INSTALL_TEST_ARGS -DHAVE_TABLES=ON)
endif()
set(ZEL_INSTALL_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/install/run.cmake)

add_test(NAME install.package
  COMMAND ${CMAKE_COMMAND} ${ZEL_INSTALL_TEST_ARGS} -DSTEP=install -P ${ZEL_INSTALL_SCRIPT})
set_tests_properties(install.package PROPERTIES
  FIXTURES_SETUP zel_installed LABELS install)
foreach(step find_package pkgconfig zelconv)
  add_test(NAME install.${step}
    COMMAND ${CMAKE_COMMAND} ${ZEL_INSTALL_TEST_ARGS} -DSTEP=${step} -P ${ZEL_INSTALL_SCRIPT})
  set_tests_properties(install.${step} PROPERTIES
    FIXTURES_REQUIRED zel_installed LABELS install)
endforeach()
