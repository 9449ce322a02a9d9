# Standard headers as a precompiled header, parsed once per target instead of once per unit. It
# pays where units are heavy with the standard library (the extension layer: an eighth of its
# compile time); the engine's units are mostly small, and loading the header costs them what
# parsing saves. Each unit still includes what it uses: -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# builds without the header and shows one that does not.
set(FULGOR_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <bit> <chrono> <climits> <cmath> <condition_variable> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <functional> <limits> <memory> <mutex> <new> <string>
  <thread> <type_traits> <utility> <vector>)

# fulgor_precompile_headers(target headers...): the target's C++ units start from these headers.
# Units with compile options of their own (processor-specific kernels, another optimisation
# level) cannot use a header built with the target's options; they skip it.
function(fulgor_precompile_headers target)
  set(_headers "")
  foreach(_header ${ARGN})
    list(APPEND _headers "$<$<COMPILE_LANGUAGE:CXX>:${_header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${_headers})
  get_target_property(_sources ${target} SOURCES)
  foreach(_source ${_sources})
    get_source_file_property(_options ${_source} COMPILE_OPTIONS)
    if(_options)
      set_property(SOURCE ${_source} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
