// mkinstaller pack: plan, build, write (see pack.h).

#include "packer/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/core.h>

#include "format/crc32.h"
#include "format/product_text.h"
#include "format/stream.h"
#include "packer/byte_source.h"
#include "packer/compress_queue.h"
#include "packer/dual_stub.h"
#include "packer/error.h"
#include "packer/files.h"
#include "packer/stub.h"

namespace kit {
namespace fs = std::filesystem;
namespace {

// ---------------------------------------------------------------------------
// Plan: the product tree
// ---------------------------------------------------------------------------

// A file of the product, or an empty directory (which gets a directory
// entry of its own so that the installer creates it).
struct Item {
  std::string rel;                   // below the product directory, '/' separated
  std::vector<std::string> dos_dir;  // the MS-DOS components of its directory (files) or
                                     // of itself (empty directories)
  std::string dos_name;              // files
  bool empty_dir = false;
  fs::path source;
  std::time_t mtime = 0;
  uint64_t size = 0;
  uint16_t mode = 0;      // files: st_mode & 0777
  FileIdentity identity;  // files: as the walk saw it
};

std::string join_dos(const std::vector<std::string>& components) {
  if (components.empty()) return ".";
  std::string out;
  for (const auto& c : components) out += (out.empty() ? "" : "\\") + c;
  return out;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& rel) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, rel); });
}

// Walks the product tree and collects its files and empty directories, and
// every problem it finds on the way: the walk goes on past a problem, so
// that one run reports all of them. Each entry of a directory passes the
// stages in turn: listed (sorted), looked at (lstat: only files and
// directories), named (its MS-DOS name), then scanned into (a directory)
// or taken (a file).
class Scanner {
 public:
  explicit Scanner(const std::vector<std::string>& exclude) : exclude_(exclude) {}

  std::vector<Item> items;
  std::vector<std::string> directories;  // rel paths of every directory scanned
  std::vector<std::string> upper_cased;  // rel paths of names that were upper-cased
  std::vector<std::string> problems;     // one line each, naming the file

  // `path_refused`: the directory path was refused already, so it is not
  // refused again for everything below it.
  void scan(const fs::path& dir, const std::string& rel_dir,
            const std::vector<std::string>& dos_dir, bool path_refused = false) {
    std::map<std::string, std::string> dos_names;  // upper-cased -> as on disk
    for (const auto& [name, path] : list(dir)) {
      Entry e{name, path, rel_dir.empty() ? name : rel_dir + "/" + name};
      if (matches_any(exclude_, e.rel) || !look_at(e)) continue;
      const bool name_ok = name_entry(dir, e, dos_names);
      if (S_ISDIR(e.st.st_mode))
        scan_into(e, dos_dir, path_refused || !name_ok);
      else
        take_file(e, dos_dir);
    }
  }

 private:
  // An entry of a directory on its way through the stages.
  struct Entry {
    std::string name;  // as on disk
    fs::path path;
    std::string rel;
    struct stat st {};
    std::string upper = {};  // its MS-DOS name
  };

  // The entries of `dir`, sorted by the bytes of their names, so that the
  // payload does not depend on the order in which the file system lists
  // them; none when the directory cannot be read (a problem).
  std::vector<std::pair<std::string, fs::path>> list(const fs::path& dir) {
    std::vector<std::pair<std::string, fs::path>> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
      entries.emplace_back(it->path().filename().string(), it->path());
    if (ec) {
      problems.push_back(
          fmt::format("{}: cannot read the directory: {}", dir.string(), ec.message()));
      return {};
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Fills in e.st; false (a problem) for anything but a file or directory.
  bool look_at(Entry& e) {
    if (::lstat(e.path.c_str(), &e.st) != 0) {
      problems.push_back(fmt::format("{}: cannot stat: {}", e.path.string(), std::strerror(errno)));
      return false;
    }
    if (S_ISLNK(e.st.st_mode)) {
      problems.push_back(
          fmt::format("{}: a symbolic link; the installer holds only files and "
                      "directories (copy the file in, or exclude it in a manifest)",
                      e.path.string()));
      return false;
    }
    if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) {
      problems.push_back(fmt::format("{}: not a regular file or a directory", e.path.string()));
      return false;
    }
    return true;
  }

  // Upper-cases the name into e.upper and checks it with the installers'
  // checker, and against the other names of `dir` (`dos_names`). Returns
  // whether the name can be a component of a path: a temporary name of the
  // installer is refused, but what lies below it is checked as usual.
  bool name_entry(const fs::path& dir, Entry& e, std::map<std::string, std::string>& dos_names) {
    e.upper = dos_upper(e.name);
    if (e.upper != e.name) upper_cased.push_back(e.rel);
    NameCheck check = check_file_name(e.upper);
    const bool name_ok = check.ok() || check.reason == NAME_RESERVED;
    if (!name_ok)
      problems.push_back(fmt::format("{}: '{}' cannot be an MS-DOS 8.3 name: {}", e.path.string(),
                                     printable(e.name), check.message));
    else if (!check.ok())
      problems.push_back(
          fmt::format("{}: the installer decodes files under the name {}; a "
                      "product file or directory cannot have it",
                      e.path.string(), e.upper));
    auto [seen, fresh] = dos_names.emplace(e.upper, e.name);
    if (!fresh)
      problems.push_back(fmt::format("{}: '{}' and '{}' are the same name on MS-DOS ({})",
                                     dir.string(), seen->second, e.name, e.upper));
    return name_ok;
  }

  // A directory: its path checked (unless `refused` already), then scanned;
  // one that is empty on disk becomes an item of its own, so that the
  // installer creates it, and one whose contents were all excluded is left
  // out with them.
  void scan_into(const Entry& e, const std::vector<std::string>& dos_dir, bool refused) {
    std::vector<std::string> sub = dos_dir;
    sub.push_back(e.upper);
    if (!refused) {
      // Every component passed as a name already (a temporary name of the
      // installer was reported there): what is left is the length.
      std::string dos_path = join_dos(sub);
      NameCheck path_check = check_directory_path(dos_path);
      if (!path_check.ok() && path_check.reason != NAME_RESERVED) {
        problems.push_back(fmt::format("{}: directory path {} cannot be stored: {}",
                                       e.path.string(), dos_path, path_check.message));
        refused = true;
      }
    }
    directories.push_back(e.rel);
    size_t before = items.size();
    std::error_code ec;
    bool has_entries = !fs::is_empty(e.path, ec);
    if (ec) {
      problems.push_back(
          fmt::format("{}: cannot read the directory: {}", e.path.string(), ec.message()));
      return;
    }
    scan(e.path, e.rel, sub, refused);
    if (items.size() == before && !has_entries) {
      Item d;
      d.rel = e.rel;
      d.dos_dir = sub;
      d.empty_dir = true;
      items.push_back(std::move(d));
    }
  }

  // A file: below 2 GiB and readable, or a problem.
  void take_file(const Entry& e, const std::vector<std::string>& dos_dir) {
    if (uint64_t(e.st.st_size) >= MAX_INPUT_BYTES) {
      problems.push_back(
          fmt::format("{}: {} bytes; a file of an installer must be smaller than "
                      "2 GiB (its sizes are signed 32-bit numbers)",
                      e.path.string(), uint64_t(e.st.st_size)));
      return;
    }
    // Without waiting: a FIFO put in its place since the lstat must not
    // block the walk (its read will refuse it).
    int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      problems.push_back(fmt::format("{}: cannot read: {}", e.path.string(), std::strerror(errno)));
      return;
    }
    ::close(fd);
    Item f;
    f.rel = e.rel;
    f.dos_dir = dos_dir;
    f.dos_name = e.upper;
    f.source = e.path;
    f.mtime = e.st.st_mtim.tv_sec;
    f.size = uint64_t(e.st.st_size);
    f.mode = uint16_t(e.st.st_mode & FILE_INFO_MODE_MASK);
    f.identity = identity_of(e.st);
    items.push_back(std::move(f));
  }

  const std::vector<std::string>& exclude_;
};

// ---------------------------------------------------------------------------
// Plan: sections and records
// ---------------------------------------------------------------------------

// What the plan found wrong (refused: nothing is written) or worth a word
// (warnings: packed all the same, unless --strict), one line each.
struct Findings {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

struct Section {
  bool keep = false;
  std::string origin;  // for messages
  std::vector<const Item*> items;
};

std::vector<Section> assign_sections(const std::vector<Item>& items, const Manifest& manifest,
                                     const PackOptions& options, Findings& found) {
  std::vector<Section> sections;
  if (!manifest.sections.empty()) {
    if (!options.keep.empty())
      throw Error(
          fmt::format("{}: the manifest lays out its own sections; --keep cannot be "
                      "combined with it",
                      options.manifest->string()));
    for (size_t i = 0; i < manifest.sections.size(); ++i)
      sections.push_back(
          {manifest.sections[i].keep,
           fmt::format("section {} ({})", i + 1, manifest.sections[i].keep ? "keep" : "replace"),
           {}});
    for (const Item& item : items) {
      size_t i = 0;
      while (i < manifest.sections.size() && !matches_any(manifest.sections[i].patterns, item.rel))
        ++i;
      if (i == manifest.sections.size())
        found.problems.push_back(
            fmt::format("{}: {} is in no section (end the manifest with a section "
                        "whose files = [\"**\"] to catch the rest)",
                        options.manifest->string(), item.rel));
      else
        sections[i].items.push_back(&item);
    }
  } else {
    for (const auto& p : options.keep)
      if (auto why = glob_problem(p)) throw Error(fmt::format("--keep '{}': {}", p, *why));
    sections.push_back({true, "the keep section", {}});
    sections.push_back({false, "the replace section", {}});
    for (const Item& item : items)
      sections[matches_any(options.keep, item.rel) ? 0 : 1].items.push_back(&item);
  }
  std::vector<Section> used;
  for (auto& s : sections) {
    if (!s.items.empty())
      used.push_back(std::move(s));
    else if (!manifest.sections.empty())
      found.warnings.push_back(
          fmt::format("{} of the manifest matches no file; it is left out", s.origin));
  }
  return used;
}

// A --keep pattern matches files: one that matches none is a mistake, and
// most often it names a directory, for which DIR/** was meant.
void check_keep_patterns(const Scanner& scanner, const PackOptions& options, Findings& found) {
  for (const auto& p : options.keep) {
    if (std::any_of(scanner.items.begin(), scanner.items.end(),
                    [&](const Item& item) { return glob_match(p, item.rel); }))
      continue;
    auto dir = std::find_if(scanner.directories.begin(), scanner.directories.end(),
                            [&](const std::string& d) { return glob_match(p, d); });
    if (dir != scanner.directories.end())
      found.warnings.push_back(
          fmt::format("--keep '{}' names the directory {}, and a pattern matches files, not "
                      "directories: keep everything below it with --keep '{}/**'",
                      p, *dir, *dir));
    else
      found.warnings.push_back(fmt::format("--keep '{}' matches no file of the product", p));
  }
}

PlannedRecord record(uint16_t kind, std::string name) {
  PlannedRecord r;
  r.kind = kind;
  r.name = std::move(name);
  return r;
}

std::vector<PlannedRecord> lay_out(const std::vector<Section>& sections, const Manifest& manifest,
                                   const PackOptions& options, Findings& found) {
  std::vector<PlannedRecord> records;
  for (const Section& s : sections) {
    records.push_back(record(s.keep ? ENTRY_KEEP : ENTRY_REPLACE, ""));
    // Directory components -> its files. The map's order (by component
    // lists) puts every directory before its subdirectories.
    std::map<std::vector<std::string>, std::vector<const Item*>> dirs;
    for (const Item* item : s.items) {
      const auto& d = item->dos_dir;
      for (size_t n = 1; n < d.size(); ++n) dirs[{d.begin(), d.begin() + long(n)}];
      auto& files = dirs[d];
      if (!item->empty_dir) files.push_back(item);
    }
    for (auto& [components, files] : dirs) {
      records.push_back(record(ENTRY_DIR, join_dos(components)));
      std::sort(files.begin(), files.end(),
                [](const Item* a, const Item* b) { return a->dos_name < b->dos_name; });
      for (const Item* f : files) {
        PlannedRecord r = record(ENTRY_FILE, f->dos_name);
        r.source = f->source;
        r.rel_path = f->rel;
        r.size = f->size;
        r.identity = f->identity;
        r.mode = f->mode;
        bool clamped = false;
        r.stamp = dos_stamp_from_time(f->mtime, &clamped);
        if (clamped)
          found.warnings.push_back(
              fmt::format("{}: its time lies outside 1980-2107; stored as {} {}", f->rel,
                          format_dos_date(r.stamp.date), format_dos_time(r.stamp.time)));
        r.compress = CompressOptions{Literals::automatic, 6, Level::normal};
        apply_choice(r.compress, manifest.compression);
        apply_choice(r.compress, options.compression);
        for (const auto& o : manifest.overrides)
          if (matches_any(o.patterns, f->rel)) apply_choice(r.compress, o.choice);
        records.push_back(std::move(r));
      }
    }
  }
  return records;
}

void check_config(const std::vector<Section>& sections, Findings& found) {
  for (const Section& s : sections)
    for (const Item* item : s.items)
      if (!item->empty_dir && item->dos_dir.empty() && item->dos_name == "CONFIG.DAT") {
        if (!s.keep)
          found.warnings.push_back(
              "CONFIG.DAT is in a replace section: every update installation overwrites it with "
              "the shipped one (put it into a keep section, e.g. --keep CONFIG.DAT)");
        return;
      }
  found.warnings.push_back(
      "the product has no CONFIG.DAT in its top directory: the installer tells an update from a "
      "fresh installation by that file, so every run will be a fresh installation (ship one in a "
      "keep section)");
}

void check_upper_cased(const Scanner& scanner, Findings& found) {
  const auto& names = scanner.upper_cased;
  if (names.empty()) return;
  std::string some;
  for (size_t i = 0; i < names.size() && i < 3; ++i) some += (i ? ", " : "") + names[i];
  found.warnings.push_back(fmt::format("{} name{} upper-cased for MS-DOS ({}{})", names.size(),
                                       names.size() == 1 ? " was" : "s were", some,
                                       names.size() > 3 ? ", ..." : ""));
}

// The kit's stubs carry the demo product's texts (format/product_text.cpp)
// until a title and notice are set; an installer that still shows them to
// its users is almost certainly a mistake.
void check_demo_texts(std::span<const uint8_t> image, bool title_given, bool notice_given,
                      Findings& found) {
  // The programs of a dos+windows stub have the same texts: pack sets both.
  auto texts = program_texts(image).front();
  if (!texts) return;
  bool title = !title_given && texts->title == product_text.title;
  bool notice = !notice_given && texts->notice == product_text.notice;
  if (!title && !notice) return;
  std::string what;
  if (title) what += fmt::format("title '{}'", texts->title);
  if (title && notice) what += " and ";
  if (notice) what += fmt::format("notice '{}'", texts->notice);
  found.warnings.push_back(fmt::format(
      "the installer would show the kit's demo {} (set {} with {} or in the manifest)", what,
      title && notice ? "them"
      : title         ? "the title"
                      : "the notice",
      title && notice ? "--title and --notice"
      : title         ? "--title"
                      : "--notice"));
}

// ---------------------------------------------------------------------------
// The program in front
// ---------------------------------------------------------------------------

// The stub with its product texts and payload_offset set (where the
// installer finds its payload even without its trailer: the first record
// follows the program). For dos+windows, each stub gets them before the two
// are composed, so that both installers show the same texts and check the
// same payload.
Stub load_program(const PackOptions& options, const std::optional<std::string>& title,
                  const std::optional<std::string>& notice) {
  Stub stub = load_stub(options.stub);
  set_product_text(stub.image, title, notice, options.stub.string());
  if (!options.windows_stub) {
    set_payload_offset(stub.image, options.plain ? 0 : uint32_t(stub.image.size()));
    return stub;
  }
  const std::string dos_label = options.stub.string();
  const std::string windows_label = options.windows_stub->string();
  Stub windows = load_stub(*options.windows_stub);
  set_product_text(windows.image, title, notice, windows_label);
  const DualLayout layout = lay_out_dual(stub.image, windows.image, dos_label, windows_label);
  const uint32_t payload_at = options.plain ? 0 : uint32_t(layout.program_bytes);
  set_payload_offset(stub.image, payload_at);
  set_payload_offset(windows.image, payload_at);
  Stub dual;
  dual.image = compose_dual(stub.image, windows.image, layout);
  dual.file_size = dual.image.size();
  return dual;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

void check_output(const PackOptions& options) {
  fs::path out = options.output;
  if (out == "-")
    throw Error(
        "-: an installer cannot be written to standard output: its records are completed "
        "after their streams, so it needs a regular file (-o FILE)");
  output_target(out, /*stream_allowed=*/false);
  // An output inside the product would be packed into the next installer.
  std::error_code ec_product, ec_target;
  fs::path product = fs::canonical(options.product_dir, ec_product);
  fs::path target = fs::weakly_canonical(out, ec_target);
  if (!ec_product && !ec_target) {
    auto [p, t] = std::mismatch(product.begin(), product.end(), target.begin(), target.end());
    if (p == product.end())
      throw Error(fmt::format("{}: the output lies inside the product directory {}", out.string(),
                              options.product_dir.string()));
  }
}

// ---------------------------------------------------------------------------
// The stages
// ---------------------------------------------------------------------------

// Everything the plan decided: the stub with its texts set, and the records
// in payload order.
struct Plan {
  Stub stub;
  std::vector<PlannedRecord> records;
  size_t sections = 0;
};

// 1. Every check that needs no compression, before any work. Collects every
// problem of the product and refuses them all at once; passes the warnings
// on (or, with --strict, refuses them too).
Plan plan(const PackOptions& options, const PackHooks& hooks) {
  std::error_code ec;
  if (!fs::is_directory(options.product_dir, ec))
    throw Error(fmt::format("{}: not a directory", options.product_dir.string()));
  Manifest manifest;
  if (options.manifest) manifest = load_manifest(*options.manifest);

  Findings found;
  // A failed check of its own is one more problem, reported with the rest.
  auto collect = [&](auto&& check) {
    try {
      check();
    } catch (const Error& e) {
      found.problems.insert(found.problems.end(), e.lines().begin(), e.lines().end());
    }
  };
  collect([&] { check_output(options); });

  Scanner scanner(manifest.exclude);
  scanner.scan(options.product_dir, "", {});
  found.problems.insert(found.problems.end(), scanner.problems.begin(), scanner.problems.end());
  const std::vector<Item>& items = scanner.items;
  if (found.problems.empty() &&
      std::none_of(items.begin(), items.end(), [](const Item& i) { return !i.empty_dir; }))
    throw Error(fmt::format("{}: no files to pack", options.product_dir.string()));
  check_upper_cased(scanner, found);

  std::vector<Section> sections = assign_sections(items, manifest, options, found);
  if (manifest.sections.empty()) check_keep_patterns(scanner, options, found);
  check_config(sections, found);

  Plan plan;
  collect([&] {
    std::optional<std::string> title = options.title ? options.title : manifest.title;
    std::optional<std::string> notice = options.notice ? options.notice : manifest.notice;
    plan.stub = load_program(options, title, notice);
    check_demo_texts(plan.stub.image, title.has_value(), notice.has_value(), found);
  });
  plan.records = lay_out(sections, manifest, options, found);
  plan.sections = sections.size();

  if (options.strict) {
    for (const auto& w : found.warnings) found.problems.push_back("--strict: " + w);
  } else if (hooks.warning) {
    for (const auto& w : found.warnings) hooks.warning(w);
  }
  if (!found.problems.empty()) throw Error(found.problems);
  return plan;
}

// Reads a product file for the compressor, counting its bytes and taking
// their CRC-32 for the file's integrity record. The file must be the one
// the walk saw from its first byte to its end (files.h).
class ProductInput : public ByteInput {
 public:
  explicit ProductInput(const PlannedRecord& r) : file_(r.source, r.identity) {}
  size_t read(std::span<uint8_t> out) override {
    size_t n = file_.read(out);
    if (n == 0 && !out.empty()) file_.check_unchanged(bytes_);
    bytes_ += n;
    crc_ = crc32_update(crc_, out.data(), uint32_t(n));
    return n;
  }
  uint64_t bytes() const { return bytes_; }
  uint32_t crc() const { return crc_; }

 private:
  InputFile file_;
  uint64_t bytes_ = 0;
  uint32_t crc_ = 0;
};

// What the output holds so far, read back for the payload's CRC-32.
class WrittenBytes : public ByteSource {
 public:
  explicit WrittenBytes(const OutputFile& out) : out_(out), label_(out.target().string()) {}
  uint64_t size() const override { return out_.size(); }
  void read(uint64_t offset, std::span<uint8_t> bytes) const override {
    out_.read_at(offset, bytes);
  }
  const std::string& label() const override { return label_; }

 private:
  const OutputFile& out_;
  std::string label_;
};

// 2. Build and write: the stub, then record after record, each file's
// stream compressed straight into the output (its record, which holds the
// stream's size, is written after it, into the room kept in front of it),
// then the trailer and, last, the payload info record. The output is a
// temporary file until everything is written. Throws as soon as the
// installer grows past what signed 32-bit offsets address.
class Builder {
 public:
  Builder(const Plan& plan, const PackOptions& options, const PackHooks& hooks,
          PackSummary& summary)
      : plan_(plan), options_(options), hooks_(hooks), summary_(summary), out_(options.output) {
    for (const auto& r : plan.records)
      if (r.kind == ENTRY_FILE) {
        ++progress_.files_total;
        progress_.bytes_total += r.size;
      }
  }

  void run() {
    out_.write(plan_.stub.image);
    payload_info_at_ = out_.size();
    if (!options_.plain) out_.write(BLANK.bytes);
    CompressQueue queue(options_.threads, [this](uint64_t parsed) {
      progress_.bytes_done = parsed;
      if (hooks_.progress) hooks_.progress(progress_);
    });
    // The records in front of each file go out when its stream is due.
    std::vector<const PlannedRecord*> before;
    for (const PlannedRecord& r : plan_.records) {
      if (r.kind == ENTRY_FILE) {
        add_file(queue, r, std::move(before));
        before.clear();
      } else {
        before.push_back(&r);
      }
    }
    queue.finish();
    write_records(before);
    finish();
  }

 private:
  // Room for a record written once its contents are known.
  static constexpr EntryRecord BLANK{};

  // What the installer would be if it ended after what is written now.
  uint64_t length_now() const { return out_.size() + TRAILER_BYTES; }

  Error too_large(const PlannedRecord& r) const {
    return Error(fmt::format(
        "{}: the installer would be larger than {} bytes, the most that its signed 32-bit "
        "offsets can address (at {})",
        options_.output.string(), options_.installer_size_max,
        r.kind == ENTRY_FILE ? r.rel_path : r.name));
  }

  void write_record(const PlannedRecord& r, const EntryRecord& record) {
    out_.write(record.bytes);
    if (length_now() > options_.installer_size_max) throw too_large(r);
  }

  // Records other than files: sections and directories.
  void write_records(const std::vector<const PlannedRecord*>& records) {
    for (const PlannedRecord* r : records) {
      if (r->kind == ENTRY_DIR) ++summary_.directory_records;
      write_record(*r, make_entry_record(r->kind, r->name));
    }
  }

  // A file, read now (on this thread, to its end, checked unchanged), its
  // blocks compressed on the queue's threads. When its stream is due (every
  // earlier one is written): the records `before` it, its info record and
  // its record kept free, its stream; after the stream, the two records
  // filled in.
  void add_file(CompressQueue& queue, const PlannedRecord& r,
                std::vector<const PlannedRecord*> before) {
    auto in = std::make_shared<ProductInput>(r);
    auto record_at = std::make_shared<uint64_t>(0);
    QueuedStream stream;
    stream.options = r.compress;
    stream.options.spool = spool_files_in(out_.directory());
    stream.options.block_bytes = options_.block_bytes;
    stream.begin = [this, &r, before = std::move(before), record_at](uint64_t& limit) -> ByteSink& {
      write_records(before);
      *record_at = out_.size();
      if (!options_.plain) write_record(r, BLANK);
      write_record(r, BLANK);
      // The stream may fill what is left of the installer's limit; then the
      // trailer follows.
      limit = options_.installer_size_max - length_now();
      if (limit < EMPTY_STREAM_BYTES) throw too_large(r);
      return out_;
    };
    stream.end = [this, &r, in, record_at](uint64_t stream_bytes) {
      const uint64_t file_info_at = *record_at;
      const uint64_t entry_at = file_info_at + (options_.plain ? 0 : ENTRY_RECORD_BYTES);
      out_.write_at(entry_at,
                    make_entry_record(ENTRY_FILE, r.name, r.stamp, uint32_t(stream_bytes)).bytes);
      if (!options_.plain)
        out_.write_at(file_info_at, make_file_info(uint32_t(in->bytes()), in->crc(), r.mode).bytes);
      ++summary_.files;
      summary_.bytes_in += in->bytes();
      summary_.bytes_out += stream_bytes;
      progress_.files_done++;
      if (hooks_.progress) hooks_.progress(progress_);
    };
    stream.failed = [this, &r](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const StreamTooLarge&) {
        throw too_large(r);
      } catch (const std::length_error&) {
        throw Error(fmt::format(
            "{}: grew to 2 GiB while it was read; a file of an installer must be smaller",
            r.source.string()));
      }
    };
    queue.add(*in, std::move(stream));
  }

  // The trailer, the payload info record (everything it covers is final
  // now), and the rename into place.
  void finish() {
    uint8_t trailer[TRAILER_BYTES];
    store_le32(trailer, uint32_t(plan_.stub.image.size()));
    const uint64_t trailer_at = out_.size();
    out_.write(trailer);
    summary_.installer_bytes = out_.size();
    if (!options_.plain) {
      uint32_t crc =
          crc32_of_range(WrittenBytes(out_), payload_info_at_ + ENTRY_RECORD_BYTES, trailer_at);
      out_.write_at(payload_info_at_, make_payload_info(uint32_t(out_.size()), crc).bytes);
    }
    // Executable like any program the linker makes: rwx as the umask allows.
    out_.commit(0777);
  }

  const Plan& plan_;
  const PackOptions& options_;
  const PackHooks& hooks_;
  PackSummary& summary_;
  OutputFile out_;
  PackProgress progress_;
  uint64_t payload_info_at_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// pack
// ---------------------------------------------------------------------------

PackSummary pack(const PackOptions& options, const PackHooks& hooks) {
  Plan p = plan(options, hooks);
  PackSummary summary;
  summary.sections = p.sections;
  summary.stub_bytes = p.stub.image.size();
  Builder(p, options, hooks, summary).run();
  summary.records = std::move(p.records);
  return summary;
}

}  // namespace kit
