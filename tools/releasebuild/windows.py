"""The Windows archive: tarnvik.exe with its licences, a short README, a
start script and a Task Scheduler task, in a zip that equal inputs make
byte for byte the same."""

import time
import zipfile

# The files written for the archive, in Windows' line endings: cmd.exe
# misreads labels in a script with bare line feeds.
README = """\
tarnvik {version} for 64-bit Windows
{underline}

tarnvik keeps the DNS records named in its records file, in one zone at
Cloudflare, pointed at this machine's public address: every polling period
it asks a public-address service for the address and updates the records.
Its log goes to standard output, one line per event.

Files in this folder:
  tarnvik.exe       the program; it needs no DLL beyond Windows' own
  run.cmd           a start script for the task below
  tarnvik-task.xml  a Task Scheduler task that starts run.cmd at boot
  LICENSE           tarnvik's licence (MIT)
  licences\\         the licences of what is linked into tarnvik.exe: libcurl,
                    utf8proc, and the mingw-w64 and GCC run-time libraries

Running it in a console
-----------------------
Put tarnvik.exe and a records file in a folder, and the API token alone in
a file named api-token in a folder that other users cannot read, such as
one under %USERPROFILE%. Then run, in a Command Prompt in the first folder:

  set "CREDENTIALS_DIRECTORY=<the folder that holds api-token>"
  tarnvik.exe -zone-id <zone id> -records-file-name records.json

tarnvik reads the token from the file api-token in the folder that
CREDENTIALS_DIRECTORY names (at most 4096 bytes; blanks and line breaks at
either end are dropped), so the token stands in no command line, where
others may see it. -frequency SECONDS sets the polling period (30 by
default); -h prints every option. Certificates are checked against Windows'
certificate store, and the machine must reach the certificate authorities'
revocation servers. A proxy named in HTTPS_PROXY is used unless NO_PROXY
exempts the host.

Starting it at boot with the Task Scheduler
-------------------------------------------
The task runs tarnvik as LocalService, Windows' built-in account for
services that need few rights, rather than SYSTEM, and without elevation:
tarnvik needs no privilege. In an elevated Command Prompt in this folder:

1. Make a folder that SYSTEM and the Administrators control, that
   LocalService (S-1-5-19) may read, and that no one else may read; copy
   the files into it; and make the log, which LocalService may write:

     mkdir C:\\ProgramData\\tarnvik
     icacls C:\\ProgramData\\tarnvik /inheritance:r /grant:r "*S-1-5-18:(OI)(CI)F" "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-19:(OI)(CI)RX"
     copy tarnvik.exe C:\\ProgramData\\tarnvik\\
     copy run.cmd C:\\ProgramData\\tarnvik\\
     copy records.json C:\\ProgramData\\tarnvik\\
     type nul >C:\\ProgramData\\tarnvik\\tarnvik.log
     icacls C:\\ProgramData\\tarnvik\\tarnvik.log /grant "*S-1-5-19:M"

2. Put the token in C:\\ProgramData\\tarnvik\\api-token (asked for without
   showing it, and never in a command line):

     powershell -NoProfile -Command "$t = Read-Host 'API token' -AsSecureString; [IO.File]::WriteAllText('C:\\ProgramData\\tarnvik\\api-token', [Net.NetworkCredential]::new('', $t).Password)"

   `icacls C:\\ProgramData\\tarnvik\\api-token` should list only
   NT AUTHORITY\\SYSTEM and BUILTIN\\Administrators with (I)(F) and
   NT AUTHORITY\\LOCAL SERVICE with (I)(RX). Every service that runs as
   LocalService can read it too; other users cannot.

3. Put your zone in run.cmd:

     notepad C:\\ProgramData\\tarnvik\\run.cmd

4. Create the task from tarnvik-task.xml and start it now:

     schtasks /Create /TN tarnvik /XML tarnvik-task.xml
     schtasks /Run /TN tarnvik

The task runs C:\\ProgramData\\tarnvik\\run.cmd as LocalService a minute
after every boot, on battery too, without a time limit. run.cmd points
CREDENTIALS_DIRECTORY at its own folder, so tarnvik reads the token from
api-token there. It starts tarnvik again 5 minutes after it stops with an
error (the provider refuses every call for 5 minutes once its rate limit is
exceeded), but not after a command-line error (status 2); should the task
itself fail, Windows restarts it 5 minutes later, up to 999 times. The log
is C:\\ProgramData\\tarnvik\\tarnvik.log. `schtasks /End /TN tarnvik` stops
the task, `schtasks /Delete /TN tarnvik` removes it. After changing run.cmd,
api-token or records.json, end the task and run it again.
"""

RUN_CMD = """\
@echo off
rem Runs tarnvik, and again 5 minutes after it stops with an error. The pause is
rem that long because the provider refuses every call for 5 minutes after its
rem rate limit is exceeded. A command-line error (status 2) is not retried.
cd /d "%~dp0"
rem tarnvik reads the API token from the file api-token in the folder that
rem CREDENTIALS_DIRECTORY names: this script's own, without its last backslash.
set "CREDENTIALS_DIRECTORY=%~dp0"
set "CREDENTIALS_DIRECTORY=%CREDENTIALS_DIRECTORY:~0,-1%"
rem set HTTPS_PROXY=http://proxy.example.com:3128
:again
tarnvik.exe -zone-id YOUR-ZONE-ID -records-file-name records.json >>tarnvik.log 2>&1
if errorlevel 2 exit /b %errorlevel%
powershell -NoProfile -Command Start-Sleep -Seconds 300
goto again
"""

# The task as Task Scheduler exports one: UTF-16 with a byte-order mark.
TASK = """\
<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>Keeps DNS records pointed at this machine's public address (tarnvik {version}).</Description>
    <URI>\\tarnvik</URI>
  </RegistrationInfo>
  <Triggers>
    <BootTrigger>
      <Enabled>true</Enabled>
      <Delay>PT1M</Delay>
    </BootTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>S-1-5-19</UserId>
      <RunLevel>LeastPrivilege</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <AllowHardTerminate>true</AllowHardTerminate>
    <StartWhenAvailable>true</StartWhenAvailable>
    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>
    <IdleSettings>
      <StopOnIdleEnd>false</StopOnIdleEnd>
      <RestartOnIdle>false</RestartOnIdle>
    </IdleSettings>
    <AllowStartOnDemand>true</AllowStartOnDemand>
    <Enabled>true</Enabled>
    <Hidden>false</Hidden>
    <RunOnlyIfIdle>false</RunOnlyIfIdle>
    <WakeToRun>false</WakeToRun>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <Priority>7</Priority>
    <RestartOnFailure>
      <Interval>PT5M</Interval>
      <Count>999</Count>
    </RestartOnFailure>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>C:\\ProgramData\\tarnvik\\run.cmd</Command>
      <WorkingDirectory>C:\\ProgramData\\tarnvik</WorkingDirectory>
    </Exec>
  </Actions>
</Task>
"""


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def documents(version):
    """Returns the written files of the archive: (name, bytes) pairs."""
    title = f"tarnvik {version} for 64-bit Windows"
    return [
        ("README.txt", crlf(README.format(version=version, underline="=" * len(title))).encode()),
        ("run.cmd", crlf(RUN_CMD).encode()),
        ("tarnvik-task.xml", b"\xff\xfe" + crlf(TASK.format(version=version)).encode("utf-16-le")),
    ]


def zip_time(epoch):
    """Returns the zip timestamp of `epoch` (UTC): zip counts from 1980, so
    anything earlier is 1980-01-01 00:00:00."""
    return max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))


def write_zip(path, top, entries, epoch):
    """Writes the zip `path` holding the folder `top` and, inside it, each
    (name, bytes) of `entries` in the order given: every entry dated
    `epoch`, a Unix mode (folder 0755, files 0644) and no extra fields, so
    that equal entries give equal bytes."""
    stamp = zip_time(epoch)
    with zipfile.ZipFile(path, "w") as archive:
        folder = zipfile.ZipInfo(f"{top}/", stamp)
        folder.create_system = 3
        folder.external_attr = (0o40755 << 16) | 0x10
        archive.writestr(folder, b"")
        for name, data in entries:
            info = zipfile.ZipInfo(f"{top}/{name}", stamp)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)
