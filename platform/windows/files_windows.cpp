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
//     call with PLAT_ERROR_UNSAFE; a file there, with PLAT_ERROR_NOT_DIR.
//     Windows has no protected-symlinks rule to lean on, and whom a link
//     belongs to can only be read through the security API outside
//     kernel32, so no link in the target is followed, whoever made it. The
//     handles stay open, without FILE_SHARE_DELETE, while the names in that
//     directory are used: nobody can rename or replace a checked directory
//     in the meantime. They are kept for the next call in the same
//     directory, which is how an installation works: files are staged one
//     after another in one directory, and moved from there into another.
//     (Reparse points that are not links, such as a cloud-synced folder's or
//     a deduplicated file's, are ordinary directories and files here.)
//   - The last component of a name that is written is never opened for
//     writing when it is there: a new file is created with CREATE_NEW after
//     whatever had the name was removed (a link is removed, not followed),
//     and a complete file is moved over its final name with MoveFileExW,
//     which replaces the name, not what a link there points to.
//   - Opens for reading keep only files and never wait: under an extended
//     path no name in a directory is a device or a pipe, and the reparse
//     tags of a FIFO or socket that a Linux subsystem made are refused as
//     links are.
//
// Read-only files. A product file that a vendor packed without any write
// permission bit is installed with FILE_ATTRIBUTE_READONLY, as an MS-DOS
// user expects. A read-only file under a product file's name is the
// installer's own to replace: plat_replace clears the attribute of the old
// file just before the move (and puts it back if the move fails), so an
// update never refuses a file that an earlier run made read-only. A staged
// file left read-only by an interrupted run is cleared the same way before
// it is removed.
//
// On the disk. A file this layer created is flushed (FlushFileBuffers) when
// it is closed: its data, its time and its attributes. Every move passes
// MOVEFILE_WRITE_THROUGH, so MoveFileExW returns only when the new name is
// on the disk; there is no cache of directory entries to sync after it
// (plat_sync_dir). plat_sync_volume flushes the file it is given where it
// was written here: what the whole volume holds can only be flushed through
// a handle to the volume, which takes administrator rights, and is not
// needed, as every staged file and the journal were flushed and every move
// written through on its own. (On NTFS any flush also writes the log of
// every change to names before it.)
//
// The lock. A run holds LOCK_NAME (format/names.h) in the installation
// directory open without sharing and with FILE_FLAG_DELETE_ON_CLOSE for its
// whole life: a second run's open fails with a sharing violation, which is
// PLAT_ERROR_BUSY, and when the process ends, however it ends, the system
// closes the handle and the file is gone. Runs on two machines that share
// the directory over the network exclude each other the same way.
//
// File times: the payload stores MS-DOS packed local time; format/dos_time.h
// turns it into an instant by the rule that every reader of a payload
// follows, with the offset from UTC that the machine's time zone had at an
// instant, by the daylight-saving rule of that instant's year
// (GetTimeZoneInformationForYear, SystemTimeToTzSpecificLocalTime).

#include <string.h>

#include "format/dos_time.h"
#include "format/names.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

PlatError last_error = PLAT_ERROR_NONE;

bool fail(PlatError error) {
  last_error = error;
  return false;
}

bool fail_last() {
  return fail(windows_file_error(GetLastError()));
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

// A PlatFile is a slot of this table. A run holds at most three files open
// at once (its own executable, the journal, a file being staged).
constexpr int16_t FILE_SLOTS = 16;
HANDLE files[FILE_SLOTS];  // 0: free
bool created[FILE_SLOTS];  // opened by plat_create: flushed when closed

PlatFile as_handle(HANDLE h, bool written) {
  for (int16_t slot = 0; slot < FILE_SLOTS; ++slot) {
    if (files[slot] == 0) {
      files[slot] = h;
      created[slot] = written;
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
// data: a link (every name surrogate: symbolic links, junctions, mount
// points and their kin carry bit 29), a socket, or a FIFO or device that a
// Linux subsystem created. Any other reparse point (cloud files,
// deduplication, compression) is data as usual.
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

// Sets the attributes and the last-write time (in FILETIME ticks) of an
// open file. Each of them 0, as every other time here, is left unchanged.
bool set_basic_info(HANDLE h, DWORD attributes, uint64_t write_ticks) {
  // The system wants its times aligned to 8 bytes: static (the file calls
  // run on one thread), so that no frame needs aligning to more than the 4
  // bytes of the stack.
  static FILE_BASIC_INFO info;
  static_assert(alignof(FILE_BASIC_INFO) == 8, "the times' alignment comes with the type");
  info = {};
  info.LastWriteTime.QuadPart = (LONGLONG)write_ticks;
  info.FileAttributes = attributes;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// Sets the attributes of the name itself (a link's, not its target's; 0:
// none).
bool set_attributes(const WCHAR* path, DWORD attributes) {
  HANDLE h = open_name(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool done = set_basic_info(h, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, 0);
  CloseHandle(h);
  return done;
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

constexpr uint32_t PATH_UNITS = 4096;  // UTF-16 units of a full path, NUL included

// Path buffers: one per path argument (plat_replace has two). Static, as
// the installer runs its file calls on one thread.
WCHAR path_one[PATH_UNITS], path_two[PATH_UNITS];

// "\\?\" in front of an absolute path: "C:\x" becomes "\\?\C:\x",
// "\\server\share" becomes "\\?\UNC\server\share"; a path that has such a
// prefix already stays. A trailing backslash is dropped ("C:\" becomes
// "\\?\C:"), so that "\name" can follow. Returns the length, 0 when it does
// not fit.
uint32_t extended_path(const WCHAR* path, WCHAR* out) {
  const char* prefix = "\\\\?\\";  // ASCII: half the room of UTF-16
  uint32_t at = 0;
  if (path[0] == '\\' && path[1] == '\\') {
    if ((path[2] == '?' || path[2] == '.') && path[3] == '\\') {
      prefix = "";
    } else {
      prefix = "\\\\?\\UNC";
      ++path;  // "\\?\UNC" and "\server\share"
    }
  }
  while (*prefix != 0) out[at++] = *prefix++;
  for (; *path != 0; ++path) {
    if (at + 2 >= PATH_UNITS) return 0;
    out[at++] = *path;
  }
  while (at > 0 && out[at - 1] == '\\') --at;
  out[at] = 0;
  return at;
}

// The installation directory as an extended-length path, found on first use.
WCHAR base[PATH_UNITS];
uint32_t base_length = 0;
// The core's paths take at most this many units here, a backslash in front
// of each component and the NUL included.
constexpr uint32_t CORE_PATH_UNITS = PAYLOAD_PATH_BYTES + 2;

// The directories of the last path resolved into one path buffer, held
// open (see the top), and that path's directory part as it follows the
// base ("\DATA\SAMPLES"). One for each path buffer, so that a move holds
// the directories of its source and of its target.
constexpr uint8_t HELD_MAX = 16;
constexpr uint32_t NOTHING_HELD = 0xFFFFFFFF;
struct Held {
  HANDLE dirs[HELD_MAX];
  uint8_t count;
  uint32_t key_length;  // NOTHING_HELD after a walk that failed; 0 (as at start): no directory
  WCHAR key[CORE_PATH_UNITS];
};
Held held[2];  // for path_one, path_two

void let_go(Held* h) {
  while (h->count > 0) CloseHandle(h->dirs[--h->count]);
  h->key_length = NOTHING_HELD;
}

// Opens the directory `path` (extended) itself and holds it: a directory,
// not a link, or false with last_error set.
bool hold_directory(Held* h, const WCHAR* path) {
  if (h->count == HELD_MAX) return fail(PLAT_ERROR_NOT_FOUND);
  // Listing rights take part in sharing, so that without FILE_SHARE_DELETE
  // nobody can open the directory to rename or remove it while it is held.
  HANDLE dir = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
  if (dir == INVALID_HANDLE_VALUE) return fail_last();
  h->dirs[h->count++] = dir;
  const DWORD attributes = kind_of(dir, path);
  if (attributes == KIND_LINK) return fail(PLAT_ERROR_UNSAFE);
  if (attributes == KIND_UNKNOWN) return fail_last();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || fail(PLAT_ERROR_NOT_DIR);
}

// A path the core names (relative to the installation directory:
// components joined by backslashes, "." components allowed), as the full
// extended path in path_one (`two`: path_two), every directory component
// checked and held. The core's name checker lets no empty, ".." or other
// component through that is not a plain 8.3 name, and an extended path
// would take none of them as anything but a name. *itself: the path is the
// installation directory itself (".").
bool resolve(const char* path, bool two = false, bool* itself = 0) {
  WCHAR* const out = two ? path_two : path_one;
  Held* const h = &held[two];
  if (base_length == 0) {
    const DWORD n = GetCurrentDirectoryW(PATH_UNITS, out);
    base_length = n == 0 || n >= PATH_UNITS ? 0 : extended_path(out, base);
    if (base_length == 0 || base_length > PATH_UNITS - CORE_PATH_UNITS) {
      base_length = 0;
      return fail(PLAT_ERROR_NOT_FOUND);
    }
  }
  memcpy(out, base, base_length * sizeof(WCHAR));
  WCHAR* const dirs = out + base_length;  // the directory part starts here ...
  WCHAR* dir_end = dirs;                  // ... and ends here, before the last component
  WCHAR* at = dirs;
  for (const char* p = path; *p != 0;) {
    dir_end = at;
    if (p[0] == '.' && (p[1] == '\\' || p[1] == 0)) {
      ++p;  // "." names the directory so far
    } else {
      *at++ = '\\';
      while (*p != 0 && *p != '\\') {
        if (at == dirs + CORE_PATH_UNITS - 1) return fail(PLAT_ERROR_NOT_FOUND);
        *at++ = (WCHAR)(uint8_t)*p++;
      }
    }
    if (*p == '\\') ++p;
  }
  *at = 0;
  if (itself != 0) *itself = at == dirs;
  // The directories between the base and the last component, held unless
  // the same ones are held already.
  const uint32_t key_length = (uint32_t)(dir_end - dirs);
  if (key_length == h->key_length && memcmp(h->key, dirs, key_length * sizeof(WCHAR)) == 0)
    return true;
  let_go(h);
  for (WCHAR* p = dirs + 1; p <= dir_end; ++p) {
    if (p < dir_end && *p != '\\') continue;
    const WCHAR saved = *p;
    *p = 0;
    const bool ok = hold_directory(h, out);
    *p = saved;
    if (!ok) return false;  // the next walk starts afresh
  }
  memcpy(h->key, dirs, key_length * sizeof(WCHAR));
  h->key_length = key_length;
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

// Opens path_one for reading (with `flags`, FILE_FLAG_OPEN_REPARSE_POINT
// among them for a name in the installation directory) as a PlatFile: a
// regular file, not a link (`path`: the name to be asked too, as kind_of
// does), or PLAT_NO_FILE with the handle closed.
PlatFile open_reading(DWORD flags, const WCHAR* path) {
  const HANDLE h =
      CreateFileW(path_one, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                  OPEN_EXISTING, flags, 0);
  if (h == INVALID_HANDLE_VALUE) {
    fail_last();
    return PLAT_NO_FILE;
  }
  const DWORD attributes = kind_of(h, path);
  if (attributes == KIND_UNKNOWN)
    fail_last();
  else if (attributes == KIND_LINK)
    fail(PLAT_ERROR_UNSAFE);
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    fail(PLAT_ERROR_DENIED);
  else
    return as_handle(h, false);
  CloseHandle(h);
  return PLAT_NO_FILE;
}

// ---------------------------------------------------------------------------
// File times
// ---------------------------------------------------------------------------

// FILETIME counts 100-nanosecond ticks from 1601-01-01, Unix time seconds
// from 1970-01-01, both UTC.
constexpr uint64_t UNIX_EPOCH_SECONDS = 11644473600u;

// An instant as FILETIME ticks; not inlined, so that its two callers share
// the 64-bit multiplication.
__attribute__((noinline)) uint64_t filetime_ticks(int64_t unix_seconds) {
  return (uint64_t)(unix_seconds + (int64_t)UNIX_EPOCH_SECONDS) * 10000000u;
}

// The machine's offset from UTC at an instant (format/dos_time.h's
// UtcOffsetFn): the instant's date and time in UTC, turned into local time
// by the zone's rule for that year (the dates of its changes, which
// GetTimeZoneInformationForYear gives as the system's database has them for
// the year), less the instant. UTC where the zone cannot be read. Zones
// differ from UTC by whole minutes and by less than a day (14 hours at
// most), so the two readings are the same day or neighbouring ones, and a
// different day is the next one when the local time of day is the smaller.
//
// The system header declares GetTimeZoneInformationForYear without
// dllimport, so that a call would go through a jump that the linker adds;
// declared again as an import, it is called through the import table as
// every other system function is.
extern "C" __declspec(dllimport) BOOL WINAPI
    GetTimeZoneInformationForYear(USHORT year, PDYNAMIC_TIME_ZONE_INFORMATION dynamic_zone,
                                  LPTIME_ZONE_INFORMATION zone);

int32_t utc_offset(int64_t unix_seconds) {
  const uint64_t ticks = filetime_ticks(unix_seconds);
  const FILETIME instant = {(DWORD)ticks, (DWORD)(ticks >> 32)};
  SYSTEMTIME utc, local;
  TIME_ZONE_INFORMATION zone;
  if (!FileTimeToSystemTime(&instant, &utc) ||
      !GetTimeZoneInformationForYear(utc.wYear, 0, &zone) ||
      !SystemTimeToTzSpecificLocalTime(&zone, &utc, &local))
    return 0;
  int32_t minutes = (local.wHour - utc.wHour) * 60 + local.wMinute - utc.wMinute;
  if (local.wDay != utc.wDay) minutes += minutes < 0 ? 24 * 60 : -24 * 60;
  return minutes * 60;
}

}  // namespace

PlatError windows_file_error(DWORD code) {
  // System error codes and their word; any other is PLAT_ERROR_IO. Three
  // bytes an entry, unaligned (x86 reads the code all the same).
  static const struct __attribute__((packed)) {
    uint16_t code;
    PlatError error;
  } WORDS[] = {
      {ERROR_DISK_FULL, PLAT_ERROR_DISK_FULL},
      {ERROR_HANDLE_DISK_FULL, PLAT_ERROR_DISK_FULL},
      {ERROR_ACCESS_DENIED, PLAT_ERROR_DENIED},
      {ERROR_WRITE_PROTECT, PLAT_ERROR_READ_ONLY},
      {ERROR_SHARING_VIOLATION, PLAT_ERROR_DENIED},
      {ERROR_LOCK_VIOLATION, PLAT_ERROR_DENIED},
      {ERROR_PRIVILEGE_NOT_HELD, PLAT_ERROR_DENIED},
      {ERROR_FILE_NOT_FOUND, PLAT_ERROR_NOT_FOUND},
      {ERROR_PATH_NOT_FOUND, PLAT_ERROR_NOT_FOUND},
      {ERROR_BAD_NETPATH, PLAT_ERROR_NOT_FOUND},
      {ERROR_BAD_NET_NAME, PLAT_ERROR_NOT_FOUND},
      {ERROR_INVALID_NAME, PLAT_ERROR_NOT_FOUND},
      {ERROR_DIRECTORY, PLAT_ERROR_NOT_DIR},         // a file named where a directory must be
      {ERROR_FILE_TOO_LARGE, PLAT_ERROR_TOO_LARGE},  // beyond what the file system takes
      {ERROR_TOO_MANY_OPEN_FILES, PLAT_ERROR_NO_HANDLE},
      {ERROR_CANT_RESOLVE_FILENAME, PLAT_ERROR_UNSAFE},  // too many links
  };
  for (const auto& word : WORDS)
    if (word.code == code) return word.error;
  return PLAT_ERROR_IO;
}

PlatError plat_last_error() {
  return last_error;
}

// ---------------------------------------------------------------------------
// Opening, creating, replacing
// ---------------------------------------------------------------------------

// A name in the installation directory is opened itself, never through a
// link.
PlatFile plat_open_read(const char* path) {
  if (!resolve(path)) return PLAT_NO_FILE;
  return open_reading(FILE_FLAG_OPEN_REPARSE_POINT, path_one);
}

// CREATE_NEW, and when something has the name, remove it and try again: the
// new file is always a file of our own. Should something take the name
// again in between, try a few times before giving up.
PlatFile plat_create(const char* path) {
  bool itself = false;
  if (!resolve(path, false, &itself)) return PLAT_NO_FILE;
  for (int round = 0; !itself && round < 4; ++round) {
    HANDLE h = CreateFileW(path_one, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (h != INVALID_HANDLE_VALUE) return as_handle(h, true);
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    if (!remove_name(path_one)) return PLAT_NO_FILE;
  }
  itself ? fail(PLAT_ERROR_DENIED) : fail_last();
  return PLAT_NO_FILE;
}

// MoveFileExW moves between the directories of a volume and replaces a
// file or a file link; a directory link under the name (which it would
// refuse as a directory) is removed first, and should the move then fail or
// the power go, the journal's next run moves the file still. A read-only
// old file is the product's own: its attribute goes just before the move,
// and comes back if the move fails.
int16_t plat_replace(const char* from, const char* to) {
  if (!resolve(from) || !resolve(to, true)) return -1;
  const DWORD old = GetFileAttributesW(path_two);
  bool cleared = false;
  if (old != INVALID_FILE_ATTRIBUTES) {
    if ((old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) &&
        !RemoveDirectoryW(path_two))
      return fail_last(), -1;
    cleared =
        (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
        set_attributes(path_two, settable(old) & ~(DWORD)FILE_ATTRIBUTE_READONLY);
  }
  if (MoveFileExW(path_one, path_two, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  fail_last();
  if (cleared) set_attributes(path_two, settable(old));
  return -1;
}

int16_t plat_delete(const char* path) {
  bool itself = false;
  if (!resolve(path, false, &itself)) return -1;
  if (itself) return fail(PLAT_ERROR_DENIED), -1;
  return remove_name(path_one) ? 0 : -1;
}

int16_t plat_make_dir(const char* path) {
  bool itself = false;
  if (!resolve(path, false, &itself)) return -1;
  if (itself) return fail(PLAT_ERROR_IO), -1;  // it exists
  return CreateDirectoryW(path_one, 0) ? 0 : (fail_last(), -1);
}

// Only a directory of its own: a link (which RemoveDirectoryW would take
// away as a link) is refused. The directories that the moves held are let
// go first: one of them may be this one.
int16_t plat_remove_dir(const char* path) {
  PlatStat st;
  if (plat_stat(path, &st) != 0) return -1;  // leaves the name in path_one
  if (st.kind != PLAT_DIRECTORY)
    return fail(st.kind == PLAT_OTHER     ? PLAT_ERROR_UNSAFE
                : st.kind == PLAT_MISSING ? PLAT_ERROR_NOT_FOUND
                                          : PLAT_ERROR_NOT_DIR),
           -1;
  let_go(&held[1]);
  return RemoveDirectoryW(path_one) ? 0 : (fail_last(), -1);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

int16_t plat_stat(const char* path, PlatStat* out) {
  *out = PlatStat{PLAT_MISSING, false, 0, 0};
  bool itself = false;
  if (!resolve(path, false, &itself)) {
    // A missing directory, or a file where a directory should be: nothing
    // can have this name. A refused link is another matter: what is behind
    // it cannot be told.
    return last_error == PLAT_ERROR_NOT_FOUND || last_error == PLAT_ERROR_NOT_DIR ? 0 : -1;
  }
  HANDLE h = open_name(path_one, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    return fail(windows_file_error(error)), -1;
  }
  const DWORD attributes = kind_of(h, itself ? 0 : path_one);
  BY_HANDLE_FILE_INFORMATION info;
  int16_t result = 0;
  if (attributes == KIND_UNKNOWN || !GetFileInformationByHandle(h, &info)) {
    fail_last();
    result = -1;
  } else {
    out->volume = info.dwVolumeSerialNumber;
    if (attributes == KIND_LINK) {
      out->kind = PLAT_OTHER;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      out->kind = PLAT_DIRECTORY;
    } else {
      out->kind = PLAT_REGULAR;
      out->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
      out->length = info.nFileSizeHigh != 0 || info.nFileSizeLow > (DWORD)INT32_MAX
                        ? INT32_MAX
                        : (int32_t)info.nFileSizeLow;
    }
  }
  CloseHandle(h);
  return result;
}

bool plat_is_same_file(PlatFile file, const char* path) {
  HANDLE open_file = handle_of(file);
  if (open_file == INVALID_HANDLE_VALUE || !resolve(path)) return false;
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

// GetDiskFreeSpaceW: the clusters free for the caller (quotas included)
// and their size, sectors per cluster times bytes per sector; it takes any
// directory of the volume. (On a volume of more than 2^32 clusters it
// reports larger clusters than there are, and fewer of them, so that its
// counts fit: the run then asks for a little more room than it takes.)
int16_t plat_free_space(const char* dir, uint32_t* free_kb, uint32_t* unit_bytes) {
  if (!resolve(dir)) return -1;
  uint32_t end = 0;
  while (path_one[end] != 0) ++end;
  path_one[end] = '\\';  // a share's root needs it; any directory takes it
  path_one[end + 1] = 0;
  DWORD sectors, bytes, clusters, total;
  if (!GetDiskFreeSpaceW(path_one, &sectors, &bytes, &clusters, &total)) return fail_last(), -1;
  *unit_bytes = sectors * bytes;
  const uint64_t kb = (uint64_t)clusters * *unit_bytes >> 10;
  *free_kb = kb > UINT32_MAX ? UINT32_MAX : (uint32_t)kb;
  return 0;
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
      // A file system that takes nothing without saying why is full. Only
      // a full disk gives a short count; any other failure is -1.
      ok ? fail(PLAT_ERROR_DISK_FULL) : fail_last();
      return done > 0 && (!write || last_error == PLAT_ERROR_DISK_FULL) ? (int32_t)done : -1;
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

// A file this layer wrote goes to the disk before it is closed (see the
// top): a failure there is data that never reached it.
int16_t plat_close(PlatFile file) {
  const int16_t flushed = plat_sync_volume(file);  // which flushes what this layer wrote
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  files[file] = 0;
  return CloseHandle(h) ? flushed : (fail_last(), -1);
}

// Only a file this layer wrote has data of its own to put on the disk (the
// journal, which the installer syncs): as plat_sync_volume flushes.
int16_t plat_sync(PlatFile file) {
  return plat_sync_volume(file);
}

// See the top: the file itself where it was written here; a file opened
// for reading (the journal read back for the switch) has nothing of its own
// to flush, and the moves before it were written through.
int16_t plat_sync_volume(PlatFile file) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return !created[file] || FlushFileBuffers(h) ? 0 : (fail_last(), -1);
}

// See the top: a move written through is on the disk, names and all.
int16_t plat_sync_dir(const char* /*dir*/) {
  return 0;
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

// -1 also for 2 GiB and more.
int32_t plat_length(PlatFile file) {
  HANDLE h = handle_of(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (!GetFileInformationByHandle(h, &info)) return fail_last(), -1;
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow > (DWORD)INT32_MAX)
    return fail(PLAT_ERROR_IO), -1;
  return (int32_t)info.nFileSizeLow;
}

int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return set_basic_info(h, 0, filetime_ticks(dos_time_to_unix(date, time, utc_offset)))
             ? 0
             : (fail_last(), -1);
}

// Windows files have no permission bits. A mode without any write bit makes
// the file read-only, as an MS-DOS read-only file is.
int16_t plat_set_mode(PlatFile file, uint16_t mode) {
  if ((mode & 0222) != 0) return 0;
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  // A file of plat_create's: an ordinary new file, whose one attribute is
  // the archive bit.
  return set_basic_info(h, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0) ? 0
                                                                                : (fail_last(), -1);
}

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// The loader's path of the running image; argv[0] need not name the file.
PlatFile plat_open_executable(const char* /*argv0*/) {
  const DWORD n = GetModuleFileNameW(0, path_two, PATH_UNITS);
  if (n == 0 || n >= PATH_UNITS || extended_path(path_two, path_one) == 0) {
    fail(PLAT_ERROR_NOT_FOUND);
    return PLAT_NO_FILE;
  }
  return open_reading(FILE_FLAG_SEQUENTIAL_SCAN, 0);
}

// See the top. The handle stays open until the run is over
// (windows_unlock_target), or the process ends: the system closes it then,
// and so removes the file, however the process ends. A lock file that its
// run is letting go of is "delete pending" until its handle is closed, and
// refuses opens as access denied: that is waited out for a moment (a
// directory the user may not write to refuses them for good, and the run
// goes on to fail there).
HANDLE lock_handle = 0;

int16_t plat_lock_target() {
  if (lock_handle != 0) return 0;
  if (!resolve(LOCK_NAME)) return -1;
  for (uint8_t tries = 0;; ++tries) {
    const HANDLE h = CreateFileW(
        path_one, 0, 0, 0, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (h != INVALID_HANDLE_VALUE) {
      lock_handle = h;
      return 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return fail(PLAT_ERROR_BUSY), -1;
    if (error != ERROR_ACCESS_DENIED || tries == 50) return fail(windows_file_error(error)), -1;
    Sleep(10);
  }
}

void windows_unlock_target() {
  if (lock_handle != 0) CloseHandle(lock_handle);
  lock_handle = 0;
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
