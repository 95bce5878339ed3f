# Layers: modules whose sources may include only their own directories and those of the layers
# below them. Every target's include root is the source root, so the compiler would accept any
# include: a build step (cmake/layer_check.cmake) scans each layer's non-test sources and headers
# and fails the build on an include of a layer that is not below.

# qv_layer(NAME "dir;dir" "layer;layer" "deps" TESTS): qv_module(NAME ...) linking the named lower
# layers; its *_test.cpp files go to test_TESTS. A nested directory named by an earlier layer
# belongs to that layer (as in qv_module).
function(qv_layer name dirs below deps tests)
  set(libs "")
  foreach(b IN LISTS below)
    list(APPEND libs qv_${b})
  endforeach()
  qv_module(${name} "${dirs}" "${libs};${deps}" ${tests})
  set(QV_MODULES ${QV_MODULES} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY QV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QV_LAYER_DIRS_${name} ${dirs})
  set_property(GLOBAL PROPERTY QV_LAYER_BELOW_${name} ${below})
endfunction()

# qv_program_layer(NAME "dir;dir" "layer;layer"): the programs' own directories (their main.cpp),
# checked like a layer above the named ones but built by their add_executable, not as a library.
function(qv_program_layer name dirs below)
  set_property(GLOBAL APPEND PROPERTY QV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QV_LAYER_DIRS_${name} ${dirs})
  set_property(GLOBAL PROPERTY QV_LAYER_BELOW_${name} ${below})
endfunction()

# qv_layer_rule(FROM TO WHY): within a layer, sources under FROM may not include TO either.
function(qv_layer_rule from to why)
  set_property(GLOBAL APPEND PROPERTY QV_LAYER_RULES "${from}|${to}|${why}")
endfunction()

# After the last qv_layer: one check per layer, run again only when a file of the layer (or the
# rules) changed. Test support (cmake/layer_files.cmake: tests, testing/ and testdata/ folders,
# testing.h, *_testing.h) may include anything and only tests may include it.
function(qv_layer_checks)
  get_property(layers GLOBAL PROPERTY QV_LAYERS)
  get_property(rules GLOBAL PROPERTY QV_LAYER_RULES)
  # "dir=layer", longest directory first: a path belongs to the layer of its longest prefix.
  set(pairs "")
  foreach(l IN LISTS layers)
    get_property(dirs GLOBAL PROPERTY QV_LAYER_DIRS_${l})
    foreach(d IN LISTS dirs)
      string(LENGTH "${d}" n)
      math(EXPR key "1000 - ${n}")
      list(APPEND pairs "${key}|${d}=${l}")
    endforeach()
  endforeach()
  list(SORT pairs)
  set(map "")
  foreach(p IN LISTS pairs)
    string(REGEX REPLACE "^[0-9]+\\|" "" p "${p}")
    list(APPEND map "${p}")
  endforeach()

  set(owned "")
  foreach(l IN LISTS layers)
    # The layers below, transitively.
    set(allowed ${l})
    set(todo ${l})
    while(todo)
      list(POP_FRONT todo cur)
      get_property(below GLOBAL PROPERTY QV_LAYER_BELOW_${cur})
      foreach(b IN LISTS below)
        if(NOT b IN_LIST allowed)
          list(APPEND allowed ${b})
          list(APPEND todo ${b})
        endif()
      endforeach()
    endwhile()

    get_property(dirs GLOBAL PROPERTY QV_LAYER_DIRS_${l})
    qv_layer_files(files ${CMAKE_SOURCE_DIR} ${l} "${dirs}" "${map}" CONFIGURE_DEPENDS)
    list(APPEND owned ${files})

    set(rules_file ${CMAKE_BINARY_DIR}/layers/${l}.cmake)
    string(REPLACE ";" "\" \"" q_dirs "${dirs}")
    string(REPLACE ";" "\" \"" q_map "${map}")
    string(REPLACE ";" "\" \"" q_rules "${rules}")
    # Written only when it changes, so that a cmake run alone does not repeat the checks.
    file(CONFIGURE OUTPUT ${rules_file} CONTENT
"set(QV_LAYER \"${l}\")
set(QV_ALLOWED ${allowed})
set(QV_MAP \"${q_map}\")
set(QV_RULES \"${q_rules}\")
set(QV_DIRS \"${q_dirs}\")
" @ONLY)
    list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE deps)
    set(stamp ${CMAKE_BINARY_DIR}/layers/${l}.ok)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DQV_RULES_FILE=${rules_file} -DQV_ROOT=${CMAKE_SOURCE_DIR}
              -P ${CMAKE_SOURCE_DIR}/cmake/layer_check.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${deps} ${rules_file} ${CMAKE_SOURCE_DIR}/cmake/layer_check.cmake ${CMAKE_SOURCE_DIR}/cmake/layer_files.cmake
      COMMENT "Checking the includes of layer ${l}"
      VERBATIM)
    add_custom_target(qv_${l}_layer ALL DEPENDS ${stamp})
    if(TARGET qv_${l})
      add_dependencies(qv_${l} qv_${l}_layer)
    endif()
  endforeach()

  # Every source file of the layers' top folders belongs to a layer or is test support: a header
  # no layer owns would go unchecked.
  set(tops "")
  foreach(m IN LISTS map)
    string(REGEX MATCH "^([^/=]*)" top "${m}")
    list(APPEND tops ${top})
  endforeach()
  list(REMOVE_DUPLICATES tops)
  set(all "")
  foreach(t IN LISTS tops)
    qv_layer_files(found ${CMAKE_SOURCE_DIR} "" "${t}" "" CONFIGURE_DEPENDS)
    list(APPEND all ${found})
  endforeach()
  list(REMOVE_ITEM all ${owned})
  if(all)
    string(REPLACE ";" "\n  " all "${all}")
    message(FATAL_ERROR "Files of no layer (name their folder in a qv_layer of CMakeLists.txt):\n  ${all}")
  endif()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qv_test_support_checks)

  # The check itself, on a tree of its own: an upward include must stop the build.
  add_test(NAME layer_check
           COMMAND ${CMAKE_COMMAND} -DQV_SOURCE=${CMAKE_SOURCE_DIR} -DQV_WORK=${CMAKE_BINARY_DIR}/layer_check_test
                   -P ${CMAKE_SOURCE_DIR}/cmake/layer_check_test.cmake)
  set_tests_properties(layer_check PROPERTIES LABELS "unit;layer_check")
endfunction()

# At the end of the top directory: every test-support source is compiled by a qv_test_support
# library, and no product library (a layer, qv_app, qv_core, a program) links one.
function(qv_test_support_checks)
  get_property(support GLOBAL PROPERTY QV_TEST_SUPPORT)
  get_property(compiled GLOBAL PROPERTY QV_TEST_SUPPORT_SOURCES)
  get_property(layers GLOBAL PROPERTY QV_LAYERS)
  set(stray "")
  foreach(l IN LISTS layers)
    get_property(dirs GLOBAL PROPERTY QV_LAYER_DIRS_${l})
    foreach(d IN LISTS dirs)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
      foreach(f IN LISTS found)
        if(f MATCHES "${QV_TEST_SUPPORT_REGEX}" AND NOT f MATCHES "_test\\.cpp$" AND NOT f IN_LIST compiled)
          list(APPEND stray ${f})
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(stray)
    list(REMOVE_DUPLICATES stray)
    string(REPLACE ";" "\n  " stray "${stray}")
    message(FATAL_ERROR "Test support that no qv_test_support library compiles:\n  ${stray}")
  endif()
  set(products qv_app qv_core srv-quorvel share)
  foreach(l IN LISTS layers)
    list(APPEND products qv_${l})
  endforeach()
  foreach(t IN LISTS products)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(a ${t} LINK_LIBRARIES)
    get_target_property(b ${t} INTERFACE_LINK_LIBRARIES)
    foreach(s IN LISTS support)
      string(REGEX MATCH "(^|[^A-Za-z0-9_])${s}([^A-Za-z0-9_]|$)" hit "${a};${b}")
      if(hit)
        message(FATAL_ERROR "${t} links the test support ${s}: only tests and benchmarks may")
      endif()
    endforeach()
  endforeach()
endfunction()
