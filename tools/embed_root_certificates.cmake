# Turns a PEM bundle of root certificates into a C++ source, so that the HTTP agent trusts exactly
# the roots the program was built with and never reads the certificate store of the machine.
# Usage: cmake -DINPUT=<bundle.pem> -DOUTPUT=<file.cpp> -P embed_root_certificates.cmake
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "root certificate bundle not found: ${INPUT}")
endif()

file(READ "${INPUT}" bundle)
# Only the certificate blocks: comments or other PEM objects in the bundle are left out.
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n]+-----END CERTIFICATE-----" blocks "${bundle}")
list(LENGTH blocks count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${INPUT}")
endif()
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
#include <string_view>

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
