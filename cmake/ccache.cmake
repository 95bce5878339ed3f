# The compiler cache, shared by every checkout of the machine: with the source root as ccache's base
# directory the command lines name paths relative to the build directory, and without hashing that
# directory (hash_dir) a clone in another folder, built in the same relative place (`build/`, as
# `make` does), hits the objects of this one. Debug information then names the folder of whichever
# checkout compiled first.
# -DQV_CCACHE=OFF builds without it (the clean-build benchmark).
option(QV_CCACHE "Compile through ccache when it is installed" ON)
find_program(CCACHE_PROGRAM ccache)
if(QV_CCACHE AND CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
endif()
