# The per-user installer (makensis from Debian's nsis), part of the default Windows build:
# build/windows/Kestrova-Drulk-Setup.exe, holding the program built beside it.
# Authenticode signing is the operator's: KD_SIGN_PKCS12 names the certificate and key (PKCS#12), and
# KD_SIGN_PASSWORD_FILE a file holding its password (both default to the environment variables of the same
# names). Unset, nothing is signed.
find_program(KD_MAKENSIS makensis REQUIRED)
set(KD_SIGN_PKCS12 "$ENV{KD_SIGN_PKCS12}" CACHE FILEPATH "PKCS#12 file to Authenticode-sign the Windows programs with")
set(KD_SIGN_PASSWORD_FILE "$ENV{KD_SIGN_PASSWORD_FILE}" CACHE FILEPATH "File holding the password of KD_SIGN_PKCS12")

set(kd_installer_dir ${CMAKE_CURRENT_BINARY_DIR}/installer)
set(kd_installer_script ${CMAKE_CURRENT_LIST_DIR}/installer.nsi)
set(kd_installer_program ${kd_installer_dir}/Kestrova-Drulk.exe)
set(KD_INSTALLER ${PROJECT_BINARY_DIR}/Kestrova-Drulk-Setup.exe)
set(kd_nsis_defines
  -DKD_PROGRAM=${kd_installer_program} -DKD_VERSION=${PROJECT_VERSION} -DKD_OUTPUT=${KD_INSTALLER}
  -DKD_ICON=${KD_PROGRAM_ICON})

if(KD_SIGN_PKCS12)
  if(NOT KD_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "KD_SIGN_PKCS12 is set without KD_SIGN_PASSWORD_FILE, the file of its password")
  endif()
  find_program(KD_OSSLSIGNCODE osslsigncode REQUIRED)
  set(kd_sign ${CMAKE_COMMAND} -DKD_OSSLSIGNCODE=${KD_OSSLSIGNCODE} -DKD_SIGN_PKCS12=${KD_SIGN_PKCS12}
    -DKD_SIGN_PASSWORD_FILE=${KD_SIGN_PASSWORD_FILE})
  set(kd_sign_script -P ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
  # The program in the installer is a signed copy; makensis has the uninstaller signed as it writes it (%1).
  set(kd_stage_program ${kd_sign} -DKD_SIGN_INPUT=$<TARGET_FILE:kestrova-drulk>
    -DKD_SIGN_OUTPUT=${kd_installer_program} ${kd_sign_script})
  string(REPLACE ";" " " kd_sign_text "${kd_sign};-DKD_SIGN_INPUT=%1;-DKD_SIGN_OUTPUT=%1;${kd_sign_script}")
  list(APPEND kd_nsis_defines "-DKD_SIGN=${kd_sign_text}")
  set(kd_sign_installer COMMAND ${kd_sign} -DKD_SIGN_INPUT=${KD_INSTALLER} -DKD_SIGN_OUTPUT=${KD_INSTALLER}
    ${kd_sign_script})
else()
  set(kd_stage_program ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrova-drulk> ${kd_installer_program})
  set(kd_sign_installer)
endif()

add_custom_command(OUTPUT ${KD_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kd_installer_dir}
  COMMAND ${kd_stage_program}
  COMMAND ${KD_MAKENSIS} -V2 -NOCD ${kd_nsis_defines} ${kd_installer_script}
  ${kd_sign_installer}
  DEPENDS kestrova-drulk ${kd_installer_script} ${CMAKE_CURRENT_LIST_DIR}/sign.cmake ${kd_icon_depends}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  COMMENT "Building the installer Kestrova-Drulk-Setup.exe"
  VERBATIM)
add_custom_target(kd_installer ALL DEPENDS ${KD_INSTALLER})
set_target_properties(kd_installer PROPERTIES KD_OUTPUT ${KD_INSTALLER})
