# vesk_library(<name> [DEPS <targets...>])
# One static library per top folder; its sources are every .cpp below the folder.
# A folder without sources yet gives an interface library so that dependents still link.
function(vesk_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# vesk_test_folder(<folder> LIBS <targets...>)
# Every .cpp in tests/<folder> becomes part of one GoogleTest program, run by ctest.
function(vesk_test_folder folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" exe "test_${folder}")
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${A_LIBS} vesk_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${folder} COMMAND ${exe} --gtest_brief=1)
  set_tests_properties(${folder} PROPERTIES TIMEOUT 900)
endfunction()

# vesk_live_tests(<folder>)
# Test suites named Live* open windows, GPU devices or gamepads. They run as a ctest entry of
# their own (<folder>_live) on the X server of `make test`, without leak checks: Mesa and the
# session bus library leave allocations at exit that LeakSanitizer cannot suppress by name.
# The folder's main entry leaves them out.
function(vesk_live_tests folder)
  string(REPLACE "/" "_" exe "test_${folder}")
  set_property(TEST ${folder} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-Live*")
  add_test(NAME ${folder}_live COMMAND ${exe} --gtest_brief=1 --gtest_filter=Live*)
  # The live entries share the one X server that `make test` starts: run them one at a time, so
  # that no test's window covers another's or takes its keyboard focus.
  set_tests_properties(${folder}_live PROPERTIES TIMEOUT 900 RESOURCE_LOCK x_server
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;SDL_VIDEODRIVER=x11")
endfunction()
