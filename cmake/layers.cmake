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
# rules) changed. Test files and test-support folders (testing/, testdata/, *_testing.h) may
# include anything.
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
    set(files "")
    foreach(d IN LISTS dirs)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${CMAKE_SOURCE_DIR}
           ${CMAKE_SOURCE_DIR}/${d}/*.h ${CMAKE_SOURCE_DIR}/${d}/*.hpp ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
      foreach(f IN LISTS found)
        if(f MATCHES "(_test\\.cpp|_testing\\.h)$" OR f MATCHES "/(testing|testdata)/")
          continue()
        endif()
        foreach(m IN LISTS map)
          string(REGEX MATCH "^([^=]*)=(.*)$" _ "${m}")
          set(owner "${CMAKE_MATCH_2}")
          if(f MATCHES "^${CMAKE_MATCH_1}/")
            if(owner STREQUAL l)
              list(APPEND files ${f})
            endif()
            break()
          endif()
        endforeach()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES files)
    list(SORT files)

    set(rules_file ${CMAKE_BINARY_DIR}/layers/${l}.cmake)
    string(REPLACE ";" "\" \"" q_files "${files}")
    string(REPLACE ";" "\" \"" q_map "${map}")
    string(REPLACE ";" "\" \"" q_rules "${rules}")
    # Written only when it changes, so that a cmake run alone does not repeat the checks.
    file(CONFIGURE OUTPUT ${rules_file} CONTENT
"set(QV_LAYER \"${l}\")
set(QV_ALLOWED ${allowed})
set(QV_MAP \"${q_map}\")
set(QV_RULES \"${q_rules}\")
set(QV_FILES \"${q_files}\")
" @ONLY)
    list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE deps)
    set(stamp ${CMAKE_BINARY_DIR}/layers/${l}.ok)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DQV_RULES_FILE=${rules_file} -DQV_ROOT=${CMAKE_SOURCE_DIR}
              -P ${CMAKE_SOURCE_DIR}/cmake/layer_check.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${deps} ${rules_file} ${CMAKE_SOURCE_DIR}/cmake/layer_check.cmake
      COMMENT "Checking the includes of layer ${l}"
      VERBATIM)
    add_custom_target(qv_${l}_layer ALL DEPENDS ${stamp})
    if(TARGET qv_${l})
      add_dependencies(qv_${l} qv_${l}_layer)
    endif()
  endforeach()

  # The check itself, on a tree of its own: an upward include must stop the build.
  add_test(NAME layer_check
           COMMAND ${CMAKE_COMMAND} -DQV_SOURCE=${CMAKE_SOURCE_DIR} -DQV_WORK=${CMAKE_BINARY_DIR}/layer_check_test
                   -P ${CMAKE_SOURCE_DIR}/cmake/layer_check_test.cmake)
  set_tests_properties(layer_check PROPERTIES LABELS "unit;layer_check")
endfunction()
