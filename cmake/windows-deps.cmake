# The libraries of the Windows build, from tools/windows/build-deps.sh, as the targets the Linux build gets
# from pkg-config and CMake's own modules, so that the modules below link the same names on both systems.
set(KD_WINDOWS_DEPS ${PROJECT_SOURCE_DIR}/build/windows-deps CACHE PATH
  "Folder of the Windows libraries (tools/windows/build-deps.sh)")
if(NOT EXISTS ${KD_WINDOWS_DEPS}/deps.cmake)
  message(FATAL_ERROR "No Windows libraries in ${KD_WINDOWS_DEPS}: run tools/windows/build-deps.sh first")
endif()
include(${KD_WINDOWS_DEPS}/deps.cmake)

# kd_windows_library(<target> <prefix> LIBS <names...> [DEFINES ...] [SYSTEM ...]): the static libraries
# <prefix>/lib/lib<name>.a in link order, the headers of <prefix>/include.
function(kd_windows_library target prefix)
  cmake_parse_arguments(arg "" "" "LIBS;DEFINES;SYSTEM" ${ARGN})
  set(files)
  foreach(name ${arg_LIBS})
    set(file ${prefix}/lib/lib${name}.a)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${target}: ${file} is missing; run tools/windows/build-deps.sh")
    endif()
    list(APPEND files ${file})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(${target} INTERFACE ${files} ${arg_SYSTEM})
  target_compile_definitions(${target} INTERFACE ${arg_DEFINES})
endfunction()

kd_windows_library(PkgConfig::SODIUM ${KD_DEP_SODIUM} LIBS sodium DEFINES SODIUM_STATIC=1)
kd_windows_library(PkgConfig::CURL ${KD_DEP_CURL} LIBS curl DEFINES CURL_STATICLIB
  SYSTEM ws2_32 crypt32 secur32 bcrypt advapi32)
kd_windows_library(PkgConfig::ICU ${KD_DEP_ICU} LIBS sicuin sicuuc sicudt DEFINES U_STATIC_IMPLEMENTATION)
kd_windows_library(PkgConfig::BROTLI ${KD_DEP_BROTLI} LIBS brotlidec brotlicommon)
kd_windows_library(nlohmann_json::nlohmann_json ${KD_DEP_JSON})
# OpenSSL serves the tests alone (loopback HTTPS hosts, test certificates); the program never links it.
kd_windows_library(OpenSSL::Crypto ${KD_DEP_OPENSSL} LIBS crypto SYSTEM ws2_32 crypt32 user32 advapi32)
kd_windows_library(OpenSSL::SSL ${KD_DEP_OPENSSL} LIBS ssl crypto SYSTEM ws2_32 crypt32 user32 advapi32)
kd_windows_library(GTest::gtest ${KD_DEP_GTEST} LIBS gtest)
kd_windows_library(GTest::gmock ${KD_DEP_GTEST} LIBS gmock gtest)
