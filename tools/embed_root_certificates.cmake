# Turns root certificates into a C++ source, so that the HTTP agent trusts exactly the roots the program
# was built with and never reads the certificate store of the machine.
# Usage: cmake -DINPUT=<folder or bundle.pem> -DOUTPUT=<file.cpp> -P embed_root_certificates.cmake
# A folder gives every *.crt file in it, one root each, in name order: the public roots as Debian's
# ca-certificates package ships them, before local additions are merged into the machine's bundle. Every
# root embedded is listed in the build log.
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "root certificates not found: ${INPUT}")
endif()

if(IS_DIRECTORY "${INPUT}")
  file(GLOB files LIST_DIRECTORIES false "${INPUT}/*.crt")
  list(SORT files)
else()
  set(files "${INPUT}")
endif()

set(blocks "")
set(listing "")
foreach(file IN LISTS files)
  file(READ "${file}" text)
  # Only the certificate blocks: comments or other PEM objects are left out.
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n]+-----END CERTIFICATE-----" found "${text}")
  list(LENGTH found found_count)
  if(found_count EQUAL 0)
    message(FATAL_ERROR "no certificate in ${file}")
  endif()
  get_filename_component(name "${file}" NAME)
  if(found_count GREATER 1)
    string(APPEND name " (${found_count} certificates)")
  endif()
  message(STATUS "Embedded root: ${name}")
  string(APPEND listing "//   ${name}\n")
  list(APPEND blocks ${found})
endforeach()
list(LENGTH blocks count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${INPUT}")
endif()
message(STATUS "Embedded ${count} root certificates from ${INPUT}")
string(REPLACE "\r" "" blocks "${blocks}")
string(REPLACE ";" "\n" pem "${blocks}")
string(APPEND pem "\n")

# Bytes rather than a string literal: some compilers cap the length of one literal.
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(scratch "${OUTPUT}.pem")
file(WRITE "${scratch}" "${pem}")
file(READ "${scratch}" hex HEX)
file(REMOVE "${scratch}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REPEAT "0x..," 20 row)
string(REGEX REPLACE "(${row})" "\\1\n" hex "${hex}")

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT} (${count} certificates). Do not edit.
${listing}#include <string_view>

namespace kd::detail {

namespace {
const unsigned char bytes[] = {
${hex}
};
} // namespace

std::string_view builtin_root_certificates()
{
    return {reinterpret_cast<const char*>(bytes), sizeof bytes};
}

} // namespace kd::detail
")
# Replace only on change, so an unchanged bundle does not rebuild the library.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
