# Common compile settings: warnings on and clean, exact floating point.
function(fulgor_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wcast-align -Wunused -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    -ffp-contract=off -fno-fast-math -fvisibility=hidden)
  if(FULGOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
