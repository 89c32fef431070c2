; The Windows installer: installs for all users under Program Files, a Start-menu entry
; "Orvane", the version in Apps & features; the uninstaller removes every file it installed and
; leaves the user's settings (%APPDATA%\orvane). /S installs and uninstalls silently.
; A tool that runs is closed first, on the user's word (with /S without asking): asked to end
; as the end of the session asks it, its record synced and its port closed. One that does not
; end stops the installer or the uninstaller with a message (with /S: exit status 2), and
; nothing is replaced or removed. Installing over another version uninstalls that one first,
; with its own uninstaller, wherever it was installed; the folder is offered again.
; scripts/package --windows runs it with
;   makensis -DVERSION=1.0.0 -DSTAGE=<the portable folder> -DICON=<orvane.ico>
;            -DFILES=<install list> -DUNFILES=<uninstall list> -DSIZE_KB=<its size>
;            -DOUTFILE=<setup.exe> installer.nsi
; where the lists are made from the portable folder: File and CreateDirectory lines, and the
; Delete and RMDir lines that undo them, deepest first. ICON may be left out (NSIS's own).

; This wine, and every Windows the tool is for, runs 64-bit programs; a 32-bit installer would
; also see the 32-bit registry and Program Files.
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
ManifestSupportedOS Win10

!define PRODUCT "Orvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\orvane-tool"
; What a running tool has (app/process_setup.cpp, app/shutdown_win.cpp): the mutex it holds
; until it has ended, in every session, and the hidden window that hears the end of the
; session, to which WM_CLOSE says the same.
!define RUNNING_MUTEX "Global\OrvaneToolRunning"
!define END_WINDOW_CLASS "OrvaneToolSessionEnd"
; How long a tool asked to end may take: it syncs its record and closes its port.
!define ENDING_WAIT_TENTHS 100

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orvane"
; Where this or another version was installed before, for the folder page and for /S.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
!ifdef ICON
Icon "${ICON}"
UninstallIcon "${ICON}"
!endif
ShowInstDetails show
ShowUninstDetails show

!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString ToolRunning ${LANG_SIMPCHINESE} "Orvane 工具正在运行。点“确定”关闭它（记录保存完整，串口关闭）并继续，点“取消”退出。"
LangString ToolRunning ${LANG_ENGLISH} "The Orvane tool is running. OK closes it (its record is kept whole, its port closed) and goes on; Cancel stops here."
LangString ToolStillRunning ${LANG_SIMPCHINESE} "Orvane 工具仍在运行（也许在命令行中，或属于另一个用户）。请关闭它，然后点“重试”；点“取消”退出，文件保持不变。"
LangString ToolStillRunning ${LANG_ENGLISH} "The Orvane tool is still running (in a console, perhaps, or another user's). Close it, then click Retry; Cancel stops here and leaves the files as they are."
LangString OlderNotRemoved ${LANG_SIMPCHINESE} "未能卸载已安装的版本（$R0），安装已停止。"
LangString OlderNotRemoved ${LANG_ENGLISH} "The version installed in $R0 could not be uninstalled; the installation stops."
LangString FilesInUse ${LANG_SIMPCHINESE} "有些文件仍在使用中，未能删除：$INSTDIR。请关闭使用它们的程序后再卸载一次。"
LangString FilesInUse ${LANG_ENGLISH} "Some files are still in use and were not removed: $INSTDIR. Close the program that uses them and uninstall again."

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Orvane tool developers"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "GPL-3.0-or-later"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "orvane-tool-${VERSION}-win64-setup.exe"

; The installer's and the uninstaller's functions (un. before the name of the latter's).
!macro ToolFunctions un
; Pushes 1 while a tool runs, in any session: its mutex is there, also when another user's is
; closed to us (access denied); 0 when there is none.
Function ${un}ToolRunning
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p.r0 ?e'
  Pop $1
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    Push 1
  ${ElseIf} $1 = 2
    Push 0
  ${Else}
    Push 1
  ${EndIf}
FunctionEnd

; Ends every running tool that the user agrees to end, and returns once none runs; stops the
; installer or uninstaller (status 2) when one goes on running and the user gives up.
Function ${un}EndRunningTools
  Call ${un}ToolRunning
  Pop $0
  ${If} $0 = 0
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "$(ToolRunning)" /SD IDOK IDOK ask
  SetErrorLevel 2
  Quit
ask:
  ; Each tool's hidden window, of this session.
  StrCpy $2 0
  ${Do}
    FindWindow $2 "${END_WINDOW_CLASS}" "" 0 $2
    ${If} $2 = 0
      ${Break}
    ${EndIf}
    System::Call 'user32::PostMessageW(p r2, i ${WM_CLOSE}, p 0, p 0)'
  ${Loop}
  StrCpy $3 0
  ${Do}
    Call ${un}ToolRunning
    Pop $0
    ${If} $0 = 0
      Return
    ${EndIf}
    ${If} $3 >= ${ENDING_WAIT_TENTHS}
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$(ToolStillRunning)" /SD IDCANCEL IDRETRY ask
      SetErrorLevel 2
      Quit
    ${EndIf}
    Sleep 100
    IntOp $3 $3 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro ToolFunctions ""
!insertmacro ToolFunctions "un."

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Install"
  Call EndRunningTools
  ; Another version's files go with its own uninstaller, which knows them, and which keeps
  ; %APPDATA%\orvane as every uninstall does. Run in its folder (_?=) it is waited for, and
  ; leaves itself behind.
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
  ${AndIf} ${FileExists} "$R0\uninstall.exe"
    DetailPrint "$R0\uninstall.exe /S"
    ClearErrors
    ExecWait '"$R0\uninstall.exe" /S _?=$R0' $R1
    ${If} ${Errors}
    ${OrIf} $R1 <> 0
      MessageBox MB_OK|MB_ICONSTOP "$(OlderNotRemoved)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    Delete "$R0\uninstall.exe"
    RMDir "$R0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orvane-tool.exe" "" "$INSTDIR\orvane-tool.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvane tool developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvane-tool.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Call un.EndRunningTools
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "${UNFILES}"
  ; A program still in use stays where it is: so do the uninstaller and the entry in Apps &
  ; features, from which the uninstall is run again.
  ${If} ${FileExists} "$INSTDIR\orvane-tool.exe"
  ${OrIf} ${FileExists} "$INSTDIR\orvane-tool.com"
    MessageBox MB_OK|MB_ICONSTOP "$(FilesInUse)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a file the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
