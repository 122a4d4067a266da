# zelvo_library(name STATIC|SHARED dep...): the library of the current folder,
# made of every .cpp in it.
function(zelvo_library name type)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${name} ${type} ${_srcs})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# zelvo_discover_tests(program): the GoogleTest cases of program registered
# with CTest, labelled with the program's name (ctest -L picks programs).
# Under wine every start of a program costs a wine prefix, so there a program
# is one test that runs all its cases.
function(zelvo_discover_tests program)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${program} COMMAND ${program})
    set_tests_properties(${program} PROPERTIES TIMEOUT 300 LABELS ${program})
    return()
  endif()
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${program})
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
  add_executable(${name} ${_srcs} ${fixture} ${PROJECT_SOURCE_DIR}/tests/driver/automation/AutomationTest.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} zelvo_emulator zelvoplatform GTest::gmock GTest::gtest_main
                        Threads::Threads)
  add_dependencies(${name} ZelvoDrv zelvo-regsvr)
  target_compile_definitions(${name} PRIVATE ZELVO_DRV_PATH="$<TARGET_FILE:ZelvoDrv>"
                                             ZELVO_REGSVR_PATH="$<TARGET_FILE:zelvo-regsvr>")
  zelvo_discover_tests(${name})
endfunction()
