// The undo file on Windows: read never through a reparse point, and judged by its owner.
#include "platform/undo_evidence_win32.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include "platform/handle_win32.h"

namespace pbload::win32 {
namespace {

// The owner of an open file (the handle needs READ_CONTROL), held with what frees it.
class FileOwner {
 public:
  explicit FileOwner(HANDLE file)
      : status_(GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner_, nullptr,
                                nullptr, nullptr, &descriptor_)) {}
  ~FileOwner() { LocalFree(descriptor_); }
  FileOwner(const FileOwner&) = delete;
  FileOwner& operator=(const FileOwner&) = delete;
  bool known() const { return status_ == ERROR_SUCCESS; }
  PSID sid() const { return owner_; }

 private:
  PSID owner_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  DWORD status_;
};

// The user this process runs as.
bool is_running_user(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle owned(token);
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid) != 0;
}

std::string account_name(PSID sid) {
  char name[256];
  char domain[256];
  DWORD name_size = sizeof name;
  DWORD domain_size = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    return "(unknown)";
  }
  return name;
}

}  // namespace

UndoEvidence read_undo_file(const std::string& name, HANDLE phone_book) {
  UndoEvidence contents;
  contents.place = UndoPlace::file_beside;
  contents.regular = false;
  contents.owner_may_write = false;
  // Backup semantics open a folder too, so that it can be told apart from a locked file;
  // every share mode, so that a loader holding it never stops a reader.
  UniqueHandle file(
      CreateFileA(name.c_str(), GENERIC_READ | READ_CONTROL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return contents;
    contents.exists = true;
    contents.error = win32_error(error);
    return contents;
  }
  contents.exists = true;
  contents.regular = is_regular_disk_file(file.get());
  if (!contents.regular) return contents;
  // Windows keeps no permission bits to widen the circle: the running user or the phone
  // book's owner.
  FileOwner owner(file.get());
  FileOwner book_owner(phone_book);
  if (!owner.known()) {
    contents.error = last_win32_error();
    return contents;
  }
  contents.owner_may_write = is_running_user(owner.sid()) ||
                             (book_owner.known() && EqualSid(owner.sid(), book_owner.sid()));
  contents.owner_name = account_name(owner.sid());
  if (!contents.owner_may_write) return contents;
  if (DWORD error = read_full(file.get(), contents.bytes, contents.size)) {
    contents.error = win32_error(error);
  }
  return contents;
}

UndoEvidence no_undo_attribute() {
  UndoEvidence none;
  none.error = std::make_error_code(std::errc::not_supported);
  return none;
}

}  // namespace pbload::win32
