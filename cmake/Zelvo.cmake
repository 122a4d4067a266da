# zelvo_folder_sources(var [EXCEPT name...]): the .cpp files of the current
# folder, less the named ones, so that a folder split into several targets
# still picks up a new unit without listing it.
function(zelvo_folder_sources var)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" EXCEPT)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_name IN LISTS _arg_EXCEPT)
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_name})
  endforeach()
  set(${var} ${_srcs} PARENT_SCOPE)
endfunction()

# zelvo_layer_check(library): the whole static library linked, with nothing
# but the libraries it names, into a shared object that may leave no symbol
# undefined. A unit that calls into a layer above its own, or a dependency
# missing from the library's list, then fails the build here instead of
# resolving by luck in a program that happens to link both.
function(zelvo_layer_check library)
  if(NOT ZELVO_LAYER_CHECKS)
    return()
  endif()
  set(_src ${CMAKE_BINARY_DIR}/layer_check.cpp)
  if(NOT EXISTS ${_src})
    file(WRITE ${_src} "// The layer checks link whole libraries; this unit only gives them a source.\n")
  endif()
  add_library(${library}_layer_check MODULE ${_src})
  target_link_libraries(${library}_layer_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  target_link_options(${library}_layer_check PRIVATE LINKER:--no-undefined)
endfunction()

# zelvo_library(name STATIC|SHARED dep...): the library of the current folder,
# made of every .cpp in it; a static one gets its layer check.
function(zelvo_library name type)
  zelvo_folder_sources(_srcs)
  if(NOT _srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} ${type} ${_srcs})
  target_link_libraries(${name} PUBLIC ${ARGN})
  if(type STREQUAL STATIC)
    zelvo_layer_check(${name})
  endif()
endfunction()

# zelvo_forms(name dep...): the Qt forms of the current folder (fmu*.cpp and
# their .ui files) as an object library, for the forms library and the tests
# that open the forms directly.
function(zelvo_forms name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fmu*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/fmu*.ui)
  add_library(${name} OBJECT ${_srcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC Qt6::Widgets ${ARGN})
endfunction()

# zelvo_discover_tests(program [WIDGETS]): the GoogleTest cases of program
# registered with CTest, labelled with the program's name (ctest -L picks
# programs); WIDGETS: they open Qt windows, on the offscreen platform.
# Under wine every start of a program costs a wine prefix, so there a program
# is one test that runs all its cases.
function(zelvo_discover_tests program)
  cmake_parse_arguments(PARSE_ARGV 1 _arg WIDGETS "" "")
  set(_environment "")
  if(_arg_WIDGETS)
    set(_environment ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${program} COMMAND ${program})
    set_tests_properties(${program} PROPERTIES TIMEOUT 300 LABELS ${program})
    return()
  endif()
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${program} ${_environment})
endfunction()

# zelvo_tests(name dep...): one GoogleTest program of every *_test.cpp in the
# current folder, registered with CTest.
function(zelvo_tests name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main Threads::Threads)
  zelvo_discover_tests(${name})
endfunction()

# zelvo_server_tests(name fixture dep...): as zelvo_tests, for programs that
# drive the registered server: each registers the built ZelvoDrv into a
# temporary store through the automation tests' fixture and never links it.
function(zelvo_server_tests name fixture)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name} ${_srcs} ${fixture})
  target_link_libraries(${name} PRIVATE ${ARGN} zelvo_automation_fixture zelvo_emulator zelvoplatform
                        GTest::gmock GTest::gtest_main Threads::Threads)
  zelvo_discover_tests(${name})
endfunction()

# zelvo_registers_driver(target): target registers the built ZelvoDrv with
# the built zelvo-regsvr at run time (ZELVO_DRV_PATH, ZELVO_REGSVR_PATH), so
# both are built first; it never links the server.
function(zelvo_registers_driver target)
  add_dependencies(${target} ZelvoDrv zelvo-regsvr)
  target_compile_definitions(${target} PRIVATE ZELVO_DRV_PATH="$<TARGET_FILE:ZelvoDrv>"
                                               ZELVO_REGSVR_PATH="$<TARGET_FILE:zelvo-regsvr>")
endfunction()
