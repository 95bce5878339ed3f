set(QV_MODULES "")
include(${CMAKE_CURRENT_LIST_DIR}/layer_files.cmake)

# Debug information. Test, test-support and benchmark units get line tables only (-g1: backtraces and
# profiles still name functions and lines); full debug information costs them a third of their
# compile time. QV_DEBUG_INFO=lines does the same for the libraries and programs (`make test`, CI):
# the machine code is the same, only what a debugger shows of variables is gone.
set(QV_DEBUG_INFO "full" CACHE STRING "Debug information of the libraries and programs: full (-g) or lines (-g1)")
set_property(CACHE QV_DEBUG_INFO PROPERTY STRINGS full lines)
set(QV_LINES_ONLY "$<$<CONFIG:RelWithDebInfo>:-g1>")
if(QV_DEBUG_INFO STREQUAL "lines")
  add_compile_options(${QV_LINES_ONLY})
endif()

# QV_SOURCE_DIR / QV_BINARY_DIR (the checkout's and the build's paths) reach only the sources that
# name them: in every other command line they would keep a clone in another folder from hitting
# the compiler cache. A file that starts using them needs a new cmake run.
function(qv_path_definitions)
  foreach(f IN LISTS ARGN)
    file(STRINGS ${f} uses REGEX "QV_(SOURCE|BINARY)_DIR" LIMIT_COUNT 1)
    if(uses)
      set_property(SOURCE ${f} APPEND PROPERTY COMPILE_DEFINITIONS
                   QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    endif()
  endforeach()
endfunction()

# qv_module(NAME "dir;dir" "deps" [TESTS]): a static library of the directories' sources
# (recursively; tests and test support left out, see qv_test_support) and, when there are
# *_test.cpp files, a unit-test binary test_NAME; with TESTS, the tests join those of test_TESTS
# instead (made by qv_test_binary(TESTS)).
function(qv_module name dirs deps)
  set(group ${name})
  if(ARGC GREATER 3)
    set(group ${ARGV3})
  endif()
  set(srcs "")
  set(tests "")
  get_property(claimed GLOBAL PROPERTY QV_CLAIMED_DIRS)
  foreach(d IN LISTS dirs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    foreach(f IN LISTS found)
      # A directory that an earlier module names belongs to that module.
      set(taken FALSE)
      foreach(c IN LISTS claimed)
        if(f MATCHES "^${CMAKE_SOURCE_DIR}/${c}/" AND NOT c STREQUAL d)
          set(taken TRUE)
        endif()
      endforeach()
      if(taken)
        continue()
      endif()
      if(f MATCHES "_test\\.cpp$")
        list(APPEND tests ${f})
      elseif(f MATCHES "${QV_TEST_SUPPORT_REGEX}")
        continue()
      else()
        list(APPEND srcs ${f})
      endif()
    endforeach()
  endforeach()
  if(srcs)
    add_library(qv_${name} STATIC ${srcs})
    target_link_libraries(qv_${name} PUBLIC ${deps})
  else()
    add_library(qv_${name} INTERFACE)
    target_link_libraries(qv_${name} INTERFACE ${deps})
  endif()
  if(srcs)
    target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  else()
    target_include_directories(qv_${name} INTERFACE ${CMAKE_SOURCE_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_CLAIMED_DIRS ${dirs})
  set(QV_MODULES ${QV_MODULES} qv_${name} PARENT_SCOPE)
  if(NOT group STREQUAL name)
    set_property(GLOBAL APPEND PROPERTY QV_TEST_SOURCES_${group} ${tests})
    set_property(GLOBAL APPEND PROPERTY QV_TEST_LIBS_${group} qv_${name})
  elseif(tests)
    qv_test_binary_of(${name} "${tests}" qv_${name})
  endif()
endfunction()

# qv_test_binary(GROUP): test_GROUP (ctest entry GROUP) of the tests that modules sent to GROUP.
function(qv_test_binary group)
  get_property(tests GLOBAL PROPERTY QV_TEST_SOURCES_${group})
  get_property(libs GLOBAL PROPERTY QV_TEST_LIBS_${group})
  if(tests)
    qv_test_binary_of(${group} "${tests}" "${libs}")
  endif()
endfunction()

# The main of every unit-test program (pkg/testing/main.cpp: lowers the password-hash cost).
add_library(qv_test_main OBJECT ${CMAKE_SOURCE_DIR}/pkg/testing/main.cpp)
target_compile_options(qv_test_main PRIVATE ${QV_LINES_ONLY})
target_link_libraries(qv_test_main PUBLIC qv_util GTest::gtest GTest::gmock)
set_property(GLOBAL APPEND PROPERTY QV_TEST_SUPPORT_SOURCES ${CMAKE_SOURCE_DIR}/pkg/testing/main.cpp)

# qv_test_support(NAME "dir-or-file;..." "deps"): qv_NAME, a static library of test support (the
# .cpp files of the named folders, or the named files) for tests and benchmarks; no product
# library may link it (checked by qv_test_support_checks).
function(qv_test_support name paths deps)
  set(srcs "")
  foreach(p IN LISTS paths)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${p})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${p}/*.cpp)
      list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
      list(APPEND srcs ${found})
    else()
      list(APPEND srcs ${CMAKE_SOURCE_DIR}/${p})
    endif()
  endforeach()
  add_library(qv_${name} STATIC ${srcs})
  target_compile_options(qv_${name} PRIVATE ${QV_LINES_ONLY})
  target_link_libraries(qv_${name} PUBLIC ${deps})
  qv_path_definitions(${srcs})
  set_property(GLOBAL APPEND PROPERTY QV_TEST_SUPPORT qv_${name})
  set_property(GLOBAL APPEND PROPERTY QV_TEST_SUPPORT_SOURCES ${srcs})
endfunction()

# One ctest entry per test binary of a single file (named GROUP), else one per file
# (GROUP.<path without internal/ and _test.cpp>, see qv_split_tests), so that ctest runs them side
# by side. Every unit entry has the label "unit".
function(qv_test_binary_of name tests libs)
  add_executable(test_${name} ${tests})
  target_compile_options(test_${name} PRIVATE ${QV_LINES_ONLY})
  target_link_libraries(test_${name} PRIVATE ${libs} qv_test_main)
  qv_path_definitions(${tests})
  list(LENGTH tests n)
  if(n EQUAL 1)
    add_test(NAME ${name} COMMAND test_${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set(entries ${name})
    set(QV_BROKER_TESTS "")
    file(READ ${tests} text)
    if(text MATCHES "QV_TEST_AMQP")
      set(QV_BROKER_TESTS ${name})
    endif()
  else()
    qv_split_tests(${name} test_${name} ${CMAKE_SOURCE_DIR} ${tests})
    set(entries ${QV_SPLIT_TESTS})
  endif()
  # A slow machine (twice as many runnable tasks as cores) must not time an entry out; on two idle
  # cores each takes at most a couple of minutes.
  set_tests_properties(${entries} PROPERTIES TIMEOUT 600 LABELS "unit;${name}")
  set_property(GLOBAL APPEND PROPERTY QV_BROKER_TESTS ${QV_BROKER_TESTS})
endfunction()

# qv_split_tests(PREFIX EXE BASE FILE...): one ctest entry PREFIX.<name> per FILE (its path under
# BASE without a leading internal/ and _test.cpp) running the suites that file declares (read
# here); a file of tests on every engine leaves their PostgreSQL and MariaDB runs to entries
# PREFIX.<name>.postgres and PREFIX.<name>.mysql. A suite that two files name runs with the first.
# PREFIX.rest runs every suite the lists miss (one added since cmake last read the files), so
# nothing goes unrun. Sets QV_SPLIT_TESTS (the entries) and QV_BROKER_TESTS (those of files that
# use the shared broker) in the caller.
function(qv_split_tests prefix exe base)
  set(known "")
  set(parts "")
  set(broker "")
  set(all "")
  foreach(f IN LISTS ARGN)
    file(READ ${f} text)
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(TYPED_TEST_P|TYPED_TEST|TEST_F|TEST_P|TEST)\\([ \t\r\n]*[A-Za-z0-9_]+" hits "${text}")
    set(filter "")
    set(pg "")
    set(my "")
    foreach(h IN LISTS hits)
      string(REGEX REPLACE ".*\\([ \t\r\n]*" "" suite "${h}")
      if(NOT suite IN_LIST known)
        list(APPEND known ${suite})
        # TEST/TEST_F, typed (Suite/0.Name) and parameterized (Prefix/Suite.Name/param) names.
        string(APPEND filter ":${suite}.*:${suite}/*:*/${suite}.*")
        string(APPEND pg ":*/${suite}.*/postgres")
        string(APPEND my ":*/${suite}.*/mysql")
      endif()
    endforeach()
    if(filter)
      file(RELATIVE_PATH part ${base} ${f})
      string(REGEX REPLACE "^internal/" "" part "${part}")
      string(REGEX REPLACE "_test\\.cpp$" "" part "${part}")
      string(SUBSTRING "${filter}" 1 -1 filter)
      set(mine ${prefix}.${part})
      if(text MATCHES "AllEngines\\(|QV_ENGINE_SUITE|\"postgres\"")
        # Tests on every engine: the server engines' runs are entries of their own.
        string(SUBSTRING "${pg}" 1 -1 pg)
        string(SUBSTRING "${my}" 1 -1 my)
        add_test(NAME ${prefix}.${part} COMMAND ${exe} --gtest_filter=${filter}-*/postgres:*/mysql WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        add_test(NAME ${prefix}.${part}.postgres COMMAND ${exe} --gtest_filter=${pg} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        add_test(NAME ${prefix}.${part}.mysql COMMAND ${exe} --gtest_filter=${my} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        list(APPEND mine ${prefix}.${part}.postgres ${prefix}.${part}.mysql)
      else()
        add_test(NAME ${prefix}.${part} COMMAND ${exe} --gtest_filter=${filter} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      endif()
      list(APPEND parts ${mine})
      if(text MATCHES "QV_TEST_AMQP")
        list(APPEND broker ${mine})
      endif()
      string(APPEND all ":${filter}")
    endif()
  endforeach()
  string(SUBSTRING "${all}" 1 -1 all)
  add_test(NAME ${prefix}.rest COMMAND ${exe} --gtest_filter=-${all} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set(QV_SPLIT_TESTS ${parts} ${prefix}.rest PARENT_SCOPE)
  set(QV_BROKER_TESTS ${broker} ${prefix}.rest PARENT_SCOPE)
endfunction()

# qv_e2e_tests(EXE FILE...): one ctest entry e2e.<name> per tests/<name>_test.cpp (qv_split_tests).
function(qv_e2e_tests exe)
  qv_split_tests(e2e ${exe} ${CMAKE_SOURCE_DIR}/tests ${ARGN})
  set_tests_properties(${QV_SPLIT_TESTS} PROPERTIES TIMEOUT 900 LABELS e2e)
  set(QV_E2E_PARTS ${QV_SPLIT_TESTS} PARENT_SCOPE)
endfunction()
