// Stands in for an installer (and for msiexec.exe) in the update installer's tests:
// notes the command line it got, the folder it runs in and its own path, then ends.
#include <windows.h>

#include <cstdio>
#include <string>

static std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

int wmain() {
  const wchar_t* record = _wgetenv(L"ZELVO_STANDIN_RECORD");
  if (!record) return 2;
  wchar_t self[MAX_PATH], cwd[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  GetCurrentDirectoryW(MAX_PATH, cwd);
  // Written under another name and renamed, so a reader never sees half of it.
  wchar_t part[MAX_PATH];
  swprintf(part, MAX_PATH, L"%ls.part", record);
  FILE* f = _wfopen(part, L"wb");
  if (!f) return 1;
  std::fprintf(f, "%s\n%s\n%s\n", utf8(GetCommandLineW()).c_str(), utf8(cwd).c_str(),
               utf8(self).c_str());
  std::fclose(f);
  return MoveFileExW(part, record, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
