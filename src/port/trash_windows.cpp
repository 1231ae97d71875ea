// The Recycle Bin of a fixed drive, through the shell: the system keeps the bin of each drive
// on that drive, so a file moved there is renamed, never copied.

#include "api_windows.h"

#include <shellapi.h>

#include <optional>
#include <string>

#include "Env.h"
#include "Trash.h"

namespace {

// path as the shell takes it: absolute, in the plain form (the shell knows no "\\?\").
std::optional<std::wstring> ShellPathOf(const std::string& path) {
  std::optional<std::wstring> wide = WidePath(path);
  if (!wide) return std::nullopt;
  if (wide->rfind(L"\\\\?\\UNC\\", 0) == 0) {
    *wide = L"\\\\" + wide->substr(8);
  } else if (wide->rfind(L"\\\\?\\", 0) == 0) {
    *wide = wide->substr(4);
  }
  return FullPathW(*wide);
}

// The root of the volume that holds path ("C:\"), or nothing.
std::optional<std::wstring> VolumeRootOf(const std::string& path) {
  const std::optional<std::wstring> full = ShellPathOf(path);
  if (!full) return std::nullopt;
  std::wstring root(full->size() + 2, L'\0');
  if (!::GetVolumePathNameW(full->c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return std::nullopt;
  }
  root.resize(std::wcslen(root.c_str()));
  return root;
}

// The items in the bin of the volume at root, or nothing where the shell does not tell.
std::optional<int64_t> ItemsInBin(const std::wstring& root) {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (::SHQueryRecycleBinW(root.c_str(), &info) != S_OK) return std::nullopt;
  return info.i64NumItems;
}

}  // namespace

std::optional<TrashCan> SystemTrashOf(const std::string& path) {
  const std::optional<std::wstring> root = VolumeRootOf(path);
  // Removable drives, network shares and optical drives keep no bin: a file "recycled" there
  // is removed for good.
  if (!root || ::GetDriveTypeW(root->c_str()) != DRIVE_FIXED || !ItemsInBin(*root)) {
    return std::nullopt;
  }
  return TrashCan{NarrowFromWideString(root->c_str()) + "$Recycle.Bin", ""};
}

TrashOutcome MoveToTrash(Env& env, const std::string& path, const std::string&) {
  using Kind = TrashOutcome::Kind;
  const std::optional<TrashCan> can = env.TrashCanOf(path);
  const std::optional<std::wstring> full = ShellPathOf(path);
  const std::optional<std::wstring> root = VolumeRootOf(path);
  if (!can || !full || !root) return {Kind::kNoTrash, ""};
  const std::optional<int64_t> before = ItemsInBin(*root);
  // A list of names, each ended by a NUL, the list by one more.
  std::wstring from = *full;
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  ::SHFileOperationW(&op);
  // Held open (by this process too) or refused: the file is still there.
  if (env.IdentityOf(path)) return {Kind::kFailed, ""};
  // A file too large for the bin is removed for good without a word: the bin's count tells.
  const std::optional<int64_t> after = ItemsInBin(*root);
  if (before && after && *after <= *before) return {Kind::kRemovedInstead, ""};
  return {Kind::kTrashed, can->Files};
}
