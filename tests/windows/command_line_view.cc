// Prints, in UTF-8, the command line of every running process with the given
// program file name, as other processes see it: read from the process's own memory
// (its process parameters block), the way process listings read it. For
// checking on Windows, or under wine, that the API token does not show.
//
//   command_line_view tarnvik.exe
//
// Exits with status 0 when it found such a process, 1 when none, 2 on misuse.
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

using QueryInformation = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// The command line of process `pid`, or nothing when it cannot be read.
std::wstring CommandLineOf(DWORD pid, QueryInformation query) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return {};
  std::wstring line;
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0 &&
      ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
      ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                        nullptr)) {
    line.resize(parameters.CommandLine.Length / sizeof(wchar_t));
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                           parameters.CommandLine.Length, nullptr)) {
      line.clear();
    }
  }
  CloseHandle(process);
  return line;
}

// `text` in UTF-8, so that every character of the command line shows.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: command_line_view PROGRAM.exe\n", stderr);
    return 2;
  }
  const std::string narrow_name = argv[1];
  const std::wstring name(narrow_name.begin(), narrow_name.end());  // ASCII names only
  const auto query = reinterpret_cast<QueryInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (query == nullptr || snapshot == INVALID_HANDLE_VALUE) return 2;
  int found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name.c_str()) != 0) continue;
    std::string line = Utf8(CommandLineOf(entry.th32ProcessID, query));
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    ++found;
  }
  CloseHandle(snapshot);
  return found > 0 ? 0 : 1;
}
