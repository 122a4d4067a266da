# What the install adds for builds of other projects: the CMake package
# (find_package(Zelvo)) and zelvo.pc.
include(CMakePackageConfigHelpers)
set(ZELVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelvo)
install(EXPORT ZelvoTargets NAMESPACE Zelvo:: DESTINATION ${ZELVO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZelvoConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/ZelvoConfig.cmake INSTALL_DESTINATION ${ZELVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZelvoConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZelvoConfig.cmake ${CMAKE_BINARY_DIR}/package/ZelvoConfigVersion.cmake
        DESTINATION ${ZELVO_CMAKE_DIR} COMPONENT dev)
# The prefix is the one of the install, which packaging sets (@ONLY keeps the
# file's own ${...} references).
install(CODE "
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(ZELVO_SOVERSION \"${ZELVO_SOVERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/zelvo.pc.in\" \"${CMAKE_BINARY_DIR}/package/zelvo.pc\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/package/zelvo.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
" COMPONENT dev)
