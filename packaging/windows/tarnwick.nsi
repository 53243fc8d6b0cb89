; The Windows installer of Tarnwick: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Tarnwick, where the program can write its config.json.
;
;   makensis -DVERSION=x.y.z -DDIST=<folder of the zip's Tarnwick\> -DSRC=<source tree>
;            -DOUTFILE=<Tarnwick-Setup-x.y.z-x64.exe> tarnwick.nsi
;
; Silent use: Tarnwick-Setup-...exe /S [/D=folder]; Uninstall.exe /S keeps the settings.
; A 64-bit installer for the 64-bit program: it sees the same registry and folders.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP "Tarnwick"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick"
!define APP_KEY "Software\Tarnwick"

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
VIAddVersionKey /LANG=0 "LegalCopyright" "${APP}"

!define MUI_ICON "${SRC}\static\assets\images\icon.ico"
!define MUI_UNICON "${SRC}\static\assets\images\icon.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tarnwick.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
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

; The program's own files, removed before an upgrade and by the uninstaller. The user's
; config.json and static\assets\images\background\ are never among them.
!macro REMOVE_PROGRAM_FILES
  Delete "$INSTDIR\Tarnwick.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir /r "$INSTDIR\templates"
  RMDir /r "$INSTDIR\static\css"
  RMDir /r "$INSTDIR\static\js"
  RMDir /r "$INSTDIR\static\img"
  Delete "$INSTDIR\static\assets\RePKG.exe"
  Delete "$INSTDIR\static\assets\images\icon.ico"
!macroend

Function .onInit
  ; Traditional Chinese systems get the Chinese texts too.
  ${If} $LANGUAGE == 1028
  ${OrIf} $LANGUAGE == 3076
  ${OrIf} $LANGUAGE == 5124
    StrCpy $LANGUAGE ${LANG_SIMPCHINESE}
  ${EndIf}
FunctionEnd

Section "!$(SecProgram)" SEC_PROGRAM
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro REMOVE_PROGRAM_FILES
  File /r "${DIST}\*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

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
  !insertmacro REMOVE_PROGRAM_FILES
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
