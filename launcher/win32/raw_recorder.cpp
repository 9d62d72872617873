// Stands in for the application's program: writes its command line exactly as the system
// holds it (UTF-16LE, no conversion at all) to the file named by OT_RAW_RECORD.
#include <windows.h>

int main() {
    wchar_t file[32768];
    const DWORD n = GetEnvironmentVariableW(L"OT_RAW_RECORD", file, 32768);
    if (n == 0 || n >= 32768)
        return 100;
    const HANDLE h =
        CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 101;
    const wchar_t* line = GetCommandLineW();
    const DWORD size = static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t));
    DWORD written = 0;
    const BOOL ok = WriteFile(h, line, size, &written, nullptr);
    CloseHandle(h);
    return ok && written == size ? 0 : 102;
}
