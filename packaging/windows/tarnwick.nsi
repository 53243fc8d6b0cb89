; The Windows installer of Tarnwick: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Tarnwick, where the program can write its config.json.
;
;   makensis -DVERSION=x.y.z -DDIST=<folder of the zip's Tarnwick\> -DSRC=<source tree>
;            -DOUTFILE=<Tarnwick-Setup-x.y.z-x64.exe> tarnwick.nsi
;
; Silent use: Tarnwick-Setup-...exe /S [/D=folder]; Uninstall.exe /S keeps the settings. A
; silent install while Tarnwick runs changes nothing and ends with status 2.
;
; An update never leaves a broken program: the new files are unpacked beside the old ones
; first, then the old version's entries are moved aside and the new ones renamed into place
; (moved back on a failure), then what the old version had is removed, and the uninstaller,
; the list of installed entries and the uninstall entry are written last.
;
; A 64-bit installer for the 64-bit program: it sees the same registry and folders.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TextFunc.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"

!define APP "Tarnwick"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick"
!define APP_KEY "Software\Tarnwick"
; The new version while it is unpacked, and the old one while it is replaced: both inside the
; install folder, so every move is a rename on one volume.
!define NEW ".setup-new"
!define OLD ".setup-old"
; The entries this install put there (one "file PATH" or "dir PATH" a line), read by the next
; update to remove what its version no longer has.
!define RECORD "Uninstall.entries"
!define COPYRIGHT "Copyright (C) 2026-2027 The Tarnwick developers. GPL-3.0-or-later."

; FOR_EACH_ENTRY: the program's files and folders in this release, listed from DIST.
!tempfile ENTRIES_NSH
!system 'sh "${SRC}/packaging/windows/entries.sh" "${DIST}" "${ENTRIES_NSH}"' = 0
!include "${ENTRIES_NSH}"
!delfile "${ENTRIES_NSH}"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tarnwick"
InstallDirRegKey HKCU "${APP_KEY}" "InstallDir"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "CompanyName" "${APP}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${SRC}\static\assets\images\icon.ico"
!define MUI_UNICON "${SRC}\static\assets\images\icon.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tarnwick.exe"

!insertmacro MUI_PAGE_WELCOME
; The GPL asks for no acceptance: the page informs, Next goes on.
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(LicenseBottom)"
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${SRC}\LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE EnsureClosed
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one for systems in any other language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SecProgram ${LANG_ENGLISH} "Tarnwick"
LangString SecProgram ${LANG_SIMPCHINESE} "Tarnwick"
LangString SecDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString SecDesktop ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString DescProgram ${LANG_ENGLISH} "The program, its pages and its unpacker."
LangString DescProgram ${LANG_SIMPCHINESE} "程序、页面和解包工具。"
LangString DescDesktop ${LANG_ENGLISH} "A shortcut to Tarnwick on the desktop."
LangString DescDesktop ${LANG_SIMPCHINESE} "在桌面上创建 Tarnwick 的快捷方式。"
LangString AskRemoveSettings ${LANG_ENGLISH} "Also remove your settings (config.json) and the uploaded background images?"
LangString AskRemoveSettings ${LANG_SIMPCHINESE} "是否同时删除设置（config.json）和上传的背景图片？"
LangString LicenseBottom ${LANG_ENGLISH} "Tarnwick is free software under the GNU General Public License, version 3 or any later version. You need not accept it to use the program; it sets the terms for copying and changing it."
LangString LicenseBottom ${LANG_SIMPCHINESE} "Tarnwick 是自由软件，按 GNU 通用公共许可证第 3 版或任何更高版本发布。使用本程序无需接受该许可证；它规定了复制和修改本程序的条件。"
LangString AskClose ${LANG_ENGLISH} "Tarnwick is running. It has to be closed before it can be updated.$\r$\n$\r$\nYes: close Tarnwick now (an extraction in progress is stopped).$\r$\nNo: wait while you close it yourself.$\r$\nCancel: quit setup; nothing is changed."
LangString AskClose ${LANG_SIMPCHINESE} "Tarnwick 正在运行，必须先关闭才能更新。$\r$\n$\r$\n是：立即关闭 Tarnwick（正在进行的提取会被停止）。$\r$\n否：等待你自己关闭它。$\r$\n取消：退出安装程序，不做任何更改。"
LangString WaitClose ${LANG_ENGLISH} "Setup waits until Tarnwick is closed. Close Tarnwick, then choose Retry.$\r$\nCancel quits setup; nothing is changed."
LangString WaitClose ${LANG_SIMPCHINESE} "安装程序正在等待 Tarnwick 关闭。请关闭 Tarnwick，然后选择“重试”。$\r$\n选择“取消”退出安装程序，不做任何更改。"
LangString StageFailed ${LANG_ENGLISH} "The new files could not be written. The installed version is unchanged."
LangString StageFailed ${LANG_SIMPCHINESE} "无法写入新文件。已安装的版本保持不变。"
LangString SwitchFailed ${LANG_ENGLISH} "Could not replace $Failed (is a file in it open?). The installed version is unchanged."
LangString SwitchFailed ${LANG_SIMPCHINESE} "无法替换 $Failed（其中的文件是否被打开？）。已安装的版本保持不变。"

Var Failed  ; the entry that could not be moved, empty while all went well
Var Action  ; what OldEntry does: "aside" or "back"
Var Windows ; the windows of Tarnwick that FindTarnwick found
Var Tries   ; CloseTarnwick's waits

; --- a running Tarnwick ---------------------------------------------------------------------

; $R0 = the number of processes started from this install (Tarnwick.exe, or the unpacker it
; runs); with $R1 = "end" each of them is ended.
Function ScanProcesses
  StrCpy $R0 0
  System::Alloc 16384
  Pop $R2
  System::Call 'kernel32::K32EnumProcesses(p R2, i 16384, *i .R3) i .R4'
  ${If} $R4 <> 0
    IntOp $R3 $R3 / 4
    StrCpy $R5 0
    ${DoWhile} $R5 < $R3
      IntOp $R6 $R5 * 4
      IntPtrOp $R6 $R2 + $R6
      System::Call '*$R6(i .R7)'
      ; PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE
      System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i R7) p .R8'
      ${If} $R8 P<> 0
        StrCpy $R9 ""
        System::Call 'kernel32::QueryFullProcessImageNameW(p R8, i 0, w .R9, *i ${NSIS_MAX_STRLEN})'
        ${If} $R9 == "$INSTDIR\Tarnwick.exe"
        ${OrIf} $R9 == "$INSTDIR\static\assets\RePKG.exe"
          IntOp $R0 $R0 + 1
          ${If} $R1 == "end"
            System::Call 'kernel32::TerminateProcess(p R8, i 1)'
            System::Call 'kernel32::WaitForSingleObject(p R8, i 5000)'
          ${EndIf}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p R8)'
      ${EndIf}
      IntOp $R5 $R5 + 1
    ${Loop}
  ${EndIf}
  System::Free $R2
FunctionEnd

; $R0 = the windows of Tarnwick (its pages' titles) and processes of this install found, of
; them $Windows windows; with $R1 = "close" each window is asked to close, which ends the
; Tarnwick that shows it.
!macro TARNWICK_WINDOW TITLE
  FindWindow $R3 "" "${TITLE}"
  ${If} $R3 P<> 0
    IntOp $Windows $Windows + 1
    ${If} $R1 == "close"
      SendMessage $R3 ${WM_CLOSE} 0 0 /TIMEOUT=3000
    ${EndIf}
  ${EndIf}
!macroend
Function FindTarnwick
  StrCpy $Windows 0
  !insertmacro TARNWICK_WINDOW "Tarnwick"
  !insertmacro TARNWICK_WINDOW "Tarnwick · Settings"
  !insertmacro TARNWICK_WINDOW "Tarnwick · 设置"
  StrCpy $R1 ""
  Call ScanProcesses
  IntOp $R0 $R0 + $Windows
FunctionEnd

; Closes Tarnwick as its user would (its window), waits up to 10 s for it to end, then ends what
; is still running of this install.
Function CloseTarnwick
  StrCpy $R1 "close"
  Call FindTarnwick
  ${If} $Windows > 0
    ${For} $Tries 1 20
      Call FindTarnwick
      ${IfThen} $R0 = 0 ${|} Return ${|}
      Sleep 500
    ${Next}
  ${EndIf}
  StrCpy $R1 "end"
  Call ScanProcesses
  StrCpy $R1 ""
FunctionEnd

; Returns once no Tarnwick runs. Asks to close it, closes it or waits while the user does;
; a cancel, or any running Tarnwick in a silent install, ends setup before anything changed.
Function EnsureClosed
  ${Do}
    Call FindTarnwick
    ${IfThen} $R0 = 0 ${|} Return ${|}
    ${If} ${Silent}
      SetErrorLevel 2
      Quit
    ${EndIf}
    MessageBox MB_YESNOCANCEL|MB_ICONEXCLAMATION "$(AskClose)" IDYES close IDNO wait
    SetErrorLevel 1
    Quit
  close:
    Call CloseTarnwick
    ${Continue}
  wait:
    MessageBox MB_RETRYCANCEL|MB_ICONINFORMATION "$(WaitClose)" IDRETRY again
    SetErrorLevel 1
    Quit
  again:
  ${Loop}
FunctionEnd

; --- replacing the program's entries ----------------------------------------------------------

; One entry of the old version ($R8, relative to the install folder): with $Action "aside"
; moved into the old-version folder, with "back" moved back from there.
Function OldEntry
  ${If} $R8 == ""
  ${OrIf} $R8 == "config.json"
  ${OrIf} $Failed != ""
    Return
  ${EndIf}
  ${WordFind} "$R8" ".." "E*" $R9
  ${IfNot} ${Errors}
    Return  ; never a path out of the install folder
  ${EndIf}
  StrCpy $R9 $R8 1
  ${If} $R9 == "\"
  ${OrIf} $R9 == "/"
    Return
  ${EndIf}
  ${WordFind} "$R8" ":" "E*" $R9
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  ${WordFind} "$R8" "/" "E*" $R9
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  StrCpy $R9 $R8 "" -1
  ${IfThen} $R9 == "\" ${|} Return ${|}
  ; Never the folders that hold the user's backgrounds, nor the backgrounds themselves.
  ${If} $R8 == "static"
  ${OrIf} $R8 == "static\assets"
  ${OrIf} $R8 == "static\assets\images"
    Return
  ${EndIf}
  StrCpy $R9 $R8 31
  ${IfThen} $R9 == "static\assets\images\background" ${|} Return ${|}
  ${If} $Action == "aside"
    ${If} ${FileExists} "$INSTDIR\$R8"
    ${AndIfNot} ${FileExists} "$INSTDIR\${OLD}\$R8"
      ${GetParent} "$INSTDIR\${OLD}\$R8" $R9
      CreateDirectory "$R9"
      ClearErrors
      Rename "$INSTDIR\$R8" "$INSTDIR\${OLD}\$R8"
      ${IfThen} ${Errors} ${|} StrCpy $Failed "$R8" ${|}
    ${EndIf}
  ${ElseIf} ${FileExists} "$INSTDIR\${OLD}\$R8"
  ${AndIfNot} ${FileExists} "$INSTDIR\$R8"
    Rename "$INSTDIR\${OLD}\$R8" "$INSTDIR\$R8"
  ${EndIf}
FunctionEnd

!macro NEW_AS_OLD_ENTRY TYPE PATH
  StrCpy $R8 "${PATH}"
  Call OldEntry
!macroend

; Every entry of the installed version: those its setup recorded, or for a version that kept
; no record, those every such version had; and the entries of this version that it also has.
Function OldEntries
  ${If} ${FileExists} "$INSTDIR\${RECORD}"
    ClearErrors
    FileOpen $R5 "$INSTDIR\${RECORD}" r
    ${IfNot} ${Errors}
      ${Do}
        ClearErrors
        FileRead $R5 $R6
        ${IfThen} ${Errors} ${|} ${Break} ${|}
        ${TrimNewLines} "$R6" $R6
        StrCpy $R7 $R6 5
        ${If} $R7 == "file "
          StrCpy $R8 $R6 "" 5
          Call OldEntry
        ${Else}
          StrCpy $R7 $R6 4
          ${If} $R7 == "dir "
            StrCpy $R8 $R6 "" 4
            Call OldEntry
          ${EndIf}
        ${EndIf}
      ${Loop}
      FileClose $R5
    ${EndIf}
  ${Else}
    !insertmacro NEW_AS_OLD_ENTRY file "Tarnwick.exe"
    !insertmacro NEW_AS_OLD_ENTRY dir "templates"
    !insertmacro NEW_AS_OLD_ENTRY dir "static\css"
    !insertmacro NEW_AS_OLD_ENTRY dir "static\js"
    !insertmacro NEW_AS_OLD_ENTRY dir "static\img"
    !insertmacro NEW_AS_OLD_ENTRY file "static\assets\RePKG.exe"
    !insertmacro NEW_AS_OLD_ENTRY file "static\assets\images\icon.ico"
  ${EndIf}
  !insertmacro FOR_EACH_ENTRY NEW_AS_OLD_ENTRY
FunctionEnd

; Renames an entry of the unpacked new version into place.
!macro MOVE_IN TYPE PATH
  ${If} $Failed == ""
    ${GetParent} "$INSTDIR\${PATH}" $R9
    CreateDirectory "$R9"
    ClearErrors
    Rename "$INSTDIR\${NEW}\${PATH}" "$INSTDIR\${PATH}"
    ${IfThen} ${Errors} ${|} StrCpy $Failed "${PATH}" ${|}
  ${EndIf}
!macroend

; Takes an entry of the new version out again (it is still in this setup).
!macro TAKE_OUT TYPE PATH
  ${IfNot} ${FileExists} "$INSTDIR\${NEW}\${PATH}"
  ${AndIf} ${FileExists} "$INSTDIR\${PATH}"
    !if "${TYPE}" == "dir"
      RMDir /r "$INSTDIR\${PATH}"
    !else
      Delete "$INSTDIR\${PATH}"
    !endif
  ${EndIf}
!macroend

; Removes an entry of this version (uninstall).
!macro REMOVE_ENTRY TYPE PATH
  !if "${TYPE}" == "dir"
    RMDir /r "$INSTDIR\${PATH}"
  !else
    Delete "$INSTDIR\${PATH}"
  !endif
!macroend

!macro RECORD_ENTRY TYPE PATH
  FileWrite $R5 "${TYPE} ${PATH}$\r$\n"
!macroend

Function .onInit
  ; Traditional Chinese systems get the Chinese texts too.
  ${If} $LANGUAGE == 1028
  ${OrIf} $LANGUAGE == 3076
  ${OrIf} $LANGUAGE == 5124
    StrCpy $LANGUAGE ${LANG_SIMPCHINESE}
  ${EndIf}
  ; A silent install over a running Tarnwick ends here, before anything changed.
  ${If} ${Silent}
    Call EnsureClosed
  ${EndIf}
FunctionEnd

Section "!$(SecProgram)" SEC_PROGRAM
  SectionIn RO
  ; Tarnwick may have been started since the question.
  Call EnsureClosed

  ; 1. The new version beside the old one: an install stopped here leaves the old one as it was.
  RMDir /r "$INSTDIR\${NEW}"
  RMDir /r "$INSTDIR\${OLD}"
  SetOutPath "$INSTDIR\${NEW}"
  ClearErrors
  File /r "${DIST}\*"
  ${If} ${Errors}
    SetOutPath "$INSTDIR"
    RMDir /r "$INSTDIR\${NEW}"
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "$(StageFailed)" /SD IDOK
    Abort "$(StageFailed)"
  ${EndIf}

  ; 2. The old version's entries aside, the new ones into place; on a failure all goes back.
  SetOutPath "$INSTDIR"
  StrCpy $Failed ""
  StrCpy $Action "aside"
  Call OldEntries
  !insertmacro FOR_EACH_ENTRY MOVE_IN
  ${If} $Failed != ""
    DetailPrint "$(SwitchFailed)"
    !insertmacro FOR_EACH_ENTRY TAKE_OUT
    StrCpy $R0 $Failed
    StrCpy $Failed ""
    StrCpy $Action "back"
    Call OldEntries
    StrCpy $Failed $R0
    ; Only the folders emptied by the moves back go (whatever could not go back stays there).
    RMDir "$INSTDIR\${OLD}\static\assets\images"
    RMDir "$INSTDIR\${OLD}\static\assets"
    RMDir "$INSTDIR\${OLD}\static"
    RMDir "$INSTDIR\${OLD}"
    RMDir /r "$INSTDIR\${NEW}"
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "$(SwitchFailed)" /SD IDOK
    Abort "$(SwitchFailed)"
  ${EndIf}

  ; 3. What the old version had and this one has not goes with it.
  RMDir /r "$INSTDIR\${OLD}"
  RMDir /r "$INSTDIR\${NEW}"

  ; 4. Last the uninstaller, the record of the entries, the shortcut and the uninstall entry.
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  FileOpen $R5 "$INSTDIR\${RECORD}" w
  !insertmacro FOR_EACH_ENTRY RECORD_ENTRY
  FileClose $R5

  CreateShortcut "$SMPROGRAMS\Tarnwick.lnk" "$INSTDIR\Tarnwick.exe" "" "$INSTDIR\Tarnwick.exe" 0

  WriteRegStr HKCU "${APP_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tarnwick.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "$(SecDesktop)" SEC_DESKTOP
  CreateShortcut "$DESKTOP\Tarnwick.lnk" "$INSTDIR\Tarnwick.exe" "" "$INSTDIR\Tarnwick.exe" 0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_PROGRAM} $(DescProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_DESKTOP} $(DescDesktop)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  ${If} $LANGUAGE == 1028
  ${OrIf} $LANGUAGE == 3076
  ${OrIf} $LANGUAGE == 5124
    StrCpy $LANGUAGE ${LANG_SIMPCHINESE}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro FOR_EACH_ENTRY REMOVE_ENTRY
  RMDir /r "$INSTDIR\${NEW}"
  RMDir /r "$INSTDIR\${OLD}"
  Delete "$INSTDIR\${RECORD}"
  Delete "$INSTDIR\Uninstall.exe"
  Delete "$SMPROGRAMS\Tarnwick.lnk"
  Delete "$DESKTOP\Tarnwick.lnk"
  ; A silent uninstall keeps the settings.
  MessageBox MB_YESNO|MB_ICONQUESTION "$(AskRemoveSettings)" /SD IDNO IDNO keep_settings
    Delete "$INSTDIR\config.json"
    RMDir /r "$INSTDIR\static\assets\images\background"
    ; The Edge window's page storage, and the data kept there while a program folder was
    ; not writable; the folder itself only when nothing else is left in it.
    RMDir /r "$LOCALAPPDATA\Tarnwick\EdgeProfile"
    Delete "$LOCALAPPDATA\Tarnwick\config.json"
    RMDir /r "$LOCALAPPDATA\Tarnwick\static\assets\images\background"
    RMDir "$LOCALAPPDATA\Tarnwick\static\assets\images"
    RMDir "$LOCALAPPDATA\Tarnwick\static\assets"
    RMDir "$LOCALAPPDATA\Tarnwick\static"
    RMDir "$LOCALAPPDATA\Tarnwick"
  keep_settings:
  ; Only empty folders go: nothing of the user's is removed with them.
  RMDir "$INSTDIR\static\assets\images"
  RMDir "$INSTDIR\static\assets"
  RMDir "$INSTDIR\static"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${APP_KEY}"
SectionEnd
