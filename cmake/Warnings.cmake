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

# Objects that only programs link: compiled as the programs' own files are (-fPIE, not a
# library's -fPIC), so that they match a precompiled header made for those files and are the same
# objects each program compiled before it shared them.
function(fulgor_compile_as_program target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIE)
endfunction()
