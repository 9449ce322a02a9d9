# FULGOR_SANITIZE applies to every target of the build, so the engine, the host stand-in and the
# tests agree on one runtime.
if(FULGOR_SANITIZE)
  string(REPLACE "," ";" _fulgor_sanitizers "${FULGOR_SANITIZE}")
  set(_flags "-fsanitize=${FULGOR_SANITIZE}" -fno-omit-frame-pointer)
  if("undefined" IN_LIST _fulgor_sanitizers)
    list(APPEND _flags -fno-sanitize-recover=undefined)
  endif()
  # Line tables are all a sanitizer report needs; full debug information doubles compile time.
  # -O1 is the level the sanitizers are made for: their reports stay exact and the engine compiles
  # in a fifth to a third less time than at -O2 (the Release build checks the optimised code).
  add_compile_options(${_flags} -g1 -O1)
  add_link_options(-fsanitize=${FULGOR_SANITIZE})
endif()

# FULGOR_SANITIZER_PRELOAD: the sanitizer runtimes, ':'-separated, that an uninstrumented program
# (a JVM, python) must preload to load the instrumented library. Empty without sanitizers.
set(FULGOR_SANITIZER_PRELOAD "")
if(FULGOR_SANITIZE)
  set(_runtimes "")
  foreach(_runtime asan ubsan tsan)
    if(FULGOR_SANITIZE MATCHES "address" AND _runtime STREQUAL "asan"
       OR FULGOR_SANITIZE MATCHES "undefined" AND _runtime STREQUAL "ubsan"
       OR FULGOR_SANITIZE MATCHES "thread" AND _runtime STREQUAL "tsan")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${_runtime}.so
                      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND _runtimes ${_path})
    endif()
  endforeach()
  list(JOIN _runtimes ":" FULGOR_SANITIZER_PRELOAD)
endif()

# Fuzzing builds instrument everything for coverage; only the fuzz targets link libFuzzer's main.
if(FULGOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
