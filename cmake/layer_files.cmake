# Which files the layer checks read, shared by the build (cmake/layers.cmake, cmake/modules.cmake)
# and the check itself (cmake/layer_check.cmake).

# Test support: unit tests, testing/ and testdata/ folders, testing.{h,cpp} and *_testing.{h,cpp}.
# It may include any layer; no product file may include it, and no product library compiles it.
set(QV_TEST_SUPPORT_REGEX "(_test\\.cpp|(^|/|_)testing\\.(h|hpp|cpp))$|(^|/)(testing|testdata)/")

# Every file the compiler may read as source or header (X-macro tables included).
set(QV_SOURCE_GLOBS *.h *.hh *.hpp *.hxx *.ipp *.inl *.tcc *.inc *.def *.c *.cc *.cpp *.cxx)

# qv_layer_owner(OUT PATH "dir=layer;..."): the layer of the longest directory of MAP that holds
# PATH (MAP sorted longest first), "" for none.
function(qv_layer_owner out path map)
  set(owner "")
  foreach(m IN LISTS map)
    string(REGEX MATCH "^([^=]*)=(.*)$" _ "${m}")
    string(LENGTH "${CMAKE_MATCH_1}/" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL "${CMAKE_MATCH_1}/")
      set(owner "${CMAKE_MATCH_2}")
      break()
    endif()
  endforeach()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# qv_layer_files(OUT ROOT LAYER "dir;..." MAP [CONFIGURE_DEPENDS]): the files under ROOT/DIRS that
# belong to LAYER (relative to ROOT, sorted), test support left out.
function(qv_layer_files out root layer dirs map)
  set(flags ${ARGN})
  set(files "")
  foreach(d IN LISTS dirs)
    set(globs "")
    foreach(g IN LISTS QV_SOURCE_GLOBS)
      list(APPEND globs ${root}/${d}/${g})
    endforeach()
    file(GLOB_RECURSE found ${flags} LIST_DIRECTORIES false RELATIVE ${root} ${globs})
    foreach(f IN LISTS found)
      if(f MATCHES "${QV_TEST_SUPPORT_REGEX}")
        continue()
      endif()
      qv_layer_owner(owner "${f}" "${map}")
      if(owner STREQUAL layer)
        list(APPEND files ${f})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
