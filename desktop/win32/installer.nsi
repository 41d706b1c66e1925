; The Windows installer: a per-user install without administrator rights into
; %LOCALAPPDATA%\Programs\Orvane Client, a Start-menu entry and an uninstaller that keeps
; the user's settings. "/S" installs silently (the update flow), replacing a copy that is
; still exiting. Defines from the build: VERSION, PROGRAM (the built .exe), LOADER (the WebView2
; loader DLL), PAGE (the page folder), ICON, OUTFILE.
; A 64-bit installer for a 64-bit program (and wine without its 32-bit half runs it).
Target amd64-unicode
!include "WinMessages.nsh"
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Orvane Client"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvane Client"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "CompanyName" "Orvane"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) Orvane"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; The program being replaced may still be ending (an update quits it just before):
  ; keep trying for up to 30 seconds.
  SetOverwrite try
  StrCpy $0 0
  copy:
    ClearErrors
    File "/oname=Orvane-Client.exe" "${PROGRAM}"
    IfErrors 0 copied
    IntOp $0 $0 + 1
    IntCmp $0 150 0 0 failed
    Sleep 200
    Goto copy
  failed:
    MessageBox MB_ICONSTOP "无法替换 $INSTDIR\Orvane-Client.exe（程序可能仍在运行）。请退出 ${PRODUCT} 后重试。" /SD IDOK
    SetErrorLevel 2
    Quit
  copied:
  SetOverwrite on
  File "/oname=WebView2Loader.dll" "${LOADER}"
  ; The page as this version has it: nothing of an older page stays.
  RMDir /r "$INSTDIR\page"
  SetOutPath "$INSTDIR\page"
  File /r "${PAGE}\*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\Orvane-Client.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  ; Apps & features, for this user only.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Orvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Orvane-Client.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; An install the user watched starts the program. A silent one does not: after an update
  ; the waiter that ran it starts the program again with the flags it had. Explorer starts
  ; it, so it runs with the user's own rights even when this installer was run elevated
  ; (an elevated program would get another account's folders and lose TaskbarCreated).
  IfSilent +2
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\Orvane-Client.exe"'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; A running program keeps its files open: it is asked to quit (as its tray's "退出" does),
  ; and given up to 20 seconds.
  FindWindow $0 "OrvaneClientTray"
  IntCmp $0 0 quit_done
  SendMessage $0 ${WM_CLOSE} 0 0
  StrCpy $1 0
  quit_wait:
    Sleep 200
    FindWindow $0 "OrvaneClientTray"
    IntCmp $0 0 quit_done
    IntOp $1 $1 + 1
    IntCmp $1 100 0 quit_wait
  quit_done:
  ; Files that would not go (the program still running) leave everything in place, the
  ; Apps entry included, and say why.
  ClearErrors
  Delete "$INSTDIR\Orvane-Client.exe"
  IfFileExists "$INSTDIR\Orvane-Client.exe" 0 removed
    MessageBox MB_ICONSTOP "无法删除 $INSTDIR\Orvane-Client.exe（程序可能仍在运行）。请从托盘菜单退出 ${PRODUCT} 后重新卸载。" /SD IDOK
    SetErrorLevel 2
    Quit
  removed:
  ; Start at login would point at a removed file. The settings in %APPDATA%\ORVANE stay.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "ORVANEClient"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\page"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
