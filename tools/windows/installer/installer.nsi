; The per-user installer of Kestrova-Drulk.exe: no administrator rights, everything below the user's own
; folders and registry. makensis gets the values below from the build (src/main/CMakeLists.txt):
;   KD_PROGRAM   the built Kestrova-Drulk.exe        KD_VERSION  the program version
;   KD_OUTPUT    the installer to write              KD_ICON     the program's icon
;   KD_SIGN      (optional) the command that signs the uninstaller in place (makensis puts its path for %1)
; x64 like the program it holds (and the only kind the 64-bit-only Wine of the tests runs).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define KD_NAME "Kestrova Drulk"
!define KD_EXE "Kestrova-Drulk.exe"
!define KD_UNINSTALLER "Uninstall.exe"
; The start-up of the program refreshes DisplayVersion under this key when InstallLocation names its folder.
!define KD_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrovaDrulkLauncher"
!define KD_SHORTCUT "$SMPROGRAMS\${KD_NAME}.lnk"

Name "${KD_NAME}"
OutFile "${KD_OUTPUT}"
Icon "${KD_ICON}"
UninstallIcon "${KD_ICON}"
InstallDir "$LOCALAPPDATA\Programs\${KD_NAME}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
!ifdef KD_SIGN
!uninstfinalize '${KD_SIGN}'
!endif

VIProductVersion "${KD_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${KD_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${KD_NAME}"
VIAddVersionKey /LANG=1033 "FileDescription" "${KD_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${KD_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${KD_VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=${KD_EXE}" "${KD_PROGRAM}"
  WriteUninstaller "$INSTDIR\${KD_UNINSTALLER}"
  CreateShortcut "${KD_SHORTCUT}" "$INSTDIR\${KD_EXE}" "" "$INSTDIR\${KD_EXE}" 0

  ; InstallLocation is the folder exactly as the program sees its own: no trailing backslash.
  WriteRegStr HKCU "${KD_UNINSTALL_KEY}" "DisplayName" "${KD_NAME}"
  WriteRegStr HKCU "${KD_UNINSTALL_KEY}" "DisplayVersion" "${KD_VERSION}"
  WriteRegStr HKCU "${KD_UNINSTALL_KEY}" "Publisher" "${KD_NAME}"
  WriteRegStr HKCU "${KD_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${KD_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${KD_EXE},0"
  WriteRegStr HKCU "${KD_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${KD_UNINSTALLER}"'
SectionEnd

; Only what the installer put there goes: the game folders in or beside the program's folder are the
; player's, so the folder itself is removed only when it is left empty.
Section "Uninstall"
  Delete "${KD_SHORTCUT}"
  Delete "$INSTDIR\${KD_EXE}"
  Delete "$INSTDIR\${KD_UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${KD_UNINSTALL_KEY}"
SectionEnd
