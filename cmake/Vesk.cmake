# vesk_library(<name> [FOLDER <dir>] [BATCHED] [ALONE <sources...>] [DEPS <targets...>])
# One static library per top folder; its sources are every .cpp below the folder (FOLDER, by
# default the folder of the calling CMakeLists.txt).
# BATCHED: the sources are compiled in batches of eight per folder (vesk_batch_sources), except
# those named after ALONE (relative to the folder), which keep per-source compile settings.
# A folder without sources yet gives an interface library so that dependents still link.
function(vesk_library name)
  cmake_parse_arguments(A "BATCHED" "FOLDER" "DEPS;ALONE" ${ARGN})
  if(NOT A_FOLDER)
    set(A_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_FOLDER}/*.cpp ${A_FOLDER}/*.c)
  if(srcs)
    if(A_BATCHED AND VESK_UNITY_LIBS)
      vesk_batch_folders(srcs ${name} ${A_FOLDER} "${A_ALONE}" ${srcs})
    endif()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
    vesk_precompile(${name} ${VESK_PCH_STD})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# vesk_batch_folders(<out var> <name> <folder> <alone list> <sources...>)
# The sources of a library in batches, one set of batches per folder (named after the folder, as
# engine/sim/ gives sim_batches/), so that a folder's compile settings can be set on its batches
# (vesk_folder_sources). C sources and those in <alone list> (relative to <folder>) stay on their own.
function(vesk_batch_folders out name base alone)
  set(result "")
  set(folders "")
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${base} ${src})
    if(NOT src MATCHES "\\.cpp$" OR rel IN_LIST alone)
      list(APPEND result ${src})
      continue()
    endif()
    get_filename_component(dir ${rel} DIRECTORY)
    if(dir STREQUAL "")
      set(dir "top")
    endif()
    string(REPLACE "/" "_" key ${dir})
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(members_${key} "")
    endif()
    list(APPEND members_${key} ${src})
  endforeach()
  foreach(key ${folders})
    vesk_batch_sources(batches ${name}_batches/${key} ${members_${key}})
    list(APPEND result ${batches})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# vesk_folder_sources(<out var> <library> <library folder> <folder>)
# What a library compiles for the sources of one of its folders (relative to the library's
# folder, sub-folders not included): their batches, or the sources.
function(vesk_folder_sources out name base folder)
  string(REPLACE "/" "_" key ${folder})
  if(VESK_UNITY_LIBS)
    file(GLOB result ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/${key}_batches/batch_*.cpp)
  else()
    file(GLOB result ${base}/${folder}/*.cpp)
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The standard headers most sources include, compiled once per target: parsing them was most of
# the time of a library source. Only system headers go in, so that a source still has to include
# the project headers it uses.
set(VESK_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view>
  <unordered_map> <utility> <vector>)
# The test programs add GoogleTest and GoogleMock, whose headers weigh more than a test's own code.
set(VESK_PCH_TEST ${VESK_PCH_STD} <gtest/gtest.h> <gmock/gmock.h> <fstream> <sstream> <thread>)

# vesk_precompile(<target> <headers...>): a precompiled header for the target, except in the fuzz
# build (clang with its own instrumentation) and where VESK_PCH is off.
option(VESK_PCH "Precompile the standard and test framework headers" ON)
option(VESK_UNITY_TESTS "Compile each test program's sources in batches" ON)
option(VESK_UNITY_LIBS "Compile the largest libraries' sources in batches, folder by folder" ON)
function(vesk_precompile target)
  if(VESK_PCH AND NOT VESK_FUZZ)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# vesk_batch_sources(<out var> <name> <sources...>)
# Sources compiled in batches of eight, one translation unit each: the headers and the template
# code they share are then parsed and generated once per batch, not once per file. The batches
# keep the sources' order, and a test program links them in that order, so its tests register and
# run in the same order as from one object per source. Within a batch, a source's names in an
# anonymous namespace are seen by the sources after it: file-scope helpers need names of their
# own (the compiler says so where two collide), and shared arithmetic lives in headers
# (engine/runtime/vec3_ops.h).
function(vesk_batch_sources out name)
  set(batches "")
  set(content "")
  set(count 0)
  set(index 0)
  list(LENGTH ARGN left)
  foreach(src ${ARGN})
    string(APPEND content "#include \"${src}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR left "${left} - 1")
    if(count EQUAL 8 OR left EQUAL 0)
      if(index LESS 10)
        set(padded "0${index}")
      else()
        set(padded "${index}")
      endif()
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch_${padded}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "// generated: sources of ${name}\n${content}" @ONLY)
      list(APPEND batches ${batch})
      set(content "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  # Batches left from a configure with more sources would be found by vesk_folder_sources.
  file(GLOB old ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch_*.cpp)
  foreach(stale ${old})
    if(NOT stale IN_LIST batches)
      file(REMOVE ${stale})
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# vesk_test_folder(<folder> LIBS <targets...>)
# Every .cpp in tests/<folder> becomes part of one GoogleTest program, run by ctest. With
# vesk_engine among the LIBS its main is vesk_engine_test_main (tests/CMakeLists.txt).
function(vesk_test_folder folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" exe "test_${folder}")
  if(VESK_UNITY_TESTS)
    vesk_batch_sources(srcs ${exe} ${srcs})
  endif()
  add_executable(${exe} ${srcs})
  # A program that links the engine starts from the main that installs the engine's hooks first
  # (tests/support/main/); the others from GoogleTest's.
  if(vesk_engine IN_LIST A_LIBS)
    set(test_main vesk_engine_test_main)
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${exe} PRIVATE ${A_LIBS} vesk_testsupport GTest::gtest GTest::gmock ${test_main})
  vesk_test_code_options(${exe})
  # The test programs are compiled with the same options: the first one's precompiled header
  # serves them all.
  get_property(pch_owner GLOBAL PROPERTY VESK_TEST_PCH_OWNER)
  if(NOT pch_owner)
    vesk_precompile(${exe} ${VESK_PCH_TEST})
    set_property(GLOBAL PROPERTY VESK_TEST_PCH_OWNER ${exe})
  elseif(VESK_PCH AND NOT VESK_FUZZ)
    target_precompile_headers(${exe} REUSE_FROM ${pch_owner})
  endif()
  add_test(NAME ${folder} COMMAND ${exe} --gtest_brief=1)
  set_tests_properties(${folder} PROPERTIES TIMEOUT 900)
endfunction()

# vesk_test_code_options(<target>)
# A test's own code is compiled without optimisation in the sanitizer build: the optimiser spent
# more time on the expanded assertion macros than on anything else in the build, and the sanitizers
# check unoptimised code as strictly. The libraries under test keep the build's -O1.
function(vesk_test_code_options target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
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
  # The first failure names the Vulkan driver file the run was given.
  target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/live/driver_note.cpp)
  # The live entries share the one X server that `make test` starts: run them one at a time, so
  # that no test's window covers another's or takes its keyboard focus.
  set_tests_properties(${folder}_live PROPERTIES TIMEOUT 900 RESOURCE_LOCK x_server
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;SDL_VIDEODRIVER=x11")
endfunction()
