# Packaging: the CMake package (find_package(zel) gives zel::zel) and the
# pkg-config file zel.pc.  The library, the headers, the tools and the
# tables carry their own install() rules; this file adds what lets other
# projects find them.  Both files are relocatable: they locate the prefix
# from their own installed place, so `cmake --install build --prefix DIR`
# works for any DIR.
include(CMakePackageConfigHelpers)

set(ZEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zel)
set(ZEL_INSTALL_TABLE_DIR ${CMAKE_INSTALL_DATADIR}/zel)

install(EXPORT zelTargets
  NAMESPACE zel::
  FILE zelTargets.cmake
  DESTINATION ${ZEL_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/zelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/zelConfig.cmake
  INSTALL_DESTINATION ${ZEL_CMAKE_DIR}
  PATH_VARS ZEL_INSTALL_TABLE_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/zelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/zelConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/zelConfigVersion.cmake
  DESTINATION ${ZEL_CMAKE_DIR})

# zel.pc finds the prefix from its own directory (${pcfiledir}).
file(RELATIVE_PATH ZEL_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZEL_PC_TO_PREFIX "${ZEL_PC_TO_PREFIX}")
if(ZEL_PC_TO_PREFIX STREQUAL "")
  set(ZEL_PC_PREFIX "\${pcfiledir}")
else()
  set(ZEL_PC_PREFIX "\${pcfiledir}/${ZEL_PC_TO_PREFIX}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zel.pc.in ${PROJECT_BINARY_DIR}/cmake/zel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/zel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
