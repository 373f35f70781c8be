; Corvane for Windows: a per-machine install under Program Files\Corvane with a Start-menu
; shortcut and an uninstaller listed in Add/Remove Programs. The tunnel and the firewall belong
; to Corvane's service (corvane-service.exe, service "Corvane", LocalSystem); the window
; (corvane.exe) runs as the user and may use the service as a member of the local group Corvane.
; Built by the `installer` target:
;   makensis -DVERSION=1.0.0 -DPROGRAM=corvane.exe -DSERVICE=corvane-service.exe
;            -DREADME=README.txt -DOUTFILE=setup.exe
; Silent: setup.exe /S [/USER=DOMAIN\name] [/D=C:\Some Folder]  (/D= comes last, not quoted);
;         "C:\...\Corvane\uninstall.exe" /S
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
; Registering a service, making a local group and installing for every user need it.
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Corvane"
!define PUBLISHER "corvane"
!define SERVICE_NAME "Corvane"
!define GROUP "Corvane"
!define GROUP_COMMENT "Members may use the Corvane service"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

; Answers of the local group calls (lmerr.h / winerror.h) that leave things as wanted.
!define ERROR_NO_SUCH_ALIAS 1376
!define ERROR_MEMBER_IN_ALIAS 1378
!define ERROR_ALIAS_EXISTS 1379
!define NERR_GroupNotFound 2220
!define NERR_GroupExists 2223
!define ERROR_SERVICE_ALREADY_RUNNING 1056

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The wide string a WTSQuerySessionInformationW answer points to, for one field of this session.
; In: $R0 the field (WTSUserName 5, WTSDomainName 7). Out: $R1, empty when none.
Function SessionText
  StrCpy $R1 ""
  System::Call 'wtsapi32::WTSQuerySessionInformationW(p 0, i -1, i R0, *p .R2, *i .R3) i .R4'
  ${If} $R4 <> 0
    System::Call 'kernel32::lstrcpynW(w .R1, p R2, i ${NSIS_MAX_STRLEN}) p'
    System::Call 'wtsapi32::WTSFreeMemory(p R2)'
  ${EndIf}
FunctionEnd

; Who the group lets in: /USER=DOMAIN\name when given, else the user signed in to the session the
; installer runs in. Under UAC an administrator's name and password typed for a standard user
; make the installer run as that administrator, but still in the standard user's session, so the
; session's user is the one who asked for Corvane. A deployment tool running the installer as
; SYSTEM has no such user: it names one with /USER=, or members are added later by hand.
; Out: $R1, "DOMAIN\name" or empty.
Function InstallingUser
  ${GetParameters} $R5
  ClearErrors
  ${GetOptions} $R5 "/USER=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 != ""
    Return
  ${EndIf}
  StrCpy $R0 7
  Call SessionText
  StrCpy $R6 $R1
  StrCpy $R0 5
  Call SessionText
  ${If} $R1 != ""
  ${AndIf} $R6 != ""
    StrCpy $R1 "$R6\$R1"
  ${EndIf}
FunctionEnd

; The local group whose members may use the service, with the installing user in it. The
; NetLocalGroup calls, not net.exe: their answers do not depend on the system's language.
Function MakeGroup
  System::Call '*(&w64 "${GROUP}") p .R7'
  System::Call '*(&w128 "${GROUP_COMMENT}") p .R8'
  System::Call '*(p R7, p R8) p .R9'
  System::Call 'netapi32::NetLocalGroupAdd(p 0, i 1, p R9, p 0) i .R4'
  System::Free $R9
  System::Free $R8
  System::Free $R7
  ${If} $R4 = 0
    DetailPrint "Made the local group ${GROUP}."
  ${ElseIf} $R4 = ${ERROR_ALIAS_EXISTS}
  ${OrIf} $R4 = ${NERR_GroupExists}
    DetailPrint "The local group ${GROUP} exists already."
  ${Else}
    DetailPrint "Could not make the local group ${GROUP} (error $R4)."
    MessageBox MB_OK|MB_ICONEXCLAMATION "Corvane could not make the local group ${GROUP} (error $R4). Only administrators will be able to turn the VPN on or off." /SD IDOK
    Return
  ${EndIf}

  Call InstallingUser
  ${If} $R1 == ""
    DetailPrint "No signed-in user to add to ${GROUP}: add members with 'net localgroup ${GROUP} NAME /add'."
    Return
  ${EndIf}
  System::Call '*(&w${NSIS_MAX_STRLEN} "$R1") p .R7'
  System::Call '*(p R7) p .R9'
  System::Call 'netapi32::NetLocalGroupAddMembers(p 0, w "${GROUP}", i 3, p R9, i 1) i .R4'
  System::Free $R9
  System::Free $R7
  ${If} $R4 = 0
  ${OrIf} $R4 = ${ERROR_MEMBER_IN_ALIAS}
    DetailPrint "$R1 is a member of ${GROUP} (sign out and in again for it to count)."
  ${Else}
    DetailPrint "Could not add $R1 to ${GROUP} (error $R4)."
    MessageBox MB_OK|MB_ICONEXCLAMATION "Corvane could not add $R1 to the local group ${GROUP} (error $R4). An administrator can: net localgroup ${GROUP} $\"$R1$\" /add" /SD IDOK
  ${EndIf}
FunctionEnd

; Stops and removes the service of the program file in $INSTDIR (nothing to do when absent).
!macro RemoveService
  ${If} ${FileExists} "$INSTDIR\corvane-service.exe"
    nsExec::ExecToLog '"$INSTDIR\corvane-service.exe" --uninstall'
    Pop $R4
    ${If} $R4 != 0
      DetailPrint "corvane-service.exe --uninstall failed ($R4)."
      MessageBox MB_OK|MB_ICONEXCLAMATION "The Corvane service could not be stopped and removed ($R4)." /SD IDOK
    ${EndIf}
  ${EndIf}
!macroend

Section "Corvane"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; An earlier install's service keeps its program file open: it goes first, and is registered
  ; again from the new file below.
  !insertmacro RemoveService
  File "/oname=corvane.exe" "${PROGRAM}"
  File "/oname=corvane-service.exe" "${SERVICE}"
  ; Where sing-box.exe goes (this folder), and what it needs.
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvane.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "${SIZE_KB}"

  ; The group before the service, which reads it for each client it lets in.
  Call MakeGroup
  nsExec::ExecToLog '"$INSTDIR\corvane-service.exe" --install'
  Pop $R4
  ${If} $R4 != 0
    DetailPrint "corvane-service.exe --install failed ($R4)."
    MessageBox MB_OK|MB_ICONSTOP "The Corvane service could not be registered ($R4)." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SERVICE_NAME}'
  Pop $R4
  ${If} $R4 != 0
  ${AndIf} $R4 != ${ERROR_SERVICE_ALREADY_RUNNING}
    DetailPrint "The Corvane service did not start ($R4); it starts with Windows."
    MessageBox MB_OK|MB_ICONEXCLAMATION "The Corvane service did not start ($R4). It starts with Windows, or from Services." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The service first: its program file stays open while it runs.
  !insertmacro RemoveService
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\corvane.exe"
  Delete "$INSTDIR\corvane-service.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Not recursive: a sing-box.exe put here by hand (and the folder holding it) stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; This user's "Launch on startup" entry would start a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "Corvane"
  System::Call 'netapi32::NetLocalGroupDel(p 0, w "${GROUP}") i .R4'
  ${If} $R4 <> 0
  ${AndIf} $R4 <> ${NERR_GroupNotFound}
  ${AndIf} $R4 <> ${ERROR_NO_SUCH_ALIAS}
    DetailPrint "Could not remove the local group ${GROUP} (error $R4)."
  ${EndIf}
SectionEnd
