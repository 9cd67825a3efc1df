# The install target: the shared library with its SONAME links, the public
# header, the quarvel program, quarvel.pc for pkg-config and a CMake package
# whose imported target is quarvel::quarvel.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(quarvel PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/quarvel.h)
install(TARGETS quarvel EXPORT quarvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quarvel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(QUARVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarvel)
install(EXPORT quarvelTargets NAMESPACE quarvel:: DESTINATION ${QUARVEL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quarvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quarvelConfig.cmake INSTALL_DESTINATION ${QUARVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quarvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quarvelConfig.cmake
              ${PROJECT_BINARY_DIR}/quarvelConfigVersion.cmake
        DESTINATION ${QUARVEL_CMAKE_DIR})

# quarvel.pc finds the prefix from its own place (pkg-config's pcfiledir),
# so it stays right for `cmake --install --prefix` and a moved install.
set(QUARVEL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${QUARVEL_PC_DIR})
  set(QUARVEL_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH _up /base/${QUARVEL_PC_DIR} /base)
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(QUARVEL_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(QUARVEL_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(QUARVEL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quarvel.pc.in ${PROJECT_BINARY_DIR}/quarvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quarvel.pc DESTINATION ${QUARVEL_PC_DIR})
