// Files, process and memory for Windows, through kernel32 alone.
//
// The installer writes into a directory that other people may be able to
// write to as well. Nothing found there may turn a call into a write
// somewhere else, or make a name mean a device:
//
//   - Every path the core names is turned into an extended-length path
//     ("\\?\C:\PROD\DATA\README.TXT", "\\?\UNC\server\share\...") from the
//     installation directory (the current directory when the first path is
//     used; the program entry enters --target before that). Windows then
//     takes the name as it is: no device is found under CON, NUL, COM1,
//     CONIN$ or any other reserved name in any directory, no trailing dot
//     or space is dropped, no "." or ".." is resolved. (The core's name
//     checker refuses the MS-DOS device names anyway; this also covers the
//     ones that only Windows reserves, COM0 or CONOUT$.)
//   - Each directory on the way below the installation directory is opened
//     itself (FILE_FLAG_OPEN_REPARSE_POINT) and checked through that handle:
//     a symbolic link or junction, or any other name surrogate, fails the
//     call with PLAT_ERROR_UNSAFE. Windows has no protected-symlinks rule to
//     lean on, and whom a link belongs to can only be read through the
//     security API outside kernel32, so no link in the target is followed,
//     whoever made it. The handles stay open, without FILE_SHARE_DELETE,
//     while the names in that directory are used: nobody can rename or
//     replace a checked directory in the meantime. They are kept for the
//     next call in the same directory, which is how an installation works:
//     a file is checked, created under a temporary name, written and moved,
//     all in one directory. (Reparse points that are not links, such as a
//     cloud-synced folder's or a deduplicated file's, are ordinary
//     directories and files here.)
//   - The last component of a name that is written is never opened for
//     writing when it is there: a new file is created with CREATE_NEW after
//     whatever had the name was removed (a link is removed, not followed),
//     and a complete file is moved over its final name with MoveFileExW,
//     which replaces the name, not what a link there points to.
//   - Opens for reading keep only files on a disk (GetFileType), so a pipe
//     or device cannot hold the installer up.
//
// Read-only files. A product file that a vendor packed without any write
// permission bit is installed with FILE_ATTRIBUTE_READONLY, as an MS-DOS
// user expects. A read-only file under a product file's name is the
// installer's own to replace: plat_replace clears the attribute of the old
// file just before the move (and puts it back if the move fails), so
// plat_stat reports no file as read-only and an update never refuses a file
// that an earlier run made read-only. A temporary file left read-only by an
// interrupted run is cleared the same way before it is removed.
//
// Crash-safe writing: plat_sync is FlushFileBuffers on the complete file,
// plat_replace passes MOVEFILE_WRITE_THROUGH, so MoveFileExW returns only
// when the new name is on the disk.
//
// File times: the payload stores MS-DOS packed local time. It becomes UTC by
// the installation machine's time zone and the daylight-saving rule of that
// date's year (GetTimeZoneInformationForYear): a time counts as daylight
// time from the start of daylight time (read on the standard-time clock)
// up to its end (read on the daylight-time clock), so the hour that a
// change to daylight time skips counts as daylight time, and the hour that
// the change back repeats counts as its first pass, daylight time. That is
// the rule the Linux installer's mktime follows, so both stamp a payload
// alike (02:30 on 2021-10-31 in Europe/Berlin is 00:30 UTC). Fields out of
// range are carried over as mktime does (day 0 is the last of the month
// before, month 13 the first of the next year).

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

PlatError last_error = PLAT_ERROR_NONE;

PlatError error_for(DWORD code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return PLAT_ERROR_DISK_FULL;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return PLAT_ERROR_DENIED;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return PLAT_ERROR_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
      return PLAT_ERROR_NO_HANDLE;
    case ERROR_CANT_RESOLVE_FILENAME:  // too many links
      return PLAT_ERROR_UNSAFE;
    default:
      return PLAT_ERROR_IO;
  }
}

bool fail(PlatError error) {
  last_error = error;
  return false;
}

bool fail_last() {
  return fail(error_for(GetLastError()));
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

// A PlatFile is a slot of this table. A run holds at most three files open
// at once (its own executable, a file being written, CONFIG.DAT's probe).
constexpr int16_t FILE_SLOTS = 16;
HANDLE files[FILE_SLOTS];  // 0: free

PlatFile as_handle(HANDLE h) {
  for (int16_t slot = 0; slot < FILE_SLOTS; ++slot) {
    if (files[slot] == 0) {
      files[slot] = h;
      return slot;
    }
  }
  CloseHandle(h);
  fail(PLAT_ERROR_NO_HANDLE);
  return PLAT_NO_FILE;
}

HANDLE handle_of(PlatFile file) {
  if (file < 0 || file >= FILE_SLOTS || files[file] == 0) {
    fail(PLAT_ERROR_IO);
    return INVALID_HANDLE_VALUE;
  }
  return files[file];
}

// ---------------------------------------------------------------------------
// What a name is
// ---------------------------------------------------------------------------

// Reparse tags that stand for something other than a file or directory of
// data: a link (every name surrogate: symbolic links, junctions and their
// kin carry bit 29), a socket, or a FIFO or device that a Linux subsystem
// created. Any other reparse point (cloud files, deduplication, compression)
// is data as usual.
bool is_link_or_special(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  constexpr DWORD NAME_SURROGATE = 0x20000000;
  constexpr DWORD TAG_AF_UNIX = 0x80000023,
                  TAG_LX_BLK = 0x80000026;  // AF_UNIX, LX_FIFO, _CHR, _BLK
  return (tag & NAME_SURROGATE) != 0 || (tag >= TAG_AF_UNIX && tag <= TAG_LX_BLK);
}

constexpr DWORD KIND_UNKNOWN = 0xFFFFFFFF;  // GetLastError says why
constexpr DWORD KIND_LINK = 0xFFFFFFFE;     // a link or special file

// The attributes of the object open as `h`, which was opened as the name
// `path` itself (FILE_FLAG_OPEN_REPARSE_POINT), or KIND_LINK. Some systems
// report a link through its name but not through a handle, so the name is
// asked too (`path` 0: not).
DWORD kind_of(HANDLE h, const WCHAR* path) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info))
    return KIND_UNKNOWN;
  if (is_link_or_special(info.FileAttributes, info.ReparseTag)) return KIND_LINK;
  if (path != 0 && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    const DWORD named = GetFileAttributesW(path);
    if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))
      return KIND_LINK;
  }
  return info.FileAttributes;
}

// Opens a name itself, never what a link there points to, for its
// attributes (`access` adds rights).
HANDLE open_name(const WCHAR* path, DWORD access) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES | access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
}

// The attributes that FileBasicInfo can set, of a set that GetFileAttributes
// reported.
DWORD settable(DWORD attributes) {
  return attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

// The length of an open file, or -1 (also for 2 GiB and more).
int32_t length_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail_last(), -1;
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow > (DWORD)INT32_MAX)
    return fail(PLAT_ERROR_IO), -1;
  return (int32_t)info.nFileSizeLow;
}

// Sets the attributes of an open file (0: none).
bool set_handle_attributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO info = {};  // times 0: unchanged
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// Sets the attributes of the name itself (a link's, not its target's).
bool set_attributes(const WCHAR* path, DWORD attributes) {
  HANDLE h = open_name(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool done = set_handle_attributes(h, attributes);
  CloseHandle(h);
  return done;
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

constexpr uint32_t PATH_UNITS = 4096;  // UTF-16 units of a full path, NUL included

// Path buffers: one per path argument (plat_replace has two). Static, as
// the installer runs its file calls on one thread.
WCHAR path_one[PATH_UNITS], path_two[PATH_UNITS], path_wide[PATH_UNITS];

// "\\?\" in front of an absolute path: "C:\x" becomes "\\?\C:\x",
// "\\server\share" becomes "\\?\UNC\server\share"; a path that has such a
// prefix already stays. A trailing backslash is dropped ("C:\" becomes
// "\\?\C:"), so that "\name" can follow. Returns the length, 0 when it does
// not fit.
uint32_t extended_path(const WCHAR* path, WCHAR* out) {
  const WCHAR* prefix = L"\\\\?\\";
  uint32_t at = 0;
  if (path[0] == '\\' && path[1] == '\\') {
    if ((path[2] == '?' || path[2] == '.') && path[3] == '\\') {
      prefix = L"";
    } else {
      prefix = L"\\\\?\\UNC";
      ++path;  // "\\?\UNC" and "\server\share"
    }
  }
  while (*prefix != 0) out[at++] = *prefix++;
  for (; *path != 0; ++path) {
    if (at + 1 >= PATH_UNITS) return 0;
    out[at++] = *path;
  }
  while (at > 0 && out[at - 1] == '\\') --at;
  out[at] = 0;
  return at;
}

// The installation directory as an extended-length path, found on first use.
WCHAR base[PATH_UNITS];
uint32_t base_length = 0;

// The directories of the last path walked, held open (see the top), and
// that path's directory part as it follows the base ("\DATA\SAMPLES").
constexpr uint8_t HELD_MAX = 16;
struct Held {
  HANDLE dirs[HELD_MAX];
  uint8_t count;
  bool valid;  // key names what is held
  uint32_t key_length;
  WCHAR key[PATH_UNITS];
};
Held held;

// Opens the directory `path` (extended) itself and holds it: a directory,
// not a link, or false with last_error set.
bool hold_directory(const WCHAR* path) {
  if (held.count == HELD_MAX) return fail(PLAT_ERROR_NOT_FOUND);
  // Listing rights take part in sharing, so that without FILE_SHARE_DELETE
  // nobody can open the directory to rename or remove it while it is held.
  HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  held.dirs[held.count++] = h;
  const DWORD attributes = kind_of(h, path);
  if (attributes == KIND_LINK) return fail(PLAT_ERROR_UNSAFE);
  if (attributes == KIND_UNKNOWN) return fail_last();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || fail(PLAT_ERROR_NOT_FOUND);
}

bool is_absolute(const char* path) {
  return (path[0] == '\\' && path[1] == '\\') || (path[0] != 0 && path[1] == ':');
}

// A path the core names, as the full extended path in `out` (path_one or
// path_two). A path relative to the installation directory (the payload's:
// components joined by backslashes, "." components allowed) has every
// directory component checked and held; an absolute one (the executable's
// own, as UTF-8) is taken as it is. An empty component or ".." fails with
// PLAT_ERROR_UNSAFE: a payload path never has one. *itself: the path is the
// installation directory itself (".").
bool resolve(const char* path, WCHAR* out, bool* itself = 0) {
  if (is_absolute(path)) {
    return (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, path_wide, PATH_UNITS) &&
            extended_path(path_wide, out)) ||
           fail(PLAT_ERROR_NOT_FOUND);
  }
  if (base_length == 0) {
    const DWORD n = GetCurrentDirectoryW(PATH_UNITS, path_wide);
    if (n == 0 || n >= PATH_UNITS || (base_length = extended_path(path_wide, base)) == 0)
      return fail(PLAT_ERROR_NOT_FOUND);
  }
  // base, then "\" and each component but "." (payload paths are ASCII).
  WCHAR* at = out;
  for (const WCHAR* b = base; *b != 0;) *at++ = *b++;
  WCHAR* const dirs = at;  // the directory part starts here ...
  WCHAR* dir_end = at;     // ... and ends here, before the last component
  const WCHAR* const limit = out + PATH_UNITS - 16;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == 0) {
      const char* component = p;
      while (component > path && component[-1] != '\\') --component;
      const intptr_t length = p - component;
      if (length == 0 || (length == 2 && component[0] == '.' && component[1] == '.'))
        return fail(PLAT_ERROR_UNSAFE);
      if (length == 1 && component[0] == '.') at -= 2;  // "\." dropped again
      if (*p == 0) break;
      dir_end = at;
    }
    if (at >= limit) return fail(PLAT_ERROR_NOT_FOUND);
    if (p == path || *p == '\\') *at++ = '\\';
    if (*p != '\\') *at++ = (WCHAR)(uint8_t)*p;
  }
  *at = 0;
  if (itself != 0) *itself = at == dirs;
  // The directories between the base and the last component, held unless
  // the same ones are held already.
  const uint32_t key_length = (uint32_t)(dir_end - dirs);
  bool same = held.valid && key_length == held.key_length;
  for (uint32_t i = 0; same && i < key_length; ++i) same = held.key[i] == dirs[i];
  if (same) return true;
  while (held.count > 0) CloseHandle(held.dirs[--held.count]);
  held.valid = false;
  for (WCHAR* p = dirs + 1; p <= dir_end; ++p) {
    if (p < dir_end && *p != '\\') continue;
    const WCHAR saved = *p;
    *p = 0;
    const bool ok = hold_directory(out);
    *p = saved;
    if (!ok) return false;  // the next walk starts afresh
  }
  for (uint32_t i = 0; i < key_length; ++i) held.key[i] = dirs[i];
  held.key_length = key_length;
  held.valid = true;
  return true;
}

// Removes the name `path` (extended) whatever it is but a directory: a file
// (read-only too), or a link (a directory link is removed as the link).
bool remove_name(const WCHAR* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail_last();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return fail(PLAT_ERROR_DENIED);
    return RemoveDirectoryW(path) != 0 || fail_last();
  }
  if (attributes & FILE_ATTRIBUTE_READONLY)
    set_attributes(path, settable(attributes) & ~(DWORD)FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(path) != 0 || fail_last();
}

// ---------------------------------------------------------------------------
// File times
// ---------------------------------------------------------------------------

bool is_leap(int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1601-01-01 to a date, with a month of 0 or above 12 carried
// into the year and any day counted on from the first of the month, as
// mktime does. Years from 1601 on.
int32_t days_since_1601(int32_t year, int32_t month, int32_t day) {
  static const uint16_t BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month == 0) month = 12, --year;
  year += (month - 1) / 12;
  month = (month - 1) % 12;
  const int32_t y = year - 1601;
  return y * 365 + y / 4 - y / 100 + y / 400 + BEFORE_MONTH[month] + (month >= 2 && is_leap(year)) +
         day - 1;
}

// The local time, in minutes since 1601 (which fit 32 bits until the year
// 5600), at which a change of TIME_ZONE_INFORMATION happens in `year`:
// wYear 0 means "the wDay-th wDayOfWeek of wMonth, at wHour:wMinute"
// (wDay 5: the last), otherwise the date is absolute.
int32_t change_in_year(const SYSTEMTIME& when, int32_t year) {
  int32_t day;
  if (when.wYear != 0) {
    day = days_since_1601(when.wYear, when.wMonth, when.wDay);
  } else {
    const int32_t first = days_since_1601(year, when.wMonth, 1);
    const int32_t weekday = (first + 1) % 7;  // 1601-01-01 was a Monday; 0 is Sunday
    day = first + (when.wDayOfWeek + 7 - weekday) % 7 + 7 * (when.wDay - 1);
    while (day >= days_since_1601(year, when.wMonth + 1, 1)) day -= 7;
  }
  return day * 1440 + when.wHour * 60 + when.wMinute;
}

// UTC minus local time in minutes for a local time (minutes since 1601) in
// `year`, by the rule at the top.
int32_t bias_for_local(int32_t local, int32_t year) {
  TIME_ZONE_INFORMATION zone;
  if (!GetTimeZoneInformationForYear((USHORT)year, 0, &zone)) return 0;
  if (zone.StandardDate.wMonth == 0 || zone.DaylightDate.wMonth == 0) return zone.Bias;
  const int32_t starts = change_in_year(zone.DaylightDate, year);         // on the standard clock
  const int32_t ends = change_in_year(zone.StandardDate, year);           // on the daylight clock
  const bool daylight = starts < ends ? local >= starts && local < ends   // northern summer
                                      : local >= starts || local < ends;  // southern summer
  return zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias);
}

}  // namespace

PlatError plat_last_error() {
  return last_error;
}

// ---------------------------------------------------------------------------
// Opening, creating, replacing
// ---------------------------------------------------------------------------

// The executable is opened as its path names it; a name in the installation
// directory (the core opens only CONFIG.DAT there, to see whether it is
// there) is opened itself, never through a link.
PlatFile plat_open_read(const char* path) {
  if (!resolve(path, path_one)) return PLAT_NO_FILE;
  const bool own = !is_absolute(path);
  HANDLE h = CreateFileW(path_one, GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0), 0);
  if (h == INVALID_HANDLE_VALUE) {
    fail_last();
    return PLAT_NO_FILE;
  }
  const DWORD attributes = kind_of(h, own ? path_one : 0);
  if (attributes == KIND_UNKNOWN)
    fail_last();
  else if (attributes == KIND_LINK || GetFileType(h) != FILE_TYPE_DISK)
    fail(PLAT_ERROR_UNSAFE);
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    fail(PLAT_ERROR_DENIED);
  else
    return as_handle(h);
  CloseHandle(h);
  return PLAT_NO_FILE;
}

// CREATE_NEW, and when something has the name, remove it and try again: the
// new file is always a file of our own. Should something take the name
// again in between, try a few times before giving up.
PlatFile plat_create(const char* path) {
  bool itself = false;
  if (!resolve(path, path_one, &itself)) return PLAT_NO_FILE;
  for (int round = 0; !itself && round < 4; ++round) {
    HANDLE h = CreateFileW(path_one, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (h != INVALID_HANDLE_VALUE) return as_handle(h);
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    if (!remove_name(path_one)) return PLAT_NO_FILE;
  }
  itself ? fail(PLAT_ERROR_DENIED) : fail_last();
  return PLAT_NO_FILE;
}

// A read-only old file is the product's own: its attribute goes just before
// the move, and comes back if the move fails.
int16_t plat_replace(const char* from, const char* to) {
  if (!resolve(from, path_one) || !resolve(to, path_two)) return -1;
  const DWORD old = GetFileAttributesW(path_two);
  const bool cleared =
      old != INVALID_FILE_ATTRIBUTES &&
      (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
      set_attributes(path_two, settable(old) & ~(DWORD)FILE_ATTRIBUTE_READONLY);
  if (MoveFileExW(path_one, path_two, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  fail_last();
  if (cleared) set_attributes(path_two, settable(old));
  return -1;
}

int16_t plat_delete(const char* path) {
  bool itself = false;
  if (!resolve(path, path_one, &itself)) return -1;
  if (itself) return fail(PLAT_ERROR_DENIED), -1;
  return remove_name(path_one) ? 0 : -1;
}

int16_t plat_make_dir(const char* path) {
  bool itself = false;
  if (!resolve(path, path_one, &itself)) return -1;
  if (itself) return fail(PLAT_ERROR_IO), -1;  // it exists
  return CreateDirectoryW(path_one, 0) ? 0 : (fail_last(), -1);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

int16_t plat_stat(const char* path, PlatStat* out) {
  out->kind = PLAT_MISSING;
  out->read_only = false;  // see the top: no file is in the way for being read-only
  out->length = 0;
  bool itself = false;
  if (!resolve(path, path_one, &itself)) {
    // A missing directory, or a file where a directory should be: nothing
    // can have this name. A refused link is another matter: what is behind
    // it cannot be told.
    return last_error == PLAT_ERROR_NOT_FOUND ? 0 : -1;
  }
  HANDLE h = open_name(path_one, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    return fail(error_for(error)), -1;
  }
  const DWORD attributes = kind_of(h, itself ? 0 : path_one);
  int16_t result = 0;
  if (attributes == KIND_UNKNOWN) {
    fail_last();
    result = -1;
  } else if (attributes == KIND_LINK) {
    out->kind = PLAT_OTHER;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    out->kind = PLAT_DIRECTORY;
  } else {
    out->kind = PLAT_REGULAR;
    const int32_t length = length_of(h);
    out->length = length >= 0 ? length : INT32_MAX;
  }
  CloseHandle(h);
  return result;
}

bool plat_is_same_file(PlatFile file, const char* path) {
  HANDLE open_file = handle_of(file);
  if (open_file == INVALID_HANDLE_VALUE || !resolve(path, path_one)) return false;
  HANDLE named = open_name(path_one, 0);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileInformationByHandle(open_file, &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

// ---------------------------------------------------------------------------
// Open files
// ---------------------------------------------------------------------------

// Loops over short reads and writes, so that a count below the request
// means the end of the file (reading) or a full disk (writing).
int32_t transfer(PlatFile file, void* buffer, uint16_t count, bool write) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    const BOOL ok = write ? WriteFile(h, (const char*)buffer + done, count - done, &n, 0)
                          : ReadFile(h, (char*)buffer + done, count - done, &n, 0);
    if (ok && n == 0 && !write) break;  // the end of the file
    if (!ok || n == 0) {
      // A file system that takes nothing without saying why is full.
      ok ? fail(PLAT_ERROR_DISK_FULL) : fail_last();
      return done > 0 ? (int32_t)done : -1;
    }
    done += n;
  }
  return (int32_t)done;
}

int32_t plat_read(PlatFile file, void* buffer, uint16_t count) {
  return transfer(file, buffer, count, false);
}

int32_t plat_write(PlatFile file, const void* buffer, uint16_t count) {
  return transfer(file, (void*)buffer, count, true);
}

int16_t plat_close(PlatFile file) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  files[file] = 0;
  return CloseHandle(h) ? 0 : (fail_last(), -1);
}

int16_t plat_sync(PlatFile file) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return FlushFileBuffers(h) ? 0 : (fail_last(), -1);
}

int32_t plat_seek(PlatFile file, int32_t offset, PlatSeek origin) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(h, distance, &position,
                        origin == PLAT_SEEK_START ? FILE_BEGIN : FILE_CURRENT))
    return fail_last(), -1;
  if (position.QuadPart > INT32_MAX) return fail(PLAT_ERROR_IO), -1;
  return (int32_t)position.QuadPart;
}

int32_t plat_tell(PlatFile file) {
  return plat_seek(file, 0, PLAT_SEEK_CURRENT);
}

int32_t plat_length(PlatFile file) {
  HANDLE h = handle_of(file);
  return h == INVALID_HANDLE_VALUE ? -1 : length_of(h);
}

int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  // The daylight-saving rule is the one of the date's year once a month out
  // of range is carried (month 13 of 1999 is in 2000).
  const uint16_t month = (date >> 5) & 0x0F;
  const int32_t year = 1980 + (date >> 9) + (month == 0 ? -1 : month > 12);
  const int32_t local = days_since_1601(1980 + (date >> 9), month, date & 0x1F) * 1440 +
                        (time >> 11) * 60 + ((time >> 5) & 0x3F);
  // FILETIME: 100-nanosecond ticks since 1601-01-01 UTC.
  const uint64_t ticks =
      ((uint64_t)(uint32_t)(local + bias_for_local(local, year)) * 60 + (time & 0x1F) * 2) *
      10000000u;
  FILETIME stamp = {(DWORD)ticks, (DWORD)(ticks >> 32)};
  return SetFileTime(h, 0, 0, &stamp) ? 0 : (fail_last(), -1);
}

// Windows files have no permission bits. A mode without any write bit makes
// the file read-only, as an MS-DOS read-only file is.
int16_t plat_set_mode(PlatFile file, uint16_t mode) {
  if ((mode & 0222) != 0) return 0;
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const DWORD attributes = kind_of(h, 0);
  if (attributes == KIND_UNKNOWN || attributes == KIND_LINK ||
      !set_handle_attributes(h, settable(attributes) | FILE_ATTRIBUTE_READONLY))
    return fail_last(), -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// The loader's path of the running image, as UTF-8; argv[0] need not name
// the file. 0 when it does not fit, or holds a lone surrogate, which UTF-8
// cannot carry: the installer then says that it cannot open itself.
const char* plat_executable_path(const char* /*argv0*/) {
  static char path[PATH_UNITS * 3];
  const DWORD n = GetModuleFileNameW(0, path_wide, PATH_UNITS);
  if (n == 0 || n >= PATH_UNITS ||
      !WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path_wide, -1, path, sizeof path, 0, 0))
    return 0;
  return path;
}

// The decoder's work area (about 12.5 KiB) from a block that the loader
// sets aside with the program.
void* plat_alloc(size_t bytes) {
  static uint8_t pool[32768] __attribute__((aligned(16)));
  static size_t used = 0;
  if (bytes > sizeof pool - used) return 0;
  void* block = pool + used;
  used += (bytes + 15) & ~(size_t)15;
  return block;
}
