// A small Windows program packed in place of the host by the installer tests: it
// reads the package kind the packaging step wrote into it, and records each start
// (its version and where it runs from) so a test can tell which copy an installer
// started. ZELVO_FIXTURE_HOLD_MS keeps it running that long, as a running host would.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

extern "C" const char zelvo_bundle_type[];

#ifndef FIXTURE_VERSION
#define FIXTURE_VERSION "0.0.0"
#endif

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wcscmp(argv[1], L"--bundle-type") == 0) {
    std::printf("%s\n", zelvo_bundle_type);
    return 0;
  }
  // The stored sign-in, where the host keeps it: set, or tell whether it is there.
  if (argc > 2 && std::wcscmp(argv[1], L"--credential") == 0) {
    wchar_t target[] = L"session.gg.zelvo.desktop";
    if (std::wcscmp(argv[2], L"set") == 0) {
      char secret[] = "zlv_fixture";
      CREDENTIALW c{};
      c.Type = CRED_TYPE_GENERIC;
      c.TargetName = target;
      c.CredentialBlobSize = sizeof secret - 1;
      c.CredentialBlob = reinterpret_cast<BYTE*>(secret);
      c.Persist = CRED_PERSIST_ENTERPRISE;
      return CredWriteW(&c, 0) ? 0 : 1;
    }
    PCREDENTIALW c = nullptr;
    if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &c)) {
      std::printf("absent\n");
      return 0;
    }
    CredFree(c);
    std::printf("present\n");
    return 0;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const wchar_t* log = _wgetenv(L"ZELVO_FIXTURE_LOG");
  auto record = [log](const char* what, const wchar_t* where) {
    if (!log) return;
    if (FILE* f = _wfopen(log, L"a")) {
      std::fprintf(f, "%s %s %s %ls\n", what, FIXTURE_VERSION, zelvo_bundle_type, where);
      std::fclose(f);
    }
  };
  record("start", self);
  if (const wchar_t* hold = _wgetenv(L"ZELVO_FIXTURE_HOLD_MS")) {
    Sleep(std::wcstoul(hold, nullptr, 10));
    record("end", self);
  }
  return 0;
}
