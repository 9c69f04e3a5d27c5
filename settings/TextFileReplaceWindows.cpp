// Replacing the settings file on Windows: a temporary file beside it, moved
// into its place; saves of one file are kept apart by a named mutex.
#include <windows.h>

#include <cerrno>
#include <cwctype>
#include <functional>

#include "Platform.h"
#include "TextFile.h"

namespace kdt {
namespace {

// A save's temporary file: the settings file's name with this marker and a
// number. A leftover of a save that never finished is removed by the next;
// one still open by its writer cannot be deleted, and stays.
constexpr const wchar_t* kTemporaryMarker = L".kdt-saving-";
constexpr int kTemporaryAttempts = 100;
// How long a save waits for another program's save of the same file.
constexpr DWORD kLockWaitMs = 3000;

bool Failed() {
  errno = ErrnoOfWindowsError(GetLastError());
  return false;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (Valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

void RemoveLeftovers(const std::wstring& target) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((target + kTemporaryMarker + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::wstring folder = target.substr(0, target.find_last_of(L"\\/") + 1);
  do {
    DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

bool WriteWhole(HANDLE file, std::string_view text) {
  DWORD written = 0;
  return (text.empty() || (WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) &&
                           written == text.size())) &&
         FlushFileBuffers(file);
}

bool Discard(const std::wstring& temporary) {
  const DWORD error = GetLastError();
  DeleteFileW(temporary.c_str());
  SetLastError(error);
  return Failed();
}

// Makes a new temporary file beside the target and writes the text to it.
// False with errno; `denied` when no file may be made there at all.
bool WriteTemporary(const std::wstring& target, std::string_view text, std::wstring& temporary,
                    bool& denied) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temporary = target + kTemporaryMarker + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(attempt);
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid()) return WriteWhole(file.Get(), text) || Discard(temporary);
    if (GetLastError() != ERROR_FILE_EXISTS) {
      denied = GetLastError() == ERROR_ACCESS_DENIED;
      return Failed();
    }
  }
  return Failed();
}

bool ReplaceByMove(const std::wstring& target, std::string_view text, bool& denied) {
  std::wstring temporary;
  if (!WriteTemporary(target, text, temporary, denied)) return false;
  return MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         Discard(temporary);
}

// Only where no file can be made beside it; the file's new length is taken
// first, so that a full disk fails before the old text is touched.
bool RewriteInPlace(const std::wstring& target, std::string_view text) {
  Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Failed();
  LARGE_INTEGER size;
  size.QuadPart = LONGLONG(text.size());
  LARGE_INTEGER start{};
  const bool reserved = SetFilePointerEx(file.Get(), size, nullptr, FILE_BEGIN) &&
                        SetEndOfFile(file.Get()) &&
                        SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN);
  return (reserved && WriteWhole(file.Get(), text)) || Failed();
}

// The mutex that every save of this file takes, whichever program saves it.
std::wstring LockName(const std::wstring& target) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(target.c_str(), DWORD(std::size(full)), full, nullptr);
  std::wstring path = length > 0 && length < std::size(full) ? std::wstring(full, length) : target;
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a of the path, case folded
  for (wchar_t c : path) {
    hash = (hash ^ std::uint64_t(std::towlower(c == L'/' ? L'\\' : c))) * 1099511628211ULL;
  }
  return L"Local\\kdt212-settings-" + std::to_wstring(hash);
}

}  // namespace

bool WriteTextFile(const std::string& path, std::string_view text, std::string& error) {
  const std::wstring target = WideText(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // A read-only file stays as it is, as a move over it would not.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = FileErrorText("Cannot create file", path, EACCES);
    return false;
  }
  RemoveLeftovers(target);
  bool denied = false;
  const bool written =
      ReplaceByMove(target, text, denied) || (denied && RewriteInPlace(target, text));
  if (!written) error = FileErrorText("Cannot create file", path, errno);
  return written;
}

bool UpdateTextFile(const std::string& path, const std::function<std::string(std::string)>& change,
                    std::string& error) {
  Handle lock(CreateMutexW(nullptr, FALSE, LockName(WideText(path)).c_str()));
  const DWORD waited = lock.Valid() ? WaitForSingleObject(lock.Get(), kLockWaitMs) : WAIT_FAILED;
  // A save that ended without letting go (WAIT_ABANDONED) has left the file
  // whole: it is only ever replaced.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    error = FileErrorText("Cannot create file", path, waited == WAIT_TIMEOUT ? EWOULDBLOCK : EIO);
    return false;
  }
  std::string text;
  const bool saved =
      ReadTextFile(path, text, error) && WriteTextFile(path, change(std::move(text)), error);
  ReleaseMutex(lock.Get());
  return saved;
}

}  // namespace kdt
