# One step of the installed-package test (tests/install.cmake), run as
#   cmake -DSTEP=<install|find_package|pkgconfig|zelconv> -DZEL_BUILD=... -P run.cmake
set(PREFIX ${WORK}/prefix)
set(ENV{LC_ALL} C)
unset(ENV{ZELDIR})
unset(ENV{ZEL_CODESET})
unset(ENV{BINDIR})

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 R "" "OUTPUT;WORKING_DIRECTORY" "COMMAND")
  if(NOT R_WORKING_DIRECTORY)
    set(R_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY ${R_WORKING_DIRECTORY})
  if(NOT rc EQUAL 0)
    list(JOIN R_COMMAND " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_output text expected what)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: expected \"${expected}\" in:\n${text}")
  endif()
endfunction()

# The consumer programs find the installed tables by themselves: ZELDIR
# unset, run from an empty directory.
function(run_consumers dir)
  if(NOT HAVE_TABLES)
    message(STATUS "no tables were built: the consumers are built, not run")
    return()
  endif()
  unset(ENV{ZELDIR})
  set(empty ${WORK}/empty-cwd)
  file(MAKE_DIRECTORY ${empty})
  run(COMMAND ${dir}/consumer_c OUTPUT out WORKING_DIRECTORY ${empty})
  expect_output("${out}" "SHIFTJIS: 日本語 text" consumer_c)
  expect_output("${out}" "round trip: identical" consumer_c)
  run(COMMAND ${dir}/consumer_cxx OUTPUT out WORKING_DIRECTORY ${empty})
  expect_output("${out}" "CP930: 13 bytes, converts back" consumer_cxx)
  expect_output("${out}" "zel: unknown codeset \"no-such-codeset\"" consumer_cxx)
endfunction()

# Every installed table opens and converts in a program of one's own, with
# ZELDIR unset, from an empty directory; and again after the whole prefix
# has moved.
function(run_every_table)
  file(GLOB tables RELATIVE ${PREFIX}/${DATADIR}/zel/codeset ${PREFIX}/${DATADIR}/zel/codeset/*)
  list(REMOVE_ITEM tables aliases sources 930variant)
  set(prog ${WORK}/every_table)
  run(COMMAND ${C_COMPILER} ${flags} -std=c99 ${CMAKE_CURRENT_LIST_DIR}/every_table.c
              -I${PREFIX}/${INCLUDEDIR} -L${PREFIX}/${LIBDIR} -lzel -o ${prog})
  unset(ENV{ZELDIR})
  set(empty ${WORK}/empty-cwd)
  file(MAKE_DIRECTORY ${empty})
  set(ENV{LD_LIBRARY_PATH} ${PREFIX}/${LIBDIR})
  run(COMMAND ${prog} ${tables} OUTPUT out WORKING_DIRECTORY ${empty})
  list(LENGTH tables count)
  expect_output("${out}" "${count} of ${count} codesets open and convert" every_table)
  # A copy of the whole prefix elsewhere stands for a moved one (the other
  # install tests go on using the prefix meanwhile).
  set(moved ${WORK}/moved)
  file(REMOVE_RECURSE ${moved})
  file(MAKE_DIRECTORY ${moved})
  file(COPY ${PREFIX}/ DESTINATION ${moved}/prefix)
  set(ENV{LD_LIBRARY_PATH} ${moved}/prefix/${LIBDIR})
  execute_process(COMMAND ${prog} ${tables} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err WORKING_DIRECTORY ${empty})
  unset(ENV{LD_LIBRARY_PATH})
  file(REMOVE_RECURSE ${moved})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "every_table after moving the prefix: ${out}${err}")
  endif()
  expect_output("${out}" "${count} of ${count} codesets open and convert" "every_table, moved prefix")
endfunction()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK})
  run(COMMAND ${CMAKE_COMMAND} --install ${ZEL_BUILD} --prefix ${PREFIX})
  set(expected
    ${LIBDIR}/libzel.so ${LIBDIR}/libzel.so.1
    ${INCLUDEDIR}/zel.h ${INCLUDEDIR}/zel.hpp
    ${BINDIR}/zelconv ${BINDIR}/zel-mktable
    ${LIBDIR}/pkgconfig/zel.pc
    ${LIBDIR}/cmake/zel/zelConfig.cmake ${LIBDIR}/cmake/zel/zelConfigVersion.cmake
    ${LIBDIR}/cmake/zel/zelTargets.cmake)
  if(HAVE_TABLES)
    list(APPEND expected ${DATADIR}/zel/codeset/SHIFTJIS ${DATADIR}/zel/codeset/aliases
         ${DATADIR}/zel/codeset/sources ${BINDIR}/zel-icu2ucm
         ${DATADIR}/zel/codeset/930variant)
  endif()
  foreach(f IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  # The SONAME links: libzel.so -> libzel.so.1 -> the versioned file.
  foreach(link libzel.so libzel.so.1)
    if(NOT IS_SYMLINK ${PREFIX}/${LIBDIR}/${link})
      message(FATAL_ERROR "${LIBDIR}/${link} is not a symbolic link")
    endif()
  endforeach()

elseif(STEP STREQUAL "find_package")
  set(dir ${WORK}/find_package)
  file(REMOVE_RECURSE ${dir})
  run(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${dir} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
      OUTPUT out)
  expect_output("${out}" "tables in ${PREFIX}/${DATADIR}/zel" "find_package(zel)")
  run(COMMAND ${CMAKE_COMMAND} --build ${dir})
  run_consumers(${dir})

elseif(STEP STREQUAL "pkgconfig")
  find_program(PKG_CONFIG pkg-config)
  if(NOT PKG_CONFIG)
    message(STATUS "pkg-config is not installed: skipped")
    return()
  endif()
  set(dir ${WORK}/pkgconfig)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  run(COMMAND ${PKG_CONFIG} --cflags --libs zel OUTPUT pc)
  run(COMMAND ${PKG_CONFIG} --variable=libdir zel OUTPUT libdir)
  string(STRIP "${pc}" pc)
  string(STRIP "${libdir}" libdir)
  separate_arguments(pc UNIX_COMMAND "${pc}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The prefix is not on the loader's path, so the programs carry it.
  run(COMMAND ${C_COMPILER} ${flags} ${CONSUMER}/main.c ${pc} -Wl,-rpath,${libdir}
      -o ${dir}/consumer_c)
  run(COMMAND ${CXX_COMPILER} -std=c++17 ${flags} ${CONSUMER}/main.cpp ${pc}
      -Wl,-rpath,${libdir} -o ${dir}/consumer_cxx)
  run_consumers(${dir})

elseif(STEP STREQUAL "zelconv")
  if(HAVE_TABLES)
    run_every_table()
  endif()
  # No ZELDIR: the installed zelconv finds the installed tables from its
  # own place, although the prefix is not the one it was configured for.
  run(COMMAND ${PREFIX}/${BINDIR}/zelconv --version OUTPUT out)
  expect_output("${out}" "zelconv (zel)" "zelconv --version")
  if(HAVE_TABLES)
    run(COMMAND ${PREFIX}/${BINDIR}/zelconv -f SHIFTJIS -t UTF-8 ${SAMPLES}/sample-sjis.txt
        OUTPUT out)
    file(READ ${SAMPLES}/sample-sjis.utf8.txt expected)
    if(NOT out STREQUAL expected)
      message(FATAL_ERROR "installed zelconv: wrong conversion of sample-sjis.txt:\n${out}")
    endif()
    # The installed marker keeps CP930's half-width katakana (0x81) apart
    # from its small letters (a is 0x62): both come back.
    file(WRITE ${WORK}/kana.txt "ｱa\n")
    run(COMMAND ${PREFIX}/${BINDIR}/zelconv -f UTF-8 -t CP930 -o ${WORK}/kana.ebc ${WORK}/kana.txt)
    run(COMMAND ${PREFIX}/${BINDIR}/zelconv -f CP930 -t UTF-8 ${WORK}/kana.ebc OUTPUT out)
    if(NOT out STREQUAL "ｱa\n")
      message(FATAL_ERROR "installed zelconv: CP930 round trip of \"ｱa\" gave:\n${out}")
    endif()
    run(COMMAND ${PREFIX}/${BINDIR}/zelconv --info sjis OUTPUT out)
    file(REAL_PATH ${PREFIX} real_prefix)
    expect_output("${out}" "table file:  ${real_prefix}/${DATADIR}/zel/codeset/SHIFTJIS" "zelconv --info")
    expect_output("${out}" "source:      ICU " "zelconv --info")

    # A further code page of ICU's in the two documented commands: the
    # installed zel-icu2ucm writes its UCM, the installed zel-mktable
    # compiles it, and zelconv converts with it (0x9F is the Euro sign).
    set(site ${WORK}/site)
    file(REMOVE_RECURSE ${site})
    file(MAKE_DIRECTORY ${site}/codeset)
    run(COMMAND ${PREFIX}/${BINDIR}/zel-icu2ucm --converter ebcdic-xml-us --name XMLUS
        -o ${site}/xmlus.ucm)
    run(COMMAND ${PREFIX}/${BINDIR}/zel-mktable -o ${site}/codeset/XMLUS ${site}/xmlus.ucm)
    string(ASCII 193 159 ebcdic)
    file(WRITE ${site}/in.ebc "${ebcdic}")
    set(ENV{ZELDIR} ${site})
    run(COMMAND ${PREFIX}/${BINDIR}/zelconv -f XMLUS -t UTF-8 ${site}/in.ebc OUTPUT out)
    unset(ENV{ZELDIR})
    if(NOT out STREQUAL "A€")
      message(FATAL_ERROR "a table made by the installed zel-icu2ucm and zel-mktable: got \"${out}\"")
    endif()
  endif()

else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
