#!/usr/bin/env bash
# usage: install_consumer_test.sh BUILD_DIR WORK_DIR CONSUMER_SOURCE CXX PKG_CONFIG [EXTRA_FLAGS]
# Installs BUILD_DIR under WORK_DIR/prefix, then builds and runs the consumer against it with
# CMake's find_package and with pkg-config. Nothing of the source or build tree is on the include
# or library path of the consumer: what it needs must have been installed.
set -euo pipefail
build="$1"; work="$2"; source="$3"; cxx="$4"; pkgconfig="$5"; extra="${6:-}"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

echo "-- install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

echo "-- tools run from the installed tree"
"$prefix/bin/tonweave-host" list | grep -q '^Fulgor\.Reverb'
status=0
"$prefix/bin/fulgor-decode" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "fulgor-decode without arguments: exit $status, not its usage (2)"; exit 1; }

echo "-- consumer through find_package"
cmake -S "$source" -B "$work/cmake-consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$extra" \
  -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/cmake-consumer.log"
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log"
"$work/cmake-consumer/fulgor_consumer"

echo "-- consumer through pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir="$("$pkgconfig" --variable=libdir TonweaveFulgor)"
# shellcheck disable=SC2046,SC2086
"$cxx" $extra $("$pkgconfig" --cflags TonweaveFulgor) "$source"/*.cpp -o "$work/pkg-consumer" \
  $("$pkgconfig" --libs TonweaveFulgor) -Wl,-rpath,"$libdir"
"$work/pkg-consumer"
