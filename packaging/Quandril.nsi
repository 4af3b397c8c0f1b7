; Installer of Quandril, built by make-package.sh:
;   makensis -DARCH=win64|win32 -DSTAGE=<staged files> -DOUTFILE=<setup.exe>
;            -DVERSION=<a.b.c.d> -DICON=<.ico, optional> Quandril.nsi
; Silent use: Setup.exe /S [/D=C:\Folder], Uninstall.exe /S.
; The uninstaller removes exactly what the installer put in place; the
; user's settings under HKEY_CURRENT_USER stay.

Unicode true
!if "${ARCH}" == "win64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
!endif

!define PRODUCT "Quandril"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quandril"
!define APP_KEY "Software\Quandril"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${PRODUCT}"
InstallDirRegKey HKLM "${APP_KEY}" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Quandril developers; the converter is GPL software"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
; The installer runs elevated; Quandril must not, so the finish page asks
; the shell to start it, which does so with the user's own rights.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION RunAsUser

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\licences\NOTICE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; Shortcuts and the uninstall entry are for every user of the machine.
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Function RunAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\Quandril.exe"'
FunctionEnd

; A folder outside Program Files that the installer creates inherits what its
; parent allows, often "Users may modify" (C:\ does so): a user could then
; replace the programs that the next elevated update runs. Such a folder gets
; the rights Program Files gives: Administrators and SYSTEM full control,
; Users read and execute. A folder that existed before is the user's choice
; and keeps its rights. (icacls by full path: NSIS as packaged by Debian has
; no AccessControl plug-in.)
Var CreatedFolder
Function ProtectCustomFolder
  ${If} $CreatedFolder != 1
    Return
  ${EndIf}
  Push "${PROGRAM_FILES}"
  Call IsInstDirUnder
  Pop $0
  ${If} $0 == 1
    Return
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  Pop $0
FunctionEnd

; Pushes 1 when $INSTDIR is the folder on the stack or lies in it, else 0.
Function IsInstDirUnder
  Exch $1
  Push $2
  Push $3
  StrLen $2 $1
  StrCpy $3 "$INSTDIR" $2
  ${If} $3 != $1
    StrCpy $1 0
  ${Else}
    StrCpy $3 "$INSTDIR" 1 $2
    ${If} $3 == ""
    ${OrIf} $3 == "\"
      StrCpy $1 1
    ${Else}
      StrCpy $1 0
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Exch $1
FunctionEnd

Section "Quandril" SecMain
  SectionIn RO
  StrCpy $CreatedFolder 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $CreatedFolder 1
    CreateDirectory "$INSTDIR"
  ${EndIf}
  Call ProtectCustomFolder
  SetOutPath "$INSTDIR"
  File "${STAGE}\Quandril.exe"
  File "${STAGE}\brivaneupdate.dll"
  SetOutPath "$INSTDIR\core"
!if /FileExists "${STAGE}\core\mirovex.exe"
  File "${STAGE}\core\mirovex.exe"
!else
  !warning "core\mirovex.exe is not built yet: the package goes without the converter"
!endif
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\NOTICE.txt"
  File "${STAGE}\licences\COPYING.GPL-2.txt"
  File "${STAGE}\licences\COPYING.GPL-3.txt"
  File "${STAGE}\licences\MinGW-w64-runtime.txt"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\Quandril.exe" "" "$INSTDIR\Quandril.exe" 0

  WriteRegStr HKLM "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quandril.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; File by file: anything else the user put in the folder stays, and so does the folder then.
  ; The two registry keys go last (the tests wait for them).
  Delete "$INSTDIR\Quandril.exe"
  Delete "$INSTDIR\brivaneupdate.dll"
  Delete "$INSTDIR\core\mirovex.exe"
  RMDir "$INSTDIR\core"
  Delete "$INSTDIR\licences\NOTICE.txt"
  Delete "$INSTDIR\licences\COPYING.GPL-2.txt"
  Delete "$INSTDIR\licences\COPYING.GPL-3.txt"
  Delete "$INSTDIR\licences\MinGW-w64-runtime.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${APP_KEY}"
SectionEnd
