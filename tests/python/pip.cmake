# pip install --no-build-isolation of a copy of python/ against PREFIX, then
# a conversion with ZELDIR unset.  Prints the marker CTest takes as a skip
# without pip, wheel, setuptools, Python.h or pkg-config.
execute_process(COMMAND ${PYTHON} -c
  "import sysconfig, os, setuptools, pip, wheel; assert os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h'))"
  RESULT_VARIABLE have ERROR_QUIET OUTPUT_QUIET)
find_program(PKG_CONFIG pkg-config)
if(NOT have EQUAL 0 OR NOT PKG_CONFIG)
  message("zel-python-test: SKIP, ${PYTHON} lacks pip, wheel, setuptools or Python.h, or there is no pkg-config")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(COPY ${SRC}/ DESTINATION ${WORK}/src PATTERN "build" EXCLUDE PATTERN "*.egg-info" EXCLUDE
  PATTERN "__pycache__" EXCLUDE)
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{PIP_ROOT_USER_ACTION} ignore)
execute_process(COMMAND ${PYTHON} -m pip install -q --no-build-isolation --no-index
    --target ${WORK}/site ${WORK}/src
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python: pip install failed")
endif()
unset(ENV{ZELDIR})
unset(ENV{LD_LIBRARY_PATH})
set(ENV{PYTHONPATH} ${WORK}/site)
execute_process(COMMAND ${PYTHON} -c [=[
import zel
zel.register()
assert b"\xc1\x0e\x45\x41\x0f".decode("zel-cp930") == "A\u4e00"
assert "ABC".encode("zel-ibm-1390") == b"\xc1\xc2\xc3"
assert "CP930" in zel.codesets()
]=] WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python: the installed package failed")
endif()
