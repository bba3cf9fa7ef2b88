# Builds python/ into WORK/lib with PYTHON and runs its tests (the
# README's test command).  Prints the marker CTest takes as a skip when
# PYTHON lacks the development headers, setuptools or pytest, or pkg-config
# is missing.
execute_process(COMMAND ${PYTHON} -c
  "import sysconfig, os, setuptools, pytest; assert os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h'))"
  RESULT_VARIABLE have ERROR_QUIET OUTPUT_QUIET)
find_program(PKG_CONFIG pkg-config)
if(NOT have EQUAL 0 OR NOT PKG_CONFIG)
  message("zel-python-test: SKIP, ${PYTHON} lacks Python.h, setuptools or pytest, or there is no pkg-config")
  return()
endif()
file(REMOVE_RECURSE ${WORK}/lib ${WORK}/tmp)
set(ENV{PKG_CONFIG_PATH} ${WORK}/pc)
execute_process(COMMAND ${PYTHON} setup.py -q build_ext -b ${WORK}/lib -t ${WORK}/tmp
  WORKING_DIRECTORY ${SRC} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python: building the extension failed")
endif()
file(COPY ${SRC}/zel DESTINATION ${WORK}/lib PATTERN "*.so" EXCLUDE PATTERN "__pycache__" EXCLUDE)
set(ENV{PYTHONPATH} ${WORK}/lib)
set(ENV{ZEL_UCM_DIR} ${UCMDIR})
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
execute_process(COMMAND ${PYTHON} -m pytest -q -p no:cacheprovider ${SRC}/tests
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python: pytest failed")
endif()
