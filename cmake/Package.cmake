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

# Debian packages (scripts/package.sh): one per component of the install.
set(ZELVO_DEB_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(ZELVO_MAN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/packaging/man)
set(ZELVO_INSTALLED_DRIVER /usr/${CMAKE_INSTALL_LIBDIR}/libZelvoDrv.so.${ZELVO_SOVERSION})
set(_zelvo_packages runtime:libzelvoplatform${ZELVO_SOVERSION} driver:libzelvodrv${ZELVO_SOVERSION}
                    dev:libzelvo-dev tools:zelvo-tools service:zelvo-test)
if(ZELVO_PYTHON)
  list(APPEND _zelvo_packages python:python3-zelvo)
endif()

# Each package's copyright and changelog in its documentation folder.
configure_file(${ZELVO_DEB_DIR}/changelog ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/changelog)
foreach(_entry IN LISTS _zelvo_packages)
  string(REPLACE ":" ";" _entry ${_entry})
  list(GET _entry 0 _component)
  list(GET _entry 1 _name)
  string(TOUPPER ${_component} _upper)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_NAME ${_name})
  install(FILES ${ZELVO_DEB_DIR}/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_name} COMPONENT ${_component})
  list(APPEND CPACK_COMPONENTS_ALL ${_component})
endforeach()

# Manual pages: the tools' from their --help (help2man), the service
# program's written, all made by the target man.
set(ZELVO_MAN_DIR ${CMAKE_BINARY_DIR}/man)
add_custom_target(man COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVO_MAN_DIR}
                  COMMAND gzip -9nc ${ZELVO_MAN_SOURCE_DIR}/zelvo-test.1 > ${ZELVO_MAN_DIR}/zelvo-test.1.gz)
foreach(_entry IN ITEMS "zelvo:command-line client of the Zelvo 88 cash register driver"
                        "zelvo-emulator:virtual Zelvo 88 cash registers on a serial line"
                        "zelvo-regsvr:register an automation server library")
  string(REPLACE ":" ";" _entry "${_entry}")
  list(GET _entry 0 _program)
  list(GET _entry 1 _name)
  add_custom_command(TARGET man POST_BUILD
    COMMAND help2man --no-info --no-discard-stderr --version-string=${PROJECT_VERSION} --name=${_name}
            --output=${ZELVO_MAN_DIR}/${_program}.1 $<TARGET_FILE:${_program}>
    COMMAND gzip -9nf ${ZELVO_MAN_DIR}/${_program}.1
    VERBATIM)
  install(FILES ${ZELVO_MAN_DIR}/${_program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools OPTIONAL)
endforeach()
install(FILES ${ZELVO_MAN_DIR}/zelvo-test.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT service OPTIONAL)

foreach(_script IN ITEMS postinst prerm)
  configure_file(${ZELVO_DEB_DIR}/tools.${_script}.in ${CMAKE_BINARY_DIR}/package/tools/${_script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VENDOR Kelvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvora Packaging <packages@kelvora.ru>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The project's own libraries are found in the build tree; the packages that
# hold them are named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Zelvo cash register driver - automation runtime
The in-process automation runtime of the Zelvo 88 cash register driver:
the registry store, class registration and creation, dispatch, variants
and safe arrays. Programs and the driver itself link it.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ZELVO_DEB_DIR}/triggers)

set(CPACK_COMPONENT_DRIVER_DESCRIPTION "Zelvo cash register driver - the ZelvoDrv server
The ZelvoDrv automation server for the Zelvo 88 cash register on a serial
line. Clients create its objects (Addin.Zelvo) through the registry; the
zelvo-tools package registers it for every user of the machine.")
set(CPACK_COMPONENT_DRIVER_DEPENDS runtime)
set(CPACK_DEBIAN_DRIVER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DRIVER_PACKAGE_CONTROL_EXTRA ${ZELVO_DEB_DIR}/triggers)

set(CPACK_COMPONENT_DEV_DESCRIPTION "Zelvo cash register driver - development files
Headers (include/zelvo: the C API zelvo_com.h, the C++ runtime and the
driver's type library ZelvoDrv_TLB.h), the CMake package Zelvo
(find_package(Zelvo), Zelvo::platform) and zelvo.pc for pkg-config.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime driver)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Zelvo cash register driver - command-line tools
zelvo, the command-line client; zelvo-emulator, virtual registers on a
pseudo-terminal; zelvo-regsvr, which registers automation servers. On
installation the driver is registered for every user of the machine.")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime driver)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/tools/postinst
                                             ${CMAKE_BINARY_DIR}/package/tools/prerm)

set(CPACK_COMPONENT_SERVICE_DESCRIPTION "Zelvo cash register driver - service program and windows
zelvo-test, the service engineers' program, and the driver's windows
(libZelvoDrvForms.so: property page, device list, search, tables, About).")
set(CPACK_COMPONENT_SERVICE_DEPENDS runtime driver tools)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${ZELVO_DEB_DIR}/triggers)

if(ZELVO_PYTHON)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Zelvo cash register driver - Python 3 package
The Python package zelvo: the driver's automation objects from Python,
late-bound through the installed runtime.")
  set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR _next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${_next_minor})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS zelvo-tools)
endif()
include(CPack)
