; Installer of Quandril, built by make-package.sh:
;   makensis -DARCH=win64|win32 -DSTAGE=<staged files> -DOUTFILE=<setup.exe>
;            -DVERSION=<a.b.c.d> -DPLUGINS=<folder of ShellRun.dll>
;            -DICON=<.ico, optional> -DCONVERTER64=<win64 mirovex.exe, win32 only> Quandril.nsi
; Silent use: Setup.exe /S [/D=C:\Folder], Uninstall.exe /S.
; The uninstaller removes exactly what the installer put in place; the
; user's settings under HKEY_CURRENT_USER stay.

Unicode true
!if "${ARCH}" == "win64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
  !addplugindir /amd64-unicode "${PLUGINS}"
!else
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
  !addplugindir /x86-unicode "${PLUGINS}"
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
!include "FileFunc.nsh"
!include "x64.nsh"
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
; The installer runs elevated; Quandril must not. "Start Quandril" is
; handled when the finish page is left (FinishPageLeave), so that a start
; that fails can say so on the page.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION DoNothing

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\licences\NOTICE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FinishPageLeave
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

Function DoNothing
FunctionEnd

; The desktop's shell starts Quandril with the rights of the user it runs
; for (ShellRun.cpp). Where it cannot, nothing is started, least of all
; with the installer's rights: the page says so and stays until Finish is
; pressed again.
Function FinishPageLeave
  ${NSD_GetState} $mui.FinishPage.Run $0
  ${If} $0 <> ${BST_CHECKED}
    Return
  ${EndIf}
  ShellRun::RunAsDesktopUser "$INSTDIR\Quandril.exe" "$INSTDIR"
  Pop $0
  ${If} $0 == "ok"
    Return
  ${EndIf}
  DetailPrint "${PRODUCT} was not started: $0"
  ${NSD_Uncheck} $mui.FinishPage.Run
  EnableWindow $mui.FinishPage.Run 0
  SendMessage $mui.FinishPage.Text ${WM_SETTEXT} 0 "STR:${PRODUCT} is installed, but it could not be started with your own rights, so it was not started at all.$\r$\n$\r$\nStart it from the Start menu. Click Finish to close Setup."
  Abort
FunctionEnd

; Pushes 1 when the path on the stack is the folder below it or lies in it, else 0.
;   Push <path>  Push <folder>  Call IsPathUnder  Pop <result>
Function IsPathUnder
  Exch $1  ; folder
  Exch
  Exch $0  ; path
  Push $2
  Push $3
  StrLen $2 $1
  StrCpy $3 $0 $2
  ${If} $3 != $1
    StrCpy $1 0
  ${Else}
    StrCpy $3 $0 1 $2
    ${If} $3 == ""
    ${OrIf} $3 == "\"
      StrCpy $1 1
    ${Else}
      StrCpy $1 0
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $0
  Exch $1
FunctionEnd

; $INSTDIR as Windows will use it: "..", "." and "/" resolved, so that
; "C:\Program Files\..\Users\Public\X" does not count as Program Files.
Function CanonicaliseInstDir
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r1'
  ${If} $1 = 0
  ${OrIf} $1 >= ${NSIS_MAX_STRLEN}
    MessageBox MB_OK|MB_ICONSTOP "The folder $INSTDIR is not a valid folder name." /SD IDOK
    Abort "Invalid folder: $INSTDIR"
  ${EndIf}
  ; No trailing backslash: the folder tests below compare names.
  StrCpy $1 $0 "" -1
  ${If} $1 == "\"
    StrCpy $0 $0 -1
  ${EndIf}
  StrCpy $INSTDIR $0
FunctionEnd

; The top-most folder on the way to $INSTDIR that does not exist yet: the
; one this run creates first. Empty when $INSTDIR exists.
Var TopNewFolder
Function FindTopNewFolder
  StrCpy $TopNewFolder ""
  StrCpy $0 "$INSTDIR"
  ${DoUntil} $0 == ""
    ${If} ${FileExists} "$0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $TopNewFolder $0
    ${GetParent} $0 $0
  ${Loop}
FunctionEnd

; A folder outside Program Files that the installer creates would inherit
; what its parent allows, often "Users may modify" (C:\ does so). For
; /D=C:\Tools\Quandril, a user could then rename a new C:\Tools, put a
; Quandril folder of their own in its place, and have the uninstall entry
; run their Uninstall.exe elevated. So the top-most new folder gets the
; rights Program Files has, before anything goes into it: inheritance cut,
; Administrators and SYSTEM full control, Users read and execute, owned by
; Administrators. A folder that existed before is the user's choice and
; keeps its rights. (icacls by full path: NSIS as packaged by Debian has no
; AccessControl plug-in.)
Function CreateInstallFolder
  Call CanonicaliseInstDir
  Call FindTopNewFolder
  ${If} $TopNewFolder == ""
    Return
  ${EndIf}
  Push $TopNewFolder
  Push "$PROGRAMFILES32"
  Call IsPathUnder
  Push $TopNewFolder
  Push "$PROGRAMFILES64"
  Call IsPathUnder
  Pop $0
  Pop $1
  ${If} $0 == 1
  ${OrIf} $1 == 1
    CreateDirectory "$INSTDIR"
    Return
  ${EndIf}

  ; Made here, alone: one that someone else made meanwhile is not used.
  System::Call 'kernel32::CreateDirectoryW(w "$TopNewFolder", p 0) i .r0'
  ${If} $0 = 0
    StrCpy $R9 "it could not be created, or someone else created it meanwhile"
    Goto unprotected
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$TopNewFolder" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  Pop $0
  ${If} $0 != 0
    StrCpy $R9 "icacls could not set its rights ($0)"
    Goto unprotected
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$TopNewFolder" /setowner *S-1-5-32-544'
  Pop $0
  ${If} $0 != 0
    StrCpy $R9 "icacls could not make Administrators its owner ($0)"
    Goto unprotected
  ${EndIf}
  ; Until its rights were set, other users could change the new folder:
  ; it must still be a plain, empty folder.
  System::Call 'kernel32::GetFileAttributesW(w "$TopNewFolder") i .r0'
  IntOp $1 $0 & 0x400  ; FILE_ATTRIBUTE_REPARSE_POINT
  ${If} $0 = -1
  ${OrIf} $1 <> 0
    StrCpy $R9 "it was replaced while its rights were set"
    Goto unprotected
  ${EndIf}
  FindFirst $0 $1 "$TopNewFolder\*"
  ${DoUntil} $1 == ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
      FindClose $0
      StrCpy $R9 "something was put into it while its rights were set"
      Goto unprotected
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  CreateDirectory "$INSTDIR"
  Return

unprotected:
  RMDir "$TopNewFolder"  ; only when empty
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} was not installed: the new folder $TopNewFolder could not be protected ($R9).$\r$\n$\r$\nOther users could change the program in it. Choose another folder." /SD IDOK
  SetErrorLevel 2
  Abort "The folder $TopNewFolder could not be protected: $R9"
FunctionEnd

Section "Quandril" SecMain
  SectionIn RO
  Call CreateInstallFolder
  SetOutPath "$INSTDIR"
  File "${STAGE}\Quandril.exe"
  File "${STAGE}\brivaneupdate.dll"
  SetOutPath "$INSTDIR\core"
!if /FileExists "${STAGE}\core\mirovex.exe"
  ; The program is 32-bit everywhere; its converter is 64-bit where Windows
  ; is (faster by a fifth), also over an earlier installation's one.
  !ifdef CONVERTER64
    ${If} ${IsNativeAMD64}
      File "/oname=mirovex.exe" "${CONVERTER64}"
    ${Else}
      File "${STAGE}\core\mirovex.exe"
    ${EndIf}
  !else
    File "${STAGE}\core\mirovex.exe"
  !endif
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
