# cmake -DQV_SOURCE=<source> -DQV_WORK=<scratch dir> -P layer_check_test.cmake
# Runs layer_check.cmake over a tiny tree of its own and fails unless each case ends as expected:
# an upward include from pkg/ stops the build naming file, line and layers, whether spelled from
# the root, relative to the file, or in an X-macro table (.def); a downward one passes; product
# code may not include test support or a file no layer owns; a finer rule (qv_layer_rule) is
# enforced inside a layer.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${QV_WORK})

# Every case's tree holds these files (the test support one includes upward, which is allowed) and
# the case's own file.
set(skeleton
  "internal/constant/plain_errors.h|"
  "pkg/log/log.h|"
  "pkg/foo/foo.h|"
  "pkg/foo/outer/b.h|"
  "pkg/foo/testing/fake.h|#include \"internal/constant/plain_errors.h\"\n"
  "tests/support/client.h|")

set(up "upward include of")
set(layers "layer util includes layer constant, which is not below it (util may include: util, base)")
# name | file | its text | expected exit (0 or 1) | expected message ("" for none)
set(cases
  "upward|pkg/foo/foo.cpp|#include <string>\n\n#include \"internal/constant/plain_errors.h\"\n|1|pkg/foo/foo.cpp:3: error: ${up} \"internal/constant/plain_errors.h\": ${layers}"
  "downward|pkg/foo/foo.cpp|#include \"pkg/log/log.h\"\n#include \"pkg/foo/foo.h\"\n#include \"foo.h\"\n#include \"../log/log.h\"\n#include <vector>\n|0|"
  "relative|pkg/foo/outer/c.cpp|#include \"b.h\"\n#include \"../../../internal/constant/plain_errors.h\"\n|1|pkg/foo/outer/c.cpp:2: error: ${up} \"../../../internal/constant/plain_errors.h\" (internal/constant/plain_errors.h): ${layers}"
  "def|pkg/foo/table.def|X(a)\n#include \"internal/constant/plain_errors.h\"\n|1|pkg/foo/table.def:2: error: ${up} \"internal/constant/plain_errors.h\": ${layers}"
  "test_support|pkg/foo/foo.cpp|#include \"testing/fake.h\"\n|1|pkg/foo/foo.cpp:1: error: include of test support \"testing/fake.h\" (pkg/foo/testing/fake.h): only tests and test support may include it"
  "no_layer|pkg/foo/foo.cpp|#include \"tests/support/client.h\"\n|1|pkg/foo/foo.cpp:1: error: include of \"tests/support/client.h\", which no layer owns"
  "outside|pkg/foo/foo.cpp|#include \"../../../elsewhere/x.h\"\n|1|pkg/foo/foo.cpp:1: error: include of \"../../../elsewhere/x.h\" (../elsewhere/x.h) outside the source tree"
  "computed|pkg/foo/foo.cpp|#define HEADER \"internal/constant/plain_errors.h\"\n#include HEADER\n|1|pkg/foo/foo.cpp:2: error: computed include"
  "rule|pkg/foo/inner/a.h|#include \"pkg/foo/outer/b.h\"\n|1|pkg/foo/inner/a.h:1: error: include of \"pkg/foo/outer/b.h\": pkg/foo/inner may not include pkg/foo/outer: inner before outer")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 text)
  list(GET parts 3 want_rc)
  list(LENGTH parts n)
  set(want_msg "")
  if(n GREATER 4)
    list(GET parts 4 want_msg)
  endif()
  set(root ${QV_WORK}/${name})
  foreach(s IN LISTS skeleton)
    string(REGEX MATCH "^([^|]*)\\|(.*)$" _ "${s}")
    string(REPLACE "\\n" "\n" body "${CMAKE_MATCH_2}")
    file(WRITE ${root}/${CMAKE_MATCH_1} "${body}")
  endforeach()
  string(REPLACE "\\n" "\n" text "${text}")
  file(WRITE ${root}/${file} "${text}")
  file(WRITE ${root}/rules.cmake
"set(QV_LAYER \"util\")
set(QV_ALLOWED util base)
set(QV_MAP \"internal/constant=constant\" \"pkg/log=base\" \"pkg/foo=util\")
set(QV_RULES \"pkg/foo/inner|pkg/foo/outer|inner before outer\")
set(QV_DIRS \"pkg/foo\")
")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DQV_RULES_FILE=${root}/rules.cmake -DQV_ROOT=${root} -P ${QV_SOURCE}/cmake/layer_check.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got_rc 0)
  else()
    set(got_rc 1)
  endif()
  string(FIND "${err}" "${want_msg}" at)
  if(NOT got_rc EQUAL want_rc OR (want_msg AND at EQUAL -1))
    message(NOTICE "case ${name}: exit ${rc}, want ${want_rc} with \"${want_msg}\"; output:\n${err}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed} layer-check case(s) failed")
endif()
