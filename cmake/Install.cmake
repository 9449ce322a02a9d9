# `cmake --install`: the library, the stand-in host library, the public headers, the tools, a
# CMake package (find_package(TonweaveFulgor) gives TonweaveFulgor::TonweaveFulgor and
# TonweaveFulgor::TonweaveSDK) and pkg-config files (TonweaveFulgor.pc, TonweaveSDK.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FULGOR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/TonweaveFulgor)
set(FULGOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TonweaveFulgor)

# The public headers: those of everything the library exports (extension/exports.map) and of the
# types their declarations use, nothing of the engine's internals. They install under one root
# where the engine's folders sit beside nodes/ and capi/, so the includes read as they do in the
# source tree. An export added to exports.map adds its header here; the install test compiles
# against the installed tree alone and shows a missing one.
set(FULGOR_PUBLIC_HEADERS
  nodes/DelayNode.h
  nodes/AnalyzerNode.h
  capi/Fulgor.h
  capi/FulgorResampler.h
  engine/foundation/Export.h
  engine/foundation/MonoMixer.h
  engine/foundation/FFT.h
  engine/foundation/Json.h
  engine/effects/FX.h
  engine/effects/Parameter.h
  engine/effects/Compressor2.h
  engine/player/PlayerFiles.h
  engine/analysis/BandpassFilterbank.h
  engine/analysis/ByteEnvelopeTempo.h
  engine/analysis/LiveAnalyzer.h
  engine/net/netListen.h
  engine/net/urlDecode.h
  engine/net/crypto/base64Encode.h
  engine/net/crypto/DERtoPEM.h
  engine/net/crypto/RSAKeys.h
  engine/net/crypto/hashType.h)
foreach(_header ${FULGOR_PUBLIC_HEADERS})
  string(REGEX REPLACE "^engine/" "" _installed "${_header}")
  get_filename_component(_folder "${_installed}" DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${_header} DESTINATION ${FULGOR_INSTALL_INCLUDEDIR}/${_folder})
endforeach()
install(DIRECTORY host/include/tonweave DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Installed binaries find the host library beside them, wherever the prefix is.
file(RELATIVE_PATH _bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(TonweaveFulgor TonweaveSDK PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(tonweave-host fulgor-decode PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")

target_include_directories(TonweaveFulgor INTERFACE $<INSTALL_INTERFACE:${FULGOR_INSTALL_INCLUDEDIR}>)
target_link_libraries(TonweaveFulgor INTERFACE TonweaveSDK)
target_compile_features(TonweaveFulgor INTERFACE cxx_std_20)

install(TARGETS TonweaveFulgor TonweaveSDK EXPORT TonweaveFulgorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tonweave-host fulgor-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT TonweaveFulgorTargets NAMESPACE TonweaveFulgor:: DESTINATION ${FULGOR_INSTALL_CMAKEDIR})

configure_package_config_file(cmake/install/TonweaveFulgorConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TonweaveFulgorConfig.cmake INSTALL_DESTINATION ${FULGOR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TonweaveFulgorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TonweaveFulgorConfig.cmake
  ${CMAKE_BINARY_DIR}/TonweaveFulgorConfigVersion.cmake DESTINATION ${FULGOR_INSTALL_CMAKEDIR})

# pkg-config files name the prefix relative to their own folder, so the tree can be installed
# under any prefix (`cmake --install --prefix`) or moved.
file(RELATIVE_PATH FULGOR_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" FULGOR_PC_TO_PREFIX "${FULGOR_PC_TO_PREFIX}")
foreach(_pc TonweaveFulgor TonweaveSDK)
  configure_file(cmake/install/${_pc}.pc.in ${CMAKE_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${_pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
