# Sourced by test.sh and run.sh from the source root: ccache for the project's own builds, keyed on
# paths relative to the source root and not on the build folder, so that a clone in another folder
# (CI's) compiles from the cache that the developer's builds filled. Sets `launcher` to the CMake
# arguments that turn it on (empty without ccache; the build is the same either way).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=1
  # One sanitizer tree and one release tree, with room for a few commits of each.
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
