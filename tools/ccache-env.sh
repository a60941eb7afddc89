# Sourced by test.sh and run.sh from the source root: ccache for the project's own builds, keyed on
# paths relative to the source root and not on the build folder, so that a clone in another folder
# (CI's) compiles from the cache that the developer's builds filled. Sets `launcher` to the CMake
# arguments that turn it on (empty without ccache; the build is the same either way). The settings
# travel in the launcher itself, so a later `cmake --build` of the same tree keeps them. The
# sloppiness lets ccache serve the sources that use the test programs' precompiled header (the tree
# uses no __DATE__ or __TIME__).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # One sanitizer tree and one release tree, with room for a few commits of each.
  cc="env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
  cc="$cc;CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G};ccache"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$cc" -DCMAKE_C_COMPILER_LAUNCHER="$cc")
fi
