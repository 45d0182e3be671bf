# Authenticode-signs one Windows program with osslsigncode (SHA-256, no time stamp: the build reaches no
# server). KD_SIGN_INPUT may equal KD_SIGN_OUTPUT: the signed file then replaces the input.
#   cmake -DKD_OSSLSIGNCODE=... -DKD_SIGN_PKCS12=... -DKD_SIGN_PASSWORD_FILE=... \
#         -DKD_SIGN_INPUT=... -DKD_SIGN_OUTPUT=... -P sign.cmake
foreach(name KD_OSSLSIGNCODE KD_SIGN_PKCS12 KD_SIGN_PASSWORD_FILE KD_SIGN_INPUT KD_SIGN_OUTPUT)
  if(NOT ${name})
    message(FATAL_ERROR "sign.cmake: ${name} is not set")
  endif()
endforeach()
set(signed ${KD_SIGN_OUTPUT}.signing)
file(REMOVE ${signed})
# The password is read from its file by osslsigncode itself, never put on a command line.
execute_process(COMMAND ${KD_OSSLSIGNCODE} sign -pkcs12 ${KD_SIGN_PKCS12} -readpass ${KD_SIGN_PASSWORD_FILE}
    -h sha256 -n "Kestrova Drulk" -in ${KD_SIGN_INPUT} -out ${signed}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${signed})
  message(FATAL_ERROR "osslsigncode could not sign ${KD_SIGN_INPUT}:\n${output}")
endif()
file(RENAME ${signed} ${KD_SIGN_OUTPUT})
