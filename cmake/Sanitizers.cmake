# FULGOR_SANITIZE applies to every target of the build, so the engine, the host stand-in and the
# tests agree on one runtime.
if(FULGOR_SANITIZE)
  string(REPLACE "," ";" _fulgor_sanitizers "${FULGOR_SANITIZE}")
  set(_flags "-fsanitize=${FULGOR_SANITIZE}" -fno-omit-frame-pointer)
  if("undefined" IN_LIST _fulgor_sanitizers)
    list(APPEND _flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_flags})
  add_link_options(-fsanitize=${FULGOR_SANITIZE})
endif()

# Fuzzing builds instrument everything for coverage; only the fuzz targets link libFuzzer's main.
if(FULGOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
