; Installer of Quandril, built by make-package.sh:
;   makensis -DARCH=win64|win32 -DSTAGE=<staged files> -DOUTFILE=<setup.exe>
;            -DVERSION=<a.b.c.d> -DPLUGINS=<folder of ShellRun.dll and FolderRights.dll>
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
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryPageLeave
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
!macro IS_PATH_UNDER un
Function ${un}IsPathUnder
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
!macroend
!insertmacro IS_PATH_UNDER ""
!insertmacro IS_PATH_UNDER "un."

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

; ---- The install folder: judged, created protected, and held ----

; An administrator runs what is in the install folder (the uninstaller, the
; program from the all-users shortcut, the updates), so no other user may
; own or take over the folder or any folder above it, nor add to the folder
; itself: a library put beside the program would run with its rights.
; FolderRights.dll judges owner and rights, from the folder (or the first
; one above it that exists) up to the drive's root; Program Files is judged
; like any other folder. In C++ rather than through System calls: walking an
; ACL entry by entry needs typed structures, and so its rules are tested on
; their own, as a table.
!define FOLDER_REFUSED_TEXT "Other users of this computer could change the program there. Choose another folder, or have an administrator make that folder theirs alone."

Function DirectoryPageLeave
  Call CanonicaliseInstDir
  FolderRights::Check "$INSTDIR"
  Pop $0
  ${If} $0 != "ok"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} cannot be installed into $INSTDIR: $0.$\r$\n$\r$\n${FOLDER_REFUSED_TEXT}"
    Abort
  ${EndIf}
FunctionEnd

; Judged again when the files are about to go in: the page may be long
; past, and a silent install shows no page.
Function JudgeInstallFolder
  FolderRights::Check "$INSTDIR"
  Pop $0
  ${If} $0 != "ok"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} was not installed: $0.$\r$\n$\r$\n${FOLDER_REFUSED_TEXT}" /SD IDOK
    SetErrorLevel 2
    Abort "Not installed: $0"
  ${EndIf}
FunctionEnd

; The rights Program Files has, given to each folder this run creates
; outside it in the very call that creates it, so that no other user holds
; a right to it at any instant: owned by Administrators (O:BA); protected
; (D:P), so nothing is inherited from a drive root that lets users modify
; what is made in it; full control (FA) for Administrators (BA) and SYSTEM
; (SY), read and execute (0x1200a9) for Users (BU); each entry passed on to
; the files (OI) and folders (CI) inside. Only an elevated Setup may name
; Administrators as the owner: otherwise the folder is not created.
!define PROTECTED_FOLDER_SDDL "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
!if ${NSIS_PTR_SIZE} > 4
  !define SECURITY_ATTRIBUTES_OF "i 24, i 0, p r2, i 0, i 0"  ; length, padding, descriptor, inherit, padding
!else
  !define SECURITY_ATTRIBUTES_OF "i 12, p r2, i 0"
!endif

; Handles on the top-most new folder and on $INSTDIR, opened without delete
; sharing: while Setup runs, neither can be renamed away or replaced. They
; stay open until Setup ends.
Var TopFolderHandle
Var InstDirHandle
Var InstDirIdentity

; Pushes the identity (volume serial number and file index) of the folder
; whose handle is on the stack, or "" when it is not a plain folder.
Function HandleIdentity
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  System::Call '*(i, i, i, i, i, i, i, i, i, i, i, i, i) p .r1'  ; BY_HANDLE_FILE_INFORMATION
  System::Call 'kernel32::GetFileInformationByHandle(p r0, p r1) i .r2'
  StrCpy $0 ""
  ${If} $2 <> 0
    System::Call '*$1(i .r2, i, i, i, i, i, i, i .r3, i, i, i, i .r4, i .r5)'
    IntOp $2 $2 & 0x410  ; FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_REPARSE_POINT
    ${If} $2 = 0x10
      StrCpy $0 "$3:$4:$5"
    ${EndIf}
  ${EndIf}
  System::Free $1
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Opens the folder on the stack as itself (a link is not followed), for
; FILE_READ_ATTRIBUTES, sharing read and write but not delete; pushes the handle.
!define OPEN_FOLDER_FLAGS 0x02200000  ; FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT
Function OpenFolder
  Exch $0
  System::Call 'kernel32::CreateFileW(w r0, i 0x80, i 3, p 0, i 3, i ${OPEN_FOLDER_FLAGS}, p 0) p .r0'
  Exch $0
FunctionEnd

; Pushes the identity of the folder named on the stack, or "".
Function PathIdentity
  Exch $0
  Push $1
  System::Call 'kernel32::CreateFileW(w r0, i 0x80, i 7, p 0, i 3, i ${OPEN_FOLDER_FLAGS}, p 0) p .r1'
  Push $1
  Call HandleIdentity
  Pop $0
  System::Call 'kernel32::CloseHandle(p r1)'
  Pop $1
  Exch $0
FunctionEnd

; Creates the folder on the stack with the protected rights; pushes 1 when
; this call made it, else 0 (someone else may have made it meanwhile).
Function CreateProtectedFolder
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 0
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${PROTECTED_FOLDER_SDDL}", i 1, *p .r2, p 0) i .r3'
  ${If} $3 <> 0
    System::Call '*(${SECURITY_ATTRIBUTES_OF}) p .r3'
    System::Call 'kernel32::CreateDirectoryW(w r0, p r3) i .r1'
    System::Free $3
    System::Call 'kernel32::LocalFree(p r2)'
  ${EndIf}
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Creates the folders from the top-most new one down to $INSTDIR. Outside
; Program Files each is created protected, by this run alone; the top-most
; and $INSTDIR are held open, and $INSTDIR must still be the folder this run
; made when the files go in. In Program Files the folders get its rights.
Function CreateInstallFolder
  StrCpy $InstDirIdentity ""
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

  ; The folders to make, the top-most last on the stack, above a "" mark.
  Push ""
  StrCpy $0 "$INSTDIR"
  ${Do}
    Push $0
    ${If} $0 == $TopNewFolder
      ${Break}
    ${EndIf}
    ${GetParent} $0 $0
  ${Loop}
  ${Do}
    Pop $0
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    Push $0
    Call CreateProtectedFolder
    Pop $1
    ${If} $1 = 0
      StrCpy $R9 "$0 could not be created, or someone else created it meanwhile"
      ${Do}
        Pop $0
      ${LoopUntil} $0 == ""
      Goto unprotected
    ${EndIf}
    ${If} $0 == $TopNewFolder
      Push $0
      Call OpenFolder
      Pop $TopFolderHandle
    ${EndIf}
  ${Loop}
  Push "$INSTDIR"
  Call OpenFolder
  Pop $InstDirHandle
  Push $InstDirHandle
  Call HandleIdentity
  Pop $InstDirIdentity
  ${If} $InstDirIdentity == ""
    StrCpy $R9 "it cannot be held open"
    Goto unprotected
  ${EndIf}
  Call CheckInstallFolderIdentity
  Return

unprotected:
  Call RemoveNewFolders
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} was not installed: the new folder $INSTDIR could not be protected ($R9).$\r$\n$\r$\nOther users could change the program in it. Choose another folder." /SD IDOK
  SetErrorLevel 2
  Abort "The folder $INSTDIR could not be protected: $R9"
FunctionEnd

; Before the files go in: $INSTDIR must still be the folder this run made.
Function CheckInstallFolderIdentity
  ${If} $InstDirIdentity == ""
    Return
  ${EndIf}
  Push "$INSTDIR"
  Call PathIdentity
  Pop $0
  ${If} $0 != $InstDirIdentity
    Call RemoveNewFolders
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} was not installed: the folder $INSTDIR was replaced while Setup ran." /SD IDOK
    SetErrorLevel 2
    Abort "The folder $INSTDIR was replaced while Setup ran"
  ${EndIf}
FunctionEnd

; After a failure: the handles closed, the new folders that are still empty removed.
Function RemoveNewFolders
  System::Call 'kernel32::CloseHandle(p $InstDirHandle)'
  System::Call 'kernel32::CloseHandle(p $TopFolderHandle)'
  StrCpy $0 "$INSTDIR"
  ${DoUntil} $0 == ""
    RMDir "$0"
    ${If} $0 == $TopNewFolder
      ${Break}
    ${EndIf}
    ${GetParent} $0 $0
  ${Loop}
FunctionEnd

; The uninstaller removes the folders the installer created, once empty,
; and no other. A run that created none (an update) keeps the record of an
; earlier run where it still lies on the way to $INSTDIR; an installation
; from before such records were kept counts as having created $INSTDIR.
; Called before InstallDir is written: it tells an update from a first install.
Function RecordNewFolders
  ${If} $TopNewFolder != ""
    WriteRegStr HKLM "${APP_KEY}" "CreatedFolder" "$TopNewFolder"
    Return
  ${EndIf}
  ReadRegStr $0 HKLM "${APP_KEY}" "CreatedFolder"
  ${If} $0 == ""
    ReadRegStr $1 HKLM "${APP_KEY}" "InstallDir"
    ${If} $1 == "$INSTDIR"
      WriteRegStr HKLM "${APP_KEY}" "CreatedFolder" "$INSTDIR"
    ${EndIf}
    Return
  ${EndIf}
  Push "$INSTDIR"
  Push $0
  Call IsPathUnder
  Pop $1
  ${If} $1 <> 1
    DeleteRegValue HKLM "${APP_KEY}" "CreatedFolder"
  ${EndIf}
FunctionEnd

Section "Quandril" SecMain
  SectionIn RO
  Call CanonicaliseInstDir
  Call JudgeInstallFolder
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

  Call RecordNewFolders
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

; 1 when the folder on the stack is a folder itself, not a link (reparse
; point) to another place, else 0: the uninstaller deletes nothing through a link.
Function un.IsPlainFolder
  Exch $0
  System::Call 'kernel32::GetFileAttributesW(w r0) i .r0'
  ${If} $0 = -1
    StrCpy $0 0
  ${Else}
    IntOp $0 $0 & 0x410  ; FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_REPARSE_POINT
    ${If} $0 = 0x10
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Exch $0
FunctionEnd

!macro IF_PLAIN_FOLDER folder
  Push "${folder}"
  Call un.IsPlainFolder
  Pop $0
  ${If} $0 = 1
!macroend

; The folders the installer created, from $INSTDIR up to the top-most one
; it recorded, each once it is empty. A folder that was there before stays.
Function un.RemoveCreatedFolders
  ReadRegStr $1 HKLM "${APP_KEY}" "CreatedFolder"
  ${If} $1 == ""
    Return
  ${EndIf}
  Push "$INSTDIR"
  Push $1
  Call un.IsPathUnder
  Pop $0
  ${If} $0 <> 1
    Return
  ${EndIf}
  StrCpy $0 "$INSTDIR"
  ${DoUntil} $0 == ""
    RMDir "$0"
    ${If} $0 == $1
      ${Break}
    ${EndIf}
    ${GetParent} $0 $0
  ${Loop}
FunctionEnd

Section "Uninstall"
  ; Exactly the files the installer put in place: anything else the user
  ; put in the folder stays, and so does the folder then.
  ; The two registry keys go last (the tests wait for them).
  !insertmacro IF_PLAIN_FOLDER "$INSTDIR"
    !insertmacro IF_PLAIN_FOLDER "$INSTDIR\core"
      Delete "$INSTDIR\core\mirovex.exe"
    ${EndIf}
    RMDir "$INSTDIR\core"
    !insertmacro IF_PLAIN_FOLDER "$INSTDIR\licences"
      Delete "$INSTDIR\licences\NOTICE.txt"
      Delete "$INSTDIR\licences\COPYING.GPL-2.txt"
      Delete "$INSTDIR\licences\COPYING.GPL-3.txt"
      Delete "$INSTDIR\licences\MinGW-w64-runtime.txt"
    ${EndIf}
    RMDir "$INSTDIR\licences"
    Delete "$INSTDIR\Quandril.exe"
    Delete "$INSTDIR\brivaneupdate.dll"
    Delete "$INSTDIR\Uninstall.exe"
    Call un.RemoveCreatedFolders
  ${EndIf}

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${APP_KEY}"
SectionEnd
