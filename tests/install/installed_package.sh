#!/usr/bin/env bash
# Uses the installed library as a program outside this tree would: install
# into a temporary prefix, move the installed tree elsewhere (so that only
# paths relative to the installed files can be right), then build programs
# against it with pkg-config, with CMake's find_package, and from Fortran.
#
#   installed_package.sh install BUILD_DIR WORK_DIR
#   installed_package.sh pkg-config WORK_DIR SOURCE_DIR C_COMPILER
#   installed_package.sh cmake WORK_DIR SOURCE_DIR C_COMPILER
#   installed_package.sh fortran WORK_DIR SOURCE_DIR
#
# The install step comes first; the others use the prefix it leaves in
# WORK_DIR/prefix. Every program must find libzeb in that prefix and exit 0.
# The fortran step builds and runs every examples/*.f90 with 64-bit default
# integers; it exits 77 (reported as skipped) when gfortran is missing.
set -euo pipefail

mode=${1:?usage: installed_package.sh install|pkg-config|cmake|fortran ...}
shift

# fail MESSAGE...
fail() {
  echo "installed_package $mode: $*" >&2
  exit 1
}

# run_against_prefix PROGRAM [ARGUMENTS...]: runs PROGRAM after checking
# that the libzeb it loads is the one in the prefix.
run_against_prefix() {
  local program=$1 loaded
  shift
  loaded=$(ldd "$program" | awk '$1 ~ /^libzeb\.so/ { print $3 }')
  [ -n "$loaded" ] || fail "$program does not load libzeb"
  [[ "$(realpath "$loaded")" == "$(realpath "$prefix")"/* ]] ||
    fail "$program loads $loaded, not the library in $prefix"
  echo "== $(basename "$program") (libzeb from $(realpath "$loaded"))"
  "$program" "$@" || fail "$(basename "$program") exited with status $?"
}

# Sets up pkg-config to see only the installed package.
use_installed_pkg_config() {
  local pc_file
  pc_file=$(find "$prefix" -name zeb.pc -print -quit)
  [ -n "$pc_file" ] || fail "no zeb.pc under $prefix"
  export PKG_CONFIG_LIBDIR=$(dirname "$pc_file") PKG_CONFIG_PATH=
  libdir=$(pkg-config --variable=libdir zeb)
}

if [ "$mode" = install ]; then
  build_dir=${1:?build directory}
  work=${2:?work directory}
  rm -rf "$work"
  mkdir -p "$work"
  cmake --install "$build_dir" --prefix "$work/installed-here" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"
  mv "$work/installed-here" "$work/prefix"
  # Nothing installed may still name the folder it was installed into.
  if stale=$(grep -rl "installed-here" "$work/prefix"); then
    fail "files that name the original prefix: $stale"
  fi
  echo "installed into $work/installed-here, moved to $work/prefix"
  exit 0
fi

work=${1:?work directory}
source_dir=${2:?source directory}
prefix=$work/prefix
[ -d "$prefix" ] || fail "no installed prefix in $work (the install step runs first)"

case "$mode" in
  pkg-config)
    compiler=${3:?C compiler}
    use_installed_pkg_config
    flags=$(pkg-config --cflags --libs zeb)
    echo "pkg-config --cflags --libs zeb: $flags"
    # shellcheck disable=SC2086 # the flags are words
    "$compiler" "$source_dir/examples/demo.c" $flags -lm -Wl,-rpath,"$libdir" \
      -o "$work/demo_pkg_config" || fail "the demo does not build with pkg-config's flags"
    run_against_prefix "$work/demo_pkg_config" 8 64
    ;;
  cmake)
    compiler=${3:?C compiler}
    consumer=$work/cmake-consumer
    rm -rf "$consumer"
    cmake -S "$source_dir/tests/install/consumer" -B "$consumer" -DCMAKE_C_COMPILER="$compiler" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DZEB_DEMO_SOURCE="$source_dir/examples/demo.c" \
      >"$work/cmake-consumer.log" 2>&1 ||
      fail "the consumer does not configure: $(cat "$work/cmake-consumer.log")"
    grep 'zeb package:' "$work/cmake-consumer.log"
    cmake --build "$consumer" >>"$work/cmake-consumer.log" 2>&1 ||
      fail "the consumer does not build: $(cat "$work/cmake-consumer.log")"
    run_against_prefix "$consumer/zeb_demo" 8 64
    ;;
  fortran)
    if ! command -v gfortran >/dev/null; then
      echo "installed_package fortran: skipped: gfortran not found (apt-get install gfortran)"
      exit 77
    fi
    use_installed_pkg_config
    examples=("$source_dir"/examples/*.f90)
    [ -f "${examples[0]}" ] || fail "no Fortran examples in $source_dir/examples"
    for example in "${examples[@]}"; do
      program=$work/$(basename "$example" .f90)
      # shellcheck disable=SC2046 # the flags are words
      gfortran -Wall -fdefault-integer-8 "$example" $(pkg-config --libs zeb) \
        -Wl,-rpath,"$libdir" -o "$program" || fail "$(basename "$example") does not build"
      run_against_prefix "$program"
    done
    ;;
  *)
    fail "unknown step"
    ;;
esac
