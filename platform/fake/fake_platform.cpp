// The in-memory platform (see fake_platform.h).

#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace fake {
namespace {

// Serves the plat_ calls from memory, so that programs run against a simulated disk, console and
// set of failures. Paths are normalized and looked up in the one shared Platform, where the bytes
// live; an open Handle holds just a path and a position. Calls that alter files first pass
// change(), which may throw Killed, then may meet a fault picked by the test, and then take effect
// and log an event. reset() starts from nothing, while start_again() keeps the disk for a further
// run.
struct Handle {
  std::string path;
  int64_t pos = 0;
  bool writable = false;
};

// State kept outside the public Platform. The handles sit in a map because its nodes stay put, so
// a Handle pointer survives the opening and closing of other files.
struct Internal {
  Platform platform;
  std::map<PlatFile, Handle> handles;
  int reads = 0;
  std::map<std::string, int> calls;  // by kind, for Faults::fail_call
  PlatError last_error = PLAT_ERROR_NONE;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

// Built on first use and never deleted, so it can still be used while other static objects are
// destroyed.
Internal& internal() {
  static Internal* state = new Internal();
  return *state;
}

// "." components dropped: ".\CONFIG.DAT" and "CONFIG.DAT" are one file.
std::string normalize(const std::string& path) {
  // Empty parts go too: ".\A\\B\" becomes "A\B", and a path with nothing left becomes ".". Case
  // and ".." are left as they are.
  std::string out, part;
  auto flush = [&] {
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "\\") + part;
    part.clear();
  };
  for (char c : path) {
    if (c == '\\')
      flush();
    else
      part += c;
  }
  flush();
  return out.empty() ? "." : out;
}

// The name of an element of a set of names or a map by name.
const std::string& key_of(const std::string& name) {
  return name;
}
// With both overloads, the one lambda in plat_remove_dir can search sets and maps alike.
template <class Value>
const std::string& key_of(const std::pair<const std::string, Value>& entry) {
  return entry.first;
}

// "A\B" gives "A"; "A" and "." both give ".", which is where the climb in plat_stat ends.
std::string parent_of(const std::string& normalized) {
  size_t at = normalized.rfind('\\');
  return at == std::string::npos ? "." : normalized.substr(0, at);
}

// A call killed in change() leaves no event, since callers log after it.
void record_event(const char* what, const std::string& path = "", int64_t a = 0, int64_t b = 0) {
  Platform& p = platform();
  if (p.record_events) p.events.push_back(Event{what, path, a, b, p.cursor_column, p.cursor_row});
}

// Null for a number that is not open. The pointer dies when plat_close erases the entry.
Handle* handle(PlatFile f) {
  auto it = internal().handles.find(f);
  return it == internal().handles.end() ? nullptr : &it->second;
}

// The lowest number not in use, as a system hands out descriptors: a run
// that opens and closes many thousand files never runs out of them.
PlatFile open_handle(const std::string& path, bool writable) {
  // With 5 and 7 open the result is 6; numbers below 5 are never given out.
  PlatFile f = 5;
  while (internal().handles.count(f)) ++f;
  internal().handles[f] = Handle{path, 0, writable};
  ++platform().open_handles;
  return f;
}

// Counts a call that changes the file system; throws Killed when it is the
// one the test picked.
void change() {
  // Counts from 0, so kill_at 0 stops the first change. Callers run this before they touch
  // anything, so the disk stays as the previous call left it.
  Platform& p = platform();
  int n = p.changes++;
  if (p.faults.kill_at && *p.faults.kill_at == n) throw Killed{};
}

// Returns -1 so that a caller can fail in one statement. A success does not clear the stored
// error.
int16_t failed(PlatError error) {
  internal().last_error = error;
  return -1;
}

// Counts a call of the kind; true when it is the one Faults::fail_call
// picked (its failure is then set).
bool faulted(const char* kind, PlatError error) {
  // Each kind counts from 0: fail_at 2 fails the third call of that kind. A call that a caller's
  // && or || skips is not counted, so moving the test within a condition shifts which call fails.
  const Faults& f = platform().faults;
  int n = internal().calls[kind]++;
  if (f.fail_call != kind || f.fail_at != n) return false;
  failed(error);
  return true;
}

// Whether anything (file, directory, special) has the name.
bool taken(const std::string& path) {
  const Platform& s = platform();
  return s.files.count(path) || s.dirs.count(path) || s.specials.count(path);
}

// A file's bytes go back to the free space when it goes.
void free_file(const std::string& path) {
  // Must run before the entry is erased or overwritten, as the size is read from it.
  Platform& p = platform();
  auto it = p.files.find(path);
  if (it != p.files.end() && p.faults.disk_free)
    *p.faults.disk_free += int64_t(it->second.data.size());
}

// The attribute of every cell the console touches: the one under the cursor
// at start, blink bit cleared (tests set start_attribute after reset()).
ConsoleGrid* screen() {
  Platform& p = platform();
  p.screen.attribute = uint8_t(p.start_attribute & 0x7F);
  return &p.screen;
}

}  // namespace

Platform& platform() {
  return internal().platform;
}

void reset() {
  Internal& s = internal();
  s.platform.~Platform();
  // Rebuilt in place, so platform() keeps its address; the fields outside Platform need clearing
  // one by one below.
  new (&s.platform) Platform();
  s.handles.clear();
  s.reads = 0;
  s.calls.clear();
  s.last_error = PLAT_ERROR_NONE;
  s.blocks.clear();
}

// Stands for the program being run anew after a kill: files, directories and logged events stay,
// while open handles, counters, faults (the disk_free limit among them) and allocated blocks go.
void start_again() {
  Internal& s = internal();
  s.handles.clear();
  s.platform.open_handles = 0;
  s.platform.faults = Faults{};
  s.platform.changes = 0;
  s.platform.polls = 0;
  s.reads = 0;
  s.calls.clear();
  s.blocks.clear();
}

// Rows count from 1. Every cell is returned, trailing blanks included.
std::string Platform::row_text(int row) const {
  std::string out;
  for (const Cell& c : cells[row - 1]) out += char(c.glyph);
  return out;
}

}  // namespace fake

using fake::internal;
using fake::platform;
using fake::record_event;

PlatFile plat_open_read(const char* path) {
  std::string p = fake::normalize(path);
  auto& files = platform().files;
  // A name in fail_open reads as not found, the same as a name with no file.
  bool ok = files.count(p) && !platform().faults.fail_open.count(p);
  if (!ok) fake::failed(PLAT_ERROR_NOT_FOUND);
  PlatFile f = ok ? fake::open_handle(p, false) : PLAT_NO_FILE;
  record_event("open_read", p, f);
  return f;
}

PlatFile plat_create(const char* path) {
  fake::change();
  std::string p = fake::normalize(path);
  fake::Platform& s = platform();
  PlatFile f = PLAT_NO_FILE;
  if (s.faults.fail_open.count(p) || fake::faulted("create", PLAT_ERROR_DENIED))
    fake::failed(PLAT_ERROR_DENIED);
  else if (!s.dirs.count(fake::parent_of(p)))
    fake::failed(PLAT_ERROR_NOT_FOUND);
  else if (s.dirs.count(p))
    fake::failed(PLAT_ERROR_IO);
  else {
    // Whatever had the name is replaced by a new, empty file.
    s.specials.erase(p);
    // The old bytes are given back before the empty file takes the entry, or their size would be
    // lost.
    fake::free_file(p);
    s.files[p] = fake::File{};
    f = fake::open_handle(p, true);
  }
  record_event("create", p, f);
  return f;
}

int32_t plat_read(PlatFile file, void* buffer, uint16_t count) {
  fake::Handle* h = fake::handle(file);
  // Counted even for a bad handle, so fail_read_at indexes all read calls.
  int n = internal().reads++;
  fake::Platform& s = platform();
  int32_t result = -1;
  if (h && !(s.faults.fail_read_at && *s.faults.fail_read_at == n)) {
    const auto& data = s.files[h->path].data;
    // The position may lie past the end after a seek; that reads as 0 bytes, not as a failure.
    int64_t avail = std::max<int64_t>(0, int64_t(data.size()) - h->pos);
    int64_t take = std::min<int64_t>(avail, count);
    // Forces short reads: with 100 bytes left, count 64 and a limit of 10, the call returns 10.
    if (s.faults.read_limit) take = std::min<int64_t>(take, int64_t(*s.faults.read_limit));
    if (take > 0) std::memcpy(buffer, data.data() + h->pos, size_t(take));
    h->pos += take;
    result = int32_t(take);
  }
  record_event("read", h ? h->path : "", count, result);
  return result;
}

int32_t plat_write(PlatFile file, const void* buffer, uint16_t count) {
  fake::change();
  fake::Handle* h = fake::handle(file);
  fake::Platform& s = platform();
  int32_t result = -1;
  if (h && h->writable) {
    int64_t take = count;
    // A nearly full disk gives a short write first: with 100 bytes free, a write of 512 returns
    // 100, and the next one fails with PLAT_ERROR_DISK_FULL.
    if (s.faults.disk_free) take = std::min<int64_t>(take, *s.faults.disk_free);
    // The branch is empty because faulted() has already set the error and result is still -1.
    if (fake::faulted("write", PLAT_ERROR_DISK_FULL)) {
    } else if (count > 0 && take == 0) {
      fake::failed(PLAT_ERROR_DISK_FULL);
    } else {
      auto& data = s.files[h->path].data;
      // Grows only when the write ends past the end: size 10, position 8 and 4 bytes give 12. A
      // gap left by a seek fills with zeros.
      if (int64_t(data.size()) < h->pos + take) data.resize(size_t(h->pos + take));
      std::memcpy(data.data() + h->pos, buffer, size_t(take));
      h->pos += take;
      // New bytes are unsynced until the next plat_sync or plat_sync_volume.
      s.files[h->path].synced = false;
      if (s.faults.disk_free) *s.faults.disk_free -= take;
      result = int32_t(take);
    }
  }
  record_event("write", h ? h->path : "", count, result);
  return result;
}

int16_t plat_close(PlatFile file) {
  fake::Handle* h = fake::handle(file);
  // Closing a file opened for reading changes nothing on disk, so it is no point to be killed at.
  if (h && h->writable) fake::change();
  record_event("close", h ? h->path : "", file);
  if (!h) return fake::failed(PLAT_ERROR_IO);
  bool ok = !h->writable || !fake::faulted("close", PLAT_ERROR_IO);
  // The handle is released even when the close is made to fail. This comes last because h points
  // into the erased entry.
  internal().handles.erase(file);
  --platform().open_handles;
  return ok ? 0 : -1;
}

int32_t plat_seek(PlatFile file, int32_t offset, PlatSeek origin) {
  fake::Handle* h = fake::handle(file);
  int32_t result = -1;
  if (h) {
    // Summed in 64 bits, so it cannot overflow before the range check. From position 100, an
    // offset of -120 gives -20: the call returns -1 and the position stays 100.
    int64_t target = origin == PLAT_SEEK_START ? offset : h->pos + offset;
    if (target >= 0 && target <= INT32_MAX) {
      h->pos = target;
      result = int32_t(target);
    }
  }
  record_event("seek", h ? h->path : "", offset, result);
  return result;
}

int32_t plat_tell(PlatFile file) {
  fake::Handle* h = fake::handle(file);
  return h ? int32_t(h->pos) : -1;
}

int32_t plat_length(PlatFile file) {
  fake::Handle* h = fake::handle(file);
  return h ? int32_t(platform().files[h->path].data.size()) : -1;
}

int16_t plat_make_dir(const char* path) {
  fake::change();
  std::string p = fake::normalize(path);
  fake::Platform& s = platform();
  // The first match decides the error. One level is made per call: "A\B" needs "A" in dirs, and
  // "A" needs ".".
  PlatError error = fake::faulted("make_dir", PLAT_ERROR_DENIED) ? PLAT_ERROR_DENIED
                    : fake::taken(p)                             ? PLAT_ERROR_IO
                    : !s.dirs.count(fake::parent_of(p))          ? PLAT_ERROR_NOT_FOUND
                                                                 : PLAT_ERROR_NONE;
  if (error == PLAT_ERROR_NONE) s.dirs.insert(p);
  record_event("make_dir", p, error == PLAT_ERROR_NONE ? 0 : -1);
  return error == PLAT_ERROR_NONE ? 0 : fake::failed(error);
}

int16_t plat_remove_dir(const char* path) {
  fake::change();
  std::string p = fake::normalize(path);
  fake::Platform& s = platform();
  bool ok = !fake::faulted("remove_dir", PLAT_ERROR_DENIED) && p != "." && s.dirs.count(p);
  // The trailing backslash keeps a sibling such as "AB" from counting as inside "A".
  const std::string below = p + "\\";
  auto inside = [&](const auto& names) {
    // Names are sorted, so if the first one at or after the prefix does not start with it, none
    // does.
    auto it = names.lower_bound(below);
    return it != names.end() && fake::key_of(*it).compare(0, below.size(), below) == 0;
  };
  ok = ok && !inside(s.files) && !inside(s.dirs) && !inside(s.specials);
  if (ok) s.dirs.erase(p);
  record_event("remove_dir", p, ok ? 0 : -1);
  return ok ? 0 : fake::failed(PLAT_ERROR_DENIED);
}

int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time) {
  fake::change();
  fake::Handle* h = fake::handle(file);
  bool ok = h && !platform().faults.fail_set_time;
  if (ok) {
    fake::File& f = platform().files[h->path];
    f.date = date;
    f.time = time;
  }
  record_event("set_time", h ? h->path : "", date, time);
  return ok ? 0 : -1;
}

int16_t plat_set_mode(PlatFile file, uint16_t mode) {
  fake::change();
  fake::Handle* h = fake::handle(file);
  if (h) {
    fake::File& f = platform().files[h->path];
    f.mode = mode & 0777;
    // 0444 has no write bit and reads as read-only; 0644 does not. A handle already open for
    // writing goes on writing, as plat_write looks only at the handle.
    f.read_only = (f.mode & 0222) == 0;  // as a file without write permission reads
  }
  record_event("set_mode", h ? h->path : "", mode);
  return h ? 0 : fake::failed(PLAT_ERROR_IO);
}

int16_t plat_sync(PlatFile file) {
  fake::change();
  fake::Handle* h = fake::handle(file);
  bool ok = h && !fake::faulted("sync", PLAT_ERROR_IO);
  if (ok) platform().files[h->path].synced = true;
  record_event("sync", h ? h->path : "");
  return ok ? 0 : fake::failed(PLAT_ERROR_IO);
}

int16_t plat_sync_volume(PlatFile file) {
  fake::change();
  fake::Handle* h = fake::handle(file);
  bool ok = h && !fake::faulted("sync_volume", PLAT_ERROR_IO);
  // Marks every file, whatever volume it is on.
  if (ok)
    for (auto& [path, f] : platform().files) f.synced = true;
  record_event("sync_volume", h ? h->path : "");
  return ok ? 0 : fake::failed(PLAT_ERROR_IO);
}

// No state records a directory sync; its place in the event log is the only trace.
int16_t plat_sync_dir(const char* dir) {
  fake::change();
  std::string p = fake::normalize(dir);
  bool ok = platform().dirs.count(p) && !fake::faulted("sync_dir", PLAT_ERROR_IO);
  record_event("sync_dir", p);
  return ok ? 0 : fake::failed(PLAT_ERROR_IO);
}

int16_t plat_replace(const char* from, const char* to) {
  fake::change();
  std::string f = fake::normalize(from), t = fake::normalize(to);
  fake::Platform& s = platform();
  int16_t result = -1;
  if (fake::faulted("replace", PLAT_ERROR_DENIED)) {
  } else if (!s.files.count(f) || !s.dirs.count(fake::parent_of(t))) {
    fake::failed(PLAT_ERROR_NOT_FOUND);
  } else if (s.dirs.count(t)) {
    fake::failed(PLAT_ERROR_IO);
  } else if (f != t) {
    // Whatever had the name goes, read-only or not.
    s.specials.erase(t);
    fake::free_file(t);
    // Date, mode and synced flag travel with the bytes. Handles hold paths, so one open on the old
    // name does not follow the file.
    s.files[t] = std::move(s.files[f]);
    s.files.erase(f);
    result = 0;
  } else {
    result = 0;
  }
  record_event("replace", t, result);
  return result;
}

int16_t plat_delete(const char* path) {
  fake::change();
  std::string p = fake::normalize(path);
  fake::Platform& s = platform();
  if (fake::faulted("delete", PLAT_ERROR_DENIED)) {
    record_event("delete", p, -1);
    return -1;
  }
  fake::free_file(p);
  // Directories are not looked at, so deleting one fails as not found.
  bool ok = s.files.erase(p) + s.specials.erase(p) > 0;
  record_event("delete", p, ok ? 0 : -1);
  return ok ? 0 : fake::failed(PLAT_ERROR_NOT_FOUND);
}

int16_t plat_stat(const char* path, PlatStat* out) {
  std::string p = fake::normalize(path);
  fake::Platform& s = platform();
  *out = PlatStat{PLAT_MISSING, false, 0, 0};
  // "NAME\." looks through NAME: a special stands for a link that is not
  // followed.
  const std::string raw(path);
  // Tested on the raw path because normalize() has dropped the "\." by now.
  if (s.specials.count(p) && raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\\.") == 0)
    return fake::failed(PLAT_ERROR_UNSAFE);
  if (auto it = s.stat_fails.find(p); it != s.stat_fails.end()) return fake::failed(it->second);
  // Without a backslash rfind gives npos, and adding 1 wraps to 0, so the whole name is taken.
  const std::string last = p.substr(p.rfind('\\') + 1);
  // The extension is cut and the directory ignored: if devices holds "CON", then "A\CON.TXT" is a
  // device, even where a file has that name.
  if (s.devices.count(last.substr(0, last.find('.')))) {
    out->kind = PLAT_DEVICE;
  } else if (s.dirs.count(p)) {
    out->kind = PLAT_DIRECTORY;
  } else if (s.specials.count(p)) {
    out->kind = PLAT_OTHER;
  } else if (auto it = s.files.find(p); it != s.files.end()) {
    out->kind = PLAT_REGULAR;
    out->read_only = it->second.read_only;
    out->length = int32_t(std::min<size_t>(it->second.data.size(), INT32_MAX));
  }
  // The nearest ancestor with a volume decides: "A\B" tries itself, then "A", then ".". With no
  // match the volume stays 0. A missing path gets one too, and still returns 0.
  for (std::string at = p;; at = fake::parent_of(at)) {
    if (auto v = s.volumes.find(at); v != s.volumes.end()) {
      out->volume = v->second;
      break;
    }
    if (at == ".") break;
  }
  return 0;
}

bool plat_is_same_file(PlatFile file, const char* path) {
  fake::Handle* h = fake::handle(file);
  return h && h->path == fake::normalize(path);
}

PlatError plat_last_error() {
  return internal().last_error;
}

// The argument is ignored; the test picks the executable.
PlatFile plat_open_executable(const char*) {
  const char* path = platform().executable;
  return path ? plat_open_read(path) : PLAT_NO_FILE;
}

int16_t plat_lock_target() {
  record_event("lock");
  return platform().faults.busy ? fake::failed(PLAT_ERROR_BUSY) : 0;
}

int16_t plat_free_space(const char*, uint32_t* free_kb, uint32_t* unit_bytes) {
  const fake::Faults& f = platform().faults;
  if (f.free_space_unknown) return fake::failed(PLAT_ERROR_IO);
  *free_kb = f.disk_free ? uint32_t(std::max<int64_t>(0, *f.disk_free) / 1024) : UINT32_MAX;
  *unit_bytes = f.unit;
  return 0;
}

// Stays true once reached: with interrupt_at 2, two polls return false and all later ones true.
bool plat_interrupted() {
  fake::Platform& p = platform();
  const int n = p.polls++;
  return p.faults.interrupt_at && n >= *p.faults.interrupt_at;
}

// The blocks belong to this platform and live until reset() or start_again().
void* plat_alloc(size_t bytes) {
  if (platform().faults.fail_alloc) return nullptr;
  auto& blocks = internal().blocks;
  blocks.push_back(std::make_unique<uint8_t[]>(bytes));
  std::memset(blocks.back().get(), 0xA5, bytes);  // poison: the decoder must not rely on zeros
  return blocks.back().get();
}

void plat_console_clear() {
  grid_clear(fake::screen());
  record_event("clear");
}

void plat_console_goto(uint8_t column, uint8_t row) {
  grid_goto(fake::screen(), column, row);
  record_event("goto", "", column, row);
}

// The length bounds the text, so it needs no terminating zero.
void plat_console_write(const char* text, uint16_t length) {
  grid_write(fake::screen(), text, length);
  record_event("console_write", std::string(text, length), length);
}

void plat_progress(uint8_t cells) {
  platform().progress_cells = cells;
  record_event("progress", "", cells);
}

void read_cursor_shape(uint16_t* start_out, uint16_t* end_out) {
  *start_out = platform().cursor_start;
  *end_out = platform().cursor_end;
  record_event("cursor_read", "", *start_out, *end_out);
}

// Only the low bytes are stored, but the event keeps the full values: 0x0106 is stored as 6 and
// logged as 0x0106.
void write_cursor_shape(uint16_t start, uint16_t end) {
  platform().cursor_start = start & 0xFF;
  platform().cursor_end = end & 0xFF;
  record_event("cursor_write", "", start, end);
}
