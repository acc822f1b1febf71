; Zelvo's installer for one Windows user: no administrator rights, the program in
; %LOCALAPPDATA%\Programs\Zelvo, a Start-menu shortcut and an uninstall entry under
; HKCU. Built on Linux by scripts/package-windows.sh:
;   makensis -DVERSION=0.2.3 -DVI_VERSION=0.2.3.0 -DEXE=<zelvo.exe> -DICON=<icon.ico>
;            -DOUTFILE=<setup.exe> zelvo.nsi
;
; Switches:
;   /S        silent: nothing shown, nothing asked
;   /P        passive: the progress shows, nothing is asked, the window closes itself
;   /UPDATE   an update started by the running program: wait until that program has
;             ended, replace the files (the user's data is never touched), then start
;             the new version
;   /D=<dir>  NSIS's own: install somewhere else (last on the command line)
; The uninstaller keeps the sign-in and the web view's data unless its box is ticked;
; silently (/S) it keeps them, unless /PURGE is given too.

Unicode true
; makensis builds a 32-bit installer by default; 64-bit Windows runs it, but a 64-bit
; Wine without its 32-bit half starts nothing and reports success.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include Sections.nsh
!include FileFunc.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!ifndef VERSION | EXE | ICON | OUTFILE | VI_VERSION
  !error "VERSION, VI_VERSION, EXE, ICON and OUTFILE must be defined"
!endif
!define PRODUCT "Zelvo"
!define PUBLISHER "Zelvo"
!define APP_ID "gg.zelvo.desktop"
!define PROGRAM "zelvo.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The host's per-user data (web view profile, cookies) and its stored sign-in.
!define DATA_DIR "$LOCALAPPDATA\${APP_ID}"
!define CREDENTIAL "session.${APP_ID}"
; The WebView2 runtime's client key, looked for where the program's loader looks.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunText)"

Var Passive
Var Update
Var Purge

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The system's language picks one of these; English otherwise.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"

LangString RunText ${LANG_ENGLISH} "Start ${PRODUCT}"
LangString RunText ${LANG_FRENCH} "Lancer ${PRODUCT}"
LangString NoWebView ${LANG_ENGLISH} "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this PC. Microsoft offers it at ${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\nOpen that page now?"
LangString NoWebView ${LANG_FRENCH} "${PRODUCT} a besoin du Microsoft Edge WebView2 Runtime, qui n'est pas installé sur ce PC. Microsoft le propose sur ${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\nOuvrir cette page maintenant ?"
LangString NoWebViewDetail ${LANG_ENGLISH} "The Microsoft Edge WebView2 Runtime is missing: ${WEBVIEW2_DOWNLOAD}"
LangString NoWebViewDetail ${LANG_FRENCH} "Le Microsoft Edge WebView2 Runtime manque : ${WEBVIEW2_DOWNLOAD}"
LangString Waiting ${LANG_ENGLISH} "Waiting for the running ${PRODUCT} to end…"
LangString Waiting ${LANG_FRENCH} "En attente de la fin de ${PRODUCT}…"
LangString StillRunning ${LANG_ENGLISH} "${PRODUCT} is still running; the files may not be replaceable."
LangString StillRunning ${LANG_FRENCH} "${PRODUCT} tourne encore ; ses fichiers ne pourront peut-être pas être remplacés."
LangString UnPurge ${LANG_ENGLISH} "Also remove my sign-in and the web view's data"
LangString UnPurge ${LANG_FRENCH} "Supprimer aussi ma connexion et les données de la vue web"
LangString UnPurgeDesc ${LANG_ENGLISH} "Without this box, signing in is not needed again after a new install."
LangString UnPurgeDesc ${LANG_FRENCH} "Sans cette case, pas besoin de te reconnecter après une nouvelle installation."

; ---- command line: exact words, so that /P never matches /PURGE ----

; Sets $R9 to 1 when the word $R8 is one of this run's parameters (case ignored).
!macro HAS_SWITCH_FN prefix
Function ${prefix}HasSwitch
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  ${GetParameters} $R0
  StrCpy $R9 0
  StrCpy $R1 ""
  StrCpy $R3 0
  ${Do}
    StrCpy $R2 $R0 1 $R3
    ${If} $R2 == ""
    ${OrIf} $R2 == " "
      ${If} $R1 == $R8
        StrCpy $R9 1
      ${EndIf}
      StrCpy $R1 ""
      ${IfThen} $R2 == "" ${|} ${ExitDo} ${|}
    ${Else}
      StrCpy $R1 "$R1$R2"
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${Loop}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro HAS_SWITCH_FN ""
!insertmacro HAS_SWITCH_FN "un."

Function .onInit
  SetShellVarContext current
  StrCpy $R8 "/P"
  Call HasSwitch
  StrCpy $Passive $R9
  StrCpy $R8 "/UPDATE"
  Call HasSwitch
  StrCpy $Update $R9
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; ---- the WebView2 runtime ----

; Sets $R9 to the folder of a usable runtime, or "" when there is none, looking where
; the program's loader looks: the fixed-version folder named by
; WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, then the runtime registered for the machine, then
; for the user; a folder counts when it holds the runtime's client library.
Function FindWebView2
  ReadEnvStr $R9 WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  ${If} $R9 != ""
  ${AndIf} ${FileExists} "$R9\EBWebView\x64\EmbeddedBrowserWebView.dll"
    Return
  ${EndIf}
  SetRegView 32
  ReadRegStr $R9 HKLM "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${WEBVIEW2_CLIENT}" "EBWebView"
  ${If} $R9 == ""
  ${OrIfNot} ${FileExists} "$R9\EBWebView\x64\EmbeddedBrowserWebView.dll"
    ReadRegStr $R9 HKCU "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${WEBVIEW2_CLIENT}" "EBWebView"
  ${EndIf}
  SetRegView 64
  ${IfNot} ${FileExists} "$R9\EBWebView\x64\EmbeddedBrowserWebView.dll"
    StrCpy $R9 ""
  ${EndIf}
FunctionEnd

; ---- the shortcut's application identifier ----

; Gives the shortcut $R0 the AppUserModelID the program's windows carry, so the
; taskbar groups them under the shortcut and a pin starts the program.
Function SetShortcutAppId
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
  ${If} $1 P<> 0
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}",.r2)'
    ${If} $2 P<> 0
      ${IPersistFile::Load} $2 '("$R0",${STGM_READWRITE}).r3'
      ${If} $3 = 0
        ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}",.r4)'
        ${If} $4 P<> 0
          System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r5'
          System::Call '*(&w${NSIS_MAX_STRLEN} "${APP_ID}")p.r6'
          System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,&i8 $6)p.r7'
          ${IPropertyStore::SetValue} $4 '($5,$7).r3'
          ${If} $3 = 0
            ${IPropertyStore::Commit} $4 ".r3"
          ${EndIf}
          ${If} $3 = 0
            ${IPersistFile::Save} $2 '("$R0",1).r3'
          ${EndIf}
          ${If} $3 <> 0
            DetailPrint "AppUserModelID not set on $R0 ($3)"
          ${EndIf}
          System::Free $7
          System::Free $6
          System::Free $5
          ${IUnknown::Release} $4 ""
        ${EndIf}
      ${EndIf}
      ${IUnknown::Release} $2 ""
    ${EndIf}
    ${IUnknown::Release} $1 ""
  ${EndIf}
FunctionEnd

; ---- install ----

; An update is started by the program it replaces, which ends right after: wait (up to
; a minute) until its file can be written, which Windows refuses while it runs.
Function WaitForProgram
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    Return
  ${EndIf}
  DetailPrint "$(Waiting)"
  StrCpy $R1 0
  ${Do}
    ClearErrors
    FileOpen $R2 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $R2
      Return
    ${EndIf}
    ${If} $R1 >= 240
      DetailPrint "$(StillRunning)"
      Return
    ${EndIf}
    Sleep 250
    IntOp $R1 $R1 + 1
  ${Loop}
FunctionEnd

Section "-Install"
  SetShellVarContext current
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    SetAutoClose true
  ${EndIf}

  Call FindWebView2
  ${If} $R9 == ""
    DetailPrint "$(NoWebViewDetail)"
    ${If} $Passive != 1
    ${AndIf} $Update != 1
      MessageBox MB_YESNO|MB_ICONINFORMATION "$(NoWebView)" /SD IDNO IDNO +2
        ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    ${EndIf}
  ${EndIf}

  ${If} $Update == 1
    Call WaitForProgram
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${PROGRAM}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  StrCpy $R0 "$SMPROGRAMS\${PRODUCT}.lnk"
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKCU "${UNINST_KEY}" "URLInfoAbout" "https://zelvo.gg"
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" "$0"

  ${If} $Update == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
SectionEnd

; ---- uninstall ----

Section "-un.Program"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

Section /o "un.$(UnPurge)" SecPurge
  SetShellVarContext current
  RMDir /r "${DATA_DIR}"
  ; CRED_TYPE_GENERIC; a missing entry is no failure.
  System::Call 'advapi32::CredDeleteW(w "${CREDENTIAL}", i 1, i 0) i .r0'
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $R8 "/PURGE"
  Call un.HasSwitch
  StrCpy $Purge $R9
  ${If} $Purge == 1
    SectionSetFlags ${SecPurge} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPurge} "$(UnPurgeDesc)"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
