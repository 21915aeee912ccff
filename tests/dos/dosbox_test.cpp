// The MS-DOS installer, run as a real DOS program in DOSBox.
//
// Every test builds an installer with mkinstaller pack (--stub on the 16-bit
// stub), puts it with the DOS helpers on a host directory that DOSBox mounts
// as C:, and runs a short batch there without a display:
//
//   PREP      sets the screen the installer finds (fill, attribute under the
//             cursor, cursor position and shape)
//   RUNNER    runs the installer in C:\INST under its int 21h spy and dumps
//             the screen, the cursor and the exit status afterwards
//
// The host then compares the installed files with the product tree, the
// file-time calls of the spy's log with the payload's stored stamps (DOSBox
// accepts "set file date and time" and changes nothing, so the log is where
// they can be seen), and the dumped screen cell by cell with the display
// the installer must leave.
//
// Each DOSBox run is stopped after DOSBOX_SECONDS; a run that hangs fails
// its test with that message instead of hanging the suite.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/payload.h"
#include "format/product_text.h"
#include "kit_version.h"
#include "packer/error.h"
#include "packer/payload_reader.h"
#include "tests/dos/dos_results.h"
#include "tests/dos/host_process.h"
#include "tests/support/payload_builder.h"

namespace fs = std::filesystem;
using kit::dos::DosCall;
using kit::dos::run_process;
using kit::dos::ScreenDump;

namespace {

constexpr int DOSBOX_SECONDS = 90;

// ---------------------------------------------------------------------------
// Processes and files
// ---------------------------------------------------------------------------

std::string file_text(const fs::path& path) {
  auto data = kit::dos::read_file(path);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  ASSERT_TRUE(out.flush()) << path;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A DOS path as the installer forms it ("." target: ".\NAME") in one
// spelling for comparisons: upper case, no leading ".\".
std::string dos_key(std::string path) {
  path = upper(path);
  while (path.rfind(".\\", 0) == 0) path.erase(0, 2);
  return path;
}

// The regular files below root, by their DOS key (relative, '\' separated).
std::map<std::string, fs::path> files_below(const fs::path& root) {
  std::map<std::string, fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).generic_string();
    std::replace(rel.begin(), rel.end(), '/', '\\');
    out[upper(rel)] = e.path();
  }
  return out;
}

// ---------------------------------------------------------------------------
// The installer file: payload records and product texts
// ---------------------------------------------------------------------------

struct PayloadFile {
  std::string key;  // dos_key of the output path
  bool keep = false;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
  uint8_t literal_mode = 0, dict_bits = 0;  // the stream's header bytes
};

struct Payload {
  std::vector<PayloadFile> files;
  std::vector<std::pair<std::string, bool>> dirs;  // dos_key, in a keep section
};

// The payload, walked by mkinstaller's payload reader (the one walk that
// list, verify and extract use), which also refuses an unsound file.
Payload read_payload(const fs::path& installer) {
  Payload p;
  try {
    kit::FileSource source(installer.string());
    for (const kit::PayloadEntry& e : kit::read_payload(source).entries) {
      if (e.kind == ENTRY_DIR) p.dirs.emplace_back(dos_key(e.name), e.keep);
      if (e.kind != ENTRY_FILE) continue;
      PayloadFile f;
      f.key = dos_key(e.path());
      f.keep = e.keep;
      f.time = e.stamp.time;
      f.date = e.stamp.date;
      f.size = e.size;
      if (f.size >= 2) {
        uint8_t header[2];
        source.read(e.data_offset(), header);
        f.literal_mode = header[0];
        f.dict_bits = header[1];
      }
      p.files.push_back(f);
    }
  } catch (const kit::Error& e) {
    ADD_FAILURE() << e.what();
  }
  return p;
}

struct Texts {
  std::string title, notice;
};

// The product texts of the installer's `blocks` product text blocks (two
// for dos+windows: one in each program), which must all say the same.
Texts product_texts(const fs::path& installer, size_t blocks = 1) {
  auto data = kit::dos::read_file(installer);
  std::string s = data ? std::string(data->begin(), data->end()) : std::string();
  std::vector<Texts> found;
  for (size_t at = s.find(PRODUCT_MARKER); at != std::string::npos;
       at = s.find(PRODUCT_MARKER, at + 1)) {
    const ProductText* block = reinterpret_cast<const ProductText*>(s.data() + at);
    found.push_back({std::string(block->title, strnlen(block->title, sizeof block->title)),
                     std::string(block->notice, strnlen(block->notice, sizeof block->notice))});
  }
  if (found.size() != blocks) {
    ADD_FAILURE() << installer << ": " << found.size() << " product text blocks, not " << blocks;
    return {};
  }
  for (const Texts& t : found)
    EXPECT_TRUE(t.title == found[0].title && t.notice == found[0].notice) << t.title;
  return found[0];
}

// ---------------------------------------------------------------------------
// The screen
// ---------------------------------------------------------------------------

// What the installer finds on the screen; PREP sets it up.
struct ScreenSetup {
  const char* name;
  uint8_t fill_attribute;    // every cell, with glyph B0h
  uint8_t cursor_attribute;  // the cell under the cursor
  int column, row;           // of the cursor, 1-based
  uint8_t shape_start, shape_end;

  std::string prep_command() const {
    char text[64];
    std::snprintf(text, sizeof text, "C:\\PREP %02X %02X %02X %02X %02X %02X", fill_attribute,
                  cursor_attribute, column, row, shape_start, shape_end);
    return text;
  }
  uint8_t attribute() const { return cursor_attribute & 0x7F; }
  // The shape after the run: the one found, or 6/7 if it counted as hidden.
  uint8_t final_start() const { return (shape_start & 0x30) != 0 ? 0x06 : shape_start; }
  uint8_t final_end() const { return (shape_start & 0x30) != 0 ? 0x07 : shape_end; }
};

// The blink bit set under the cursor, a different attribute elsewhere, and
// an unusual cursor shape: the installer must use 1Eh everywhere and give
// back 0Bh/0Ch.
constexpr ScreenSetup BLINKING_CELL = {"blinking cell", 0x4F, 0x9E, 10, 5, 0x0B, 0x0C};
// DOSBox's own start state.
constexpr ScreenSetup PLAIN = {"plain", 0x07, 0x07, 1, 25, 0x06, 0x07};
// Cursor hidden before the run (bit 5): it comes back as 06h/07h.
constexpr ScreenSetup HIDDEN_CURSOR = {"hidden cursor", 0x1F, 0x70, 80, 1, 0x20, 0x07};

// The finished installation display, as code page 437 bytes, row by row.
std::vector<std::string> installation_display(const Texts& texts, int bar_cells) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  auto put = [&](int column, int row, const std::string& text) {
    rows[row - 1].replace(size_t(column - 1), text.size(), text);
  };
  const std::string rule(80, '\xC4');
  put(14, 1, texts.title);
  put(9, 2, texts.notice);
  put(1, 3, rule);
  put(30, 9, "SOFTWARE INSTALLATION");
  put(1, 12, "\xDA" + std::string(78, '\xC4') + "\xBF");
  put(1, 13, "\xB3 0%" + std::string(34, ' ') + "50%" + std::string(33, ' ') + "100% \xB3");
  put(1, 14, "\xB3 " + std::string(76, '\xB1') + " \xB3");
  put(1, 15, "\xB3" + std::string(78, ' ') + "\xB3");
  put(1, 16, "\xC0" + std::string(78, '\xC4') + "\xD9");
  put(1, 24, rule);
  put(3, 14, std::string(size_t(bar_cells), '\xDB'));
  return rows;
}

// Code page 437 bytes as UTF-8, as row_text shows a screen row.
std::string utf8(const std::string& cp437) {
  std::string out;
  for (char c : cp437) kit::dos::append_utf8(out, kit::dos::CP437[uint8_t(c)]);
  return out;
}

std::string screen_text(const ScreenDump& dump) {
  std::string out;
  for (int row = 1; row <= 25; ++row) out += "  |" + kit::dos::row_text(dump, row) + "|\n";
  return out;
}

// Every cell's glyph and attribute; the first few differences are named.
void expect_screen(const ScreenDump& dump, const std::vector<std::string>& rows,
                   uint8_t attribute) {
  int differences = 0;
  std::ostringstream report;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      uint8_t want = uint8_t(rows[size_t(row - 1)][size_t(column - 1)]);
      uint8_t glyph = dump.glyph(column, row), attr = dump.attribute(column, row);
      if (glyph == want && attr == attribute) continue;
      if (++differences <= 8) {
        char line[120];
        std::snprintf(line, sizeof line,
                      "  column %d, row %d: %02Xh in %02Xh, want %02Xh in %02Xh\n", column, row,
                      glyph, attr, want, attribute);
        report << line;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "cells differ from the expected display:\n"
                            << report.str() << "the screen:\n"
                            << screen_text(dump);
}

// The cursor where a finished run leaves it: column 1 of row 24, visible
// with the shape it had before the run.
void expect_final_cursor(const ScreenDump& dump, const ScreenSetup& setup) {
  EXPECT_EQ(dump.cursor_column(), 1);
  EXPECT_EQ(dump.cursor_row(), 24);
  EXPECT_EQ(dump.info(DUMP_CURSOR_START), setup.final_start());
  EXPECT_EQ(dump.info(DUMP_CURSOR_END), setup.final_end());
  // What the display adapter got: the CRT controller draws the cursor's scan
  // lines from start to end of the 16-line cell, none when its "off" bit
  // (5) is set or the start lies below the end or the cell (the BIOS
  // programs 1Eh/00h for a hidden shape).
  const int crtc_start = dump.info(DUMP_CRTC_START), crtc_end = dump.info(DUMP_CRTC_END);
  EXPECT_TRUE((crtc_start & 0x20) == 0 && (crtc_start & 0x1F) <= (crtc_end & 0x1F) &&
              (crtc_start & 0x1F) < 16)
      << "the CRT controller draws no cursor: start " << crtc_start << ", end " << crtc_end;
}

// ---------------------------------------------------------------------------
// The call log
// ---------------------------------------------------------------------------

// The log with each call's handle resolved to the path it was opened with.
struct CallTrace {
  std::vector<DosCall> calls;
  std::vector<std::string> handle_names;  // per call: the name of BX's file, if any

  explicit CallTrace(std::vector<DosCall> log) : calls(std::move(log)) {
    std::map<uint16_t, std::string> open;
    for (const DosCall& c : calls) {
      auto it = open.find(c.bx);
      handle_names.push_back(it != open.end() ? it->second : std::string());
      if (c.opens()) open[c.ax_out] = dos_key(c.name);
      if (c.function() == 0x3E && !c.failed()) open.erase(c.bx);
    }
  }
};

// Checks the calls around the output files: every file handle that was
// opened is closed; no write of 0 bytes (DOS would cut the file there);
// the date and time are set after the file's last write. Returns the stamps
// of the files that got their final names, by final name: a file is written
// and stamped under a temporary name, and its stamps go with it when it is
// renamed.
std::map<std::string, std::vector<std::pair<uint16_t, uint16_t>>> file_stamps(
    const CallTrace& trace) {
  std::map<std::string, std::vector<std::pair<uint16_t, uint16_t>>> stamps, pending;
  std::set<uint16_t> open;
  std::set<uint16_t> stamped;
  for (size_t i = 0; i < trace.calls.size(); ++i) {
    const DosCall& c = trace.calls[i];
    const std::string& name = trace.handle_names[i];
    if (c.opens()) {
      open.insert(c.ax_out);
      stamped.erase(c.ax_out);
    }
    switch (c.function()) {
      case 0x40:
        EXPECT_NE(c.cx, 0) << "a 0-byte write (it truncates under DOS) to " << name;
        EXPECT_EQ(stamped.count(c.bx), 0u) << "a write after the time was set, to " << name;
        break;
      case 0x57:
        if (c.ax == 0x5701) {
          pending[name].emplace_back(c.dx, c.cx);  // (date, time)
          stamped.insert(c.bx);
        }
        break;
      case 0x3C:  // a new temporary file starts without stamps
        if (!c.failed()) pending.erase(dos_key(c.name));
        break;
      case 0x56:
        if (!c.failed()) {
          size_t arrow = c.name.find('>');
          std::string from = dos_key(c.name.substr(0, arrow));
          std::string to = dos_key(c.name.substr(arrow + 1));
          auto& moved = stamps[to];
          moved.insert(moved.end(), pending[from].begin(), pending[from].end());
          pending.erase(from);
        }
        break;
      case 0x3E:
        open.erase(c.bx);
        break;
      default:
        break;
    }
  }
  EXPECT_TRUE(open.empty()) << open.size() << " file(s) left open at the end";
  return stamps;
}

// ---------------------------------------------------------------------------
// A DOS drive
// ---------------------------------------------------------------------------

// A host directory that DOSBox mounts as C:, with the DOS helpers in its
// root and an empty installation directory C:\INST. Removed at the end
// unless the test failed (the path is printed then).
class DosDrive {
 public:
  DosDrive() {
    std::string pattern = (fs::temp_directory_path() / "kit-dos-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    fs::create_directories(root() / "INST");
    for (const char* helper : {"RUNNER.EXE", "PREP.EXE", "DUMP.EXE", "PLATTEST.EXE", "HANG.EXE"})
      fs::copy_file(fs::path(KIT_DOS_HELPERS_DIR) / helper, root() / helper);
  }
  ~DosDrive() {
    if (::testing::Test::HasFailure())
      std::fprintf(stderr, "DOS drive kept for inspection: %s\n", root().c_str());
    else
      fs::remove_all(base_);
  }
  DosDrive(const DosDrive&) = delete;
  DosDrive& operator=(const DosDrive&) = delete;

  fs::path root() const { return base_ / "C"; }
  fs::path install_dir() const { return root() / "INST"; }

  // Runs the batch lines in DOSBox; returns dosbox_run.sh's status (0: it
  // finished, 124: stopped after `seconds`).
  int run(const std::vector<std::string>& commands, int seconds = DOSBOX_SECONDS) {
    std::vector<std::string> argv = {
        KIT_DOSBOX_RUN, "-t", std::to_string(seconds), "-l", (base_ / "dosbox.log").string(),
        root().string()};
    argv.insert(argv.end(), commands.begin(), commands.end());
    auto start = std::chrono::steady_clock::now();
    int status = run_process(argv, base_ / "dosbox_run.out");
    last_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("DOSBox run: %.1f s\n", last_seconds_);
    return status;
  }

  // run(), failing the test unless DOSBox finished.
  void run_ok(const std::vector<std::string>& commands) {
    int status = run(commands);
    ASSERT_NE(status, 124) << "DOSBox still ran after " << DOSBOX_SECONDS
                           << " s: a DOS program hung (stopped it)";
    ASSERT_EQ(status, 0) << file_text(base_ / "dosbox_run.out");
  }

  // Packs product with mkinstaller onto C:\INSTALL.EXE.
  void pack(const fs::path& product, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {KIT_MKINSTALLER,      "pack",   product.string(), "-o",
                                     installer().string(), "--stub", KIT_STUB_DOS,     "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    fs::path log = base_ / "pack.out";
    ASSERT_EQ(run_process(argv, log), 0) << "mkinstaller pack failed:\n" << file_text(log);
  }
  fs::path installer() const { return root() / "INSTALL.EXE"; }

  // What RUNNER left behind for PREFIX (C:\PREFIX.SCR, C:\PREFIX.LOG).
  std::optional<ScreenDump> dump(const std::string& prefix) const {
    return kit::dos::read_dump(root() / (prefix + ".SCR"));
  }
  std::optional<CallTrace> trace(const std::string& prefix) const {
    auto log = kit::dos::read_log(root() / (prefix + ".LOG"));
    if (!log) return std::nullopt;
    return CallTrace(std::move(*log));
  }

  double last_seconds() const { return last_seconds_; }

 private:
  fs::path base_;
  double last_seconds_ = 0;
};

// The dump of a run that RUNNER completed: the child ran and was not cut
// short, and the log did not overflow.
std::optional<ScreenDump> finished_run(const DosDrive& drive, const std::string& prefix) {
  auto dump = drive.dump(prefix);
  EXPECT_TRUE(dump.has_value()) << prefix << ".SCR is missing: RUNNER did not get to the end";
  if (!dump) return std::nullopt;
  EXPECT_EQ(dump->info(DUMP_RUN_STATUS), RUN_RAN)
      << "RUNNER could not start the installer, DOS error " << int(dump->info(DUMP_RUN_ERROR));
  EXPECT_EQ(dump->info(DUMP_LOG_FULL), 0) << "RUNNER's call log overflowed";
  if (dump->info(DUMP_RUN_STATUS) != RUN_RAN) return std::nullopt;
  return dump;
}

// Installed files equal to the product's, exactly the payload's files, each
// stamped once with its stored date and time.
void expect_installed(const DosDrive& drive, const fs::path& product, const Payload& payload,
                      const CallTrace& trace) {
  const auto installed = files_below(drive.install_dir());
  const auto source = files_below(product);
  auto stamps = file_stamps(trace);
  for (const PayloadFile& f : payload.files) {
    SCOPED_TRACE(f.key);
    auto it = installed.find(f.key);
    ASSERT_NE(it, installed.end()) << "not installed";
    auto src = source.find(f.key);
    ASSERT_NE(src, source.end()) << "not in the product tree";
    EXPECT_TRUE(kit::dos::read_file(it->second) == kit::dos::read_file(src->second))
        << "installed bytes differ from the product's";
    std::vector<std::pair<uint16_t, uint16_t>> want = {{f.date, f.time}};
    EXPECT_EQ(stamps[f.key], want) << "date/time calls (date, time) for the file";
  }
  EXPECT_EQ(installed.size(), payload.files.size()) << "files installed that the payload lacks";
}

// Runs C:\INSTALL.EXE in C:\INST under RUNNER (its options, then PREFIX)
// on the screen `setup` prepares, and checks that it ended with status 0
// and installed exactly the payload's files. The screen dump, for the
// caller's own checks of the display.
std::optional<ScreenDump> install_ok(DosDrive& drive, const ScreenSetup& setup,
                                     const std::string& runner, const std::string& prefix,
                                     const fs::path& product, const Payload& payload) {
  drive.run_ok({"cd \\INST", setup.prep_command(),
                "C:\\RUNNER " + runner + "C:\\" + prefix + " C:\\INSTALL.EXE"});
  if (::testing::Test::HasFatalFailure()) return std::nullopt;
  auto dump = finished_run(drive, prefix);
  if (!dump) return std::nullopt;
  EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 0);
  EXPECT_EQ(dump->info(DUMP_EXIT_TYPE), 0);
  auto trace = drive.trace(prefix);
  EXPECT_TRUE(trace.has_value()) << prefix << ".LOG missing or cut short";
  if (trace) expect_installed(drive, product, payload, *trace);
  return dump;
}

// ---------------------------------------------------------------------------
// Floppy images (mtools), where DOS keeps real attributes and allocation
// ---------------------------------------------------------------------------

// Runs an mtools command on the host; fails the test with its output.
void mtools(const fs::path& scratch, const std::vector<std::string>& argv) {
  const fs::path log = scratch / "mtools.out";
  ASSERT_EQ(run_process(argv, log), 0) << argv[0] << ": " << file_text(log);
}

// A freshly formatted 1.44 MB FAT12 image.
void format_floppy(const fs::path& image) {
  ASSERT_NO_FATAL_FAILURE(mtools(
      image.parent_path(), {"/usr/bin/mformat", "-C", "-f", "1440", "-i", image.string(), "::"}));
}

void floppy_put(const fs::path& image, const std::string& name, const std::string& data) {
  const fs::path host = image.parent_path() / "floppy-put.tmp";
  ASSERT_NO_FATAL_FAILURE(write_file(host, data));
  ASSERT_NO_FATAL_FAILURE(mtools(image.parent_path(), {"/usr/bin/mcopy", "-o", "-i", image.string(),
                                                       host.string(), "::" + name}));
}

// The bytes free on the image as mtools counts them ("1 457 152 bytes free").
uint64_t floppy_free_bytes(const fs::path& image) {
  const fs::path log = image.parent_path() / "mdir.out";
  EXPECT_EQ(run_process({"/usr/bin/mdir", "-i", image.string(), "::"}, log), 0);
  const std::string text = file_text(log);
  const size_t at = text.find(" bytes free");
  EXPECT_NE(at, std::string::npos) << text;
  std::string digits;
  for (size_t i = text.rfind('\n', at) + 1; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
  return digits.empty() ? 0 : std::stoull(digits);
}

// Every file on the image (copied out), by DOS key, with its contents.
std::map<std::string, std::vector<uint8_t>> floppy_tree(const fs::path& image) {
  const fs::path out = image.parent_path() / "floppy-out";
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path log = image.parent_path() / "mcopy-out.out";
  std::map<std::string, std::vector<uint8_t>> tree;
  if (run_process({"/usr/bin/mcopy", "-s", "-n", "-i", image.string(), "::*", out.string()}, log) !=
      0) {
    // mcopy finds nothing to copy from an empty disk.
    EXPECT_NE(file_text(log).find("\"::*\" not found"), std::string::npos) << file_text(log);
    return tree;
  }
  for (const auto& [key, path] : files_below(out)) tree[key] = *kit::dos::read_file(path);
  return tree;
}

// The directories on the image, by DOS key.
std::set<std::string> floppy_dirs(const fs::path& image) {
  floppy_tree(image);  // copies everything out
  std::set<std::string> dirs;
  const fs::path out = image.parent_path() / "floppy-out";
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_directory()) {
      std::string rel = fs::relative(e.path(), out).generic_string();
      std::replace(rel.begin(), rel.end(), '/', '\\');
      dirs.insert(upper(rel));
    }
  return dirs;
}

// "    0 Dir(s)          1,457,152 Bytes free." in DOSBox's DIR listing.
uint64_t dir_bytes_free(const std::string& listing) {
  const size_t at = listing.find(" Bytes free");
  if (at == std::string::npos) return 0;
  size_t begin = at;
  while (begin > 0 && (std::isdigit(static_cast<unsigned char>(listing[begin - 1])) ||
                       listing[begin - 1] == ','))
    --begin;
  std::string digits;
  for (size_t i = begin; i < at; ++i)
    if (listing[i] != ',') digits += listing[i];
  return digits.empty() ? 0 : std::stoull(digits);
}

// ---------------------------------------------------------------------------
// Product trees made by the tests
// ---------------------------------------------------------------------------

// Deterministic text: words from a small vocabulary, lines of 60-70 columns.
std::string sample_text(size_t bytes, uint32_t seed) {
  static const char* const words[] = {
      "install", "the", "product", "data", "file", "screen", "DOS",  "of",   "version", "update",
      "keep",    "a",   "section", "copy", "1993", "drive",  "menu", "user", "to",      "and"};
  std::string out;
  uint32_t x = seed;
  size_t line = 0;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    std::string w = words[(x >> 16) % 20];
    out += w;
    line += w.size() + 1;
    if (line > 60) {
      out += "\r\n";
      line = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(bytes);
  return out;
}

// Deterministic binary data: random runs mixed with repeats of recent bytes,
// so matches of every distance occur.
std::string sample_binary(size_t bytes, uint32_t seed) {
  std::string out;
  uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1664525u + 1013904223u;
    if (out.size() > 16 && (x >> 28) < 9) {
      size_t distance = 1 + (x >> 8) % std::min<size_t>(out.size(), 4096);
      size_t length = 3 + (x >> 4) % 60;
      for (size_t i = 0; i < length; ++i) out += out[out.size() - distance];
    } else {
      for (int i = 0; i < 8; ++i) {
        x = x * 1664525u + 1013904223u;
        out += char(x >> 24);
      }
    }
  }
  out.resize(bytes);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tests
// ---------------------------------------------------------------------------

namespace {

// PLATTEST's results file: no FAIL, a "done N" line that counts every "ok"
// line, at least `min_checks` of them; its "info NAME A B" lines by name.
std::map<std::string, std::pair<uint64_t, uint64_t>> plattest_results(const fs::path& path,
                                                                      size_t min_checks) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> info;
  std::string results = file_text(path);
  EXPECT_FALSE(results.empty()) << "PLATTEST wrote no results to " << path;
  EXPECT_EQ(results.find("FAIL"), std::string::npos) << results;
  size_t done = results.find("done ");
  EXPECT_NE(done, std::string::npos) << "PLATTEST did not finish:\n" << results;
  if (done == std::string::npos) return info;
  size_t ok_lines = 0;
  std::istringstream lines(results);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ok ", 0) == 0) ++ok_lines;
    std::istringstream words(line);
    std::string word, name;
    uint64_t a = 0, b = 0;
    if (words >> word >> name >> a >> b && word == "info") info[name] = {a, b};
  }
  EXPECT_EQ(std::to_string(ok_lines), results.substr(done + 5, results.find('\r', done) - done - 5))
      << results;
  EXPECT_GE(ok_lines, min_checks);
  return info;
}

// The index of the first call at or after `from` that matches, or npos.
template <typename Match>
size_t find_call(const std::vector<DosCall>& calls, size_t from, Match match) {
  for (size_t i = from; i < calls.size(); ++i)
    if (match(calls[i])) return i;
  return std::string::npos;
}

}  // namespace

// The platform layer's own checks, against DOS (PLATTEST.EXE), run twice
// under RUNNER: on DOS 5 with a floppy image (free space, a read-only file)
// and as MS-DOS 3.2, which has no commit call (68h). Each run ends with two
// Ctrl-Cs: the first only raises the flag, the second ends it, status 4,
// after its clean-up. The free space PLATTEST reads is the one DIR shows
// (and, on the floppy, mtools); the calls behind the read-only file's
// replacement and the syncs are read from RUNNER's log.
TEST(DosPlatform, PassesItsChecksUnderDos) {
  DosDrive drive;
  fs::create_directories(drive.root() / "INST2");
  const fs::path image = drive.root().parent_path() / "floppy.img";
  ASSERT_NO_FATAL_FAILURE(format_floppy(image));
  ASSERT_NO_FATAL_FAILURE(floppy_put(image, "RO.TXT", "OLD"));
  ASSERT_NO_FATAL_FAILURE(
      mtools(image.parent_path(), {"/usr/bin/mattrib", "-i", image.string(), "+r", "::RO.TXT"}));
  const uint64_t floppy_free = floppy_free_bytes(image);
  drive.run_ok({"imgmount a " + image.string() + " -t floppy", "cd \\INST", "DIR > C:\\DIRC.TXT",
                "DIR A:\\ > C:\\DIRA.TXT", BLINKING_CELL.prep_command(),
                "C:\\RUNNER C:\\PLAT C:\\PLATTEST.EXE C:\\PLAT.TXT A:", "cd \\INST2",
                BLINKING_CELL.prep_command(),
                "C:\\RUNNER /DOS32 C:\\PLAT32 C:\\PLATTEST.EXE C:\\PLAT32.TXT"});
  auto info = plattest_results(drive.root() / "PLAT.TXT", 80);
  plattest_results(drive.root() / "PLAT32.TXT", 75);
  for (const char* prefix : {"PLAT", "PLAT32"}) {
    SCOPED_TRACE(prefix);
    auto dump = finished_run(drive, prefix);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 4) << "the second Ctrl-C ends the program";
    EXPECT_EQ(kit::dos::row_text(*dump, 25).substr(0, 10), "CLEAN-UP 2")
        << "dos_on_break ran at the critical error and at the second Ctrl-C";
  }

  // Free space: what DIR says, in KiB, and the allocation unit.
  const uint64_t c_free = dir_bytes_free(file_text(drive.root() / "DIRC.TXT"));
  const uint64_t a_free = dir_bytes_free(file_text(drive.root() / "DIRA.TXT"));
  ASSERT_GT(c_free, 0u) << file_text(drive.root() / "DIRC.TXT");
  EXPECT_EQ(info["free"].first, c_free / 1024);
  EXPECT_GT(info["free"].second, 0u);
  EXPECT_EQ(a_free, floppy_free) << "DIR and mtools differ on the floppy";
  EXPECT_EQ(info["floppy_free"].first, floppy_free / 1024);
  EXPECT_EQ(info["floppy_free"].second, 512u);

  // The read-only file: attributes cleared (4301h, CX without bit 0), then
  // deleted, then the new file renamed onto its name; on the image it holds
  // the new bytes, without the read-only attribute.
  auto trace = drive.trace("PLAT");
  ASSERT_TRUE(trace.has_value());
  const auto& calls = trace->calls;
  const size_t cleared = find_call(calls, 0, [](const DosCall& c) {
    return c.ax == 0x4301 && dos_key(c.name) == "A:\\RO.TXT" && (c.cx & 1) == 0 && !c.failed();
  });
  ASSERT_NE(cleared, std::string::npos) << "no 4301h on A:\\RO.TXT";
  const size_t deleted = find_call(calls, cleared, [](const DosCall& c) {
    return c.function() == 0x41 && dos_key(c.name) == "A:\\RO.TXT" && !c.failed();
  });
  ASSERT_NE(deleted, std::string::npos) << "no delete of A:\\RO.TXT after its attributes";
  EXPECT_NE(find_call(calls, deleted,
                      [](const DosCall& c) {
                        return c.function() == 0x56 &&
                               dos_key(c.name) == "A:\\NEW.TXT>A:\\RO.TXT" && !c.failed();
                      }),
            std::string::npos);
  const auto floppy = floppy_tree(image);
  EXPECT_EQ(floppy.at("RO.TXT"), std::vector<uint8_t>({'N', 'E', 'W'}));
  EXPECT_EQ(floppy.at("F.BIN").size(), 10000u);
  const fs::path attrib_log = image.parent_path() / "mattrib.out";
  ASSERT_EQ(run_process({"/usr/bin/mattrib", "-i", image.string(), "::RO.TXT"}, attrib_log), 0);
  const std::string attributes = file_text(attrib_log);
  EXPECT_EQ(attributes.substr(0, attributes.find("::")).find('R'), std::string::npos) << attributes;

  // plat_sync_volume: commit (68h) of the file, then disk reset (0Dh); as
  // MS-DOS 3.2, a duplicate of the handle (45h) closed instead of 68h.
  const auto sync_calls = [](const CallTrace& t) {
    std::string seen;
    uint16_t handle = 0;
    for (size_t i = 0; i < t.calls.size(); ++i) {
      const DosCall& c = t.calls[i];
      if (c.function() == 0x3C && dos_key(c.name) == "S.TXT") handle = c.ax_out;
      if (handle == 0) continue;
      if (c.function() == 0x68 && c.bx == handle) seen += "commit ";
      if (c.function() == 0x45 && c.bx == handle) seen += "dup ", handle = c.ax_out;
      if (c.function() == 0x3E && c.bx == handle) seen += "close ";
      if (c.function() == 0x0D) return seen + "reset";
    }
    return seen;
  };
  EXPECT_EQ(sync_calls(*trace), "commit reset");
  auto trace32 = drive.trace("PLAT32");
  ASSERT_TRUE(trace32.has_value());
  EXPECT_EQ(sync_calls(*trace32), "dup close reset");
}

// A DOSBox run that never ends is stopped and reported as such.
TEST(DosboxHarness, StopsAHungProgram) {
  DosDrive drive;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drive.run({"C:\\HANG"}, 3), 124);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 3 + 5 + 5);
}

namespace {

bool opens_for_writing(const DosCall& c) {
  uint8_t f = c.function();
  return f == 0x3C || f == 0x5B || f == 0x6C || (f == 0x3D && (c.ax & 0x07) != 0);
}

// A small product of two files, for the runs that must not install.
fs::path small_product(const fs::path& dir) {
  write_file(dir / "README.TXT", sample_text(3000, 1));
  write_file(dir / "DATA" / "TABLE.BIN", sample_binary(5000, 2));
  return dir;
}

}  // namespace

// The demo product: a fresh installation into an empty directory, then a
// second run there, which finds CONFIG.DAT and is an update installation.
TEST(DosInstaller, InstallsTheDemoThenUpdatesIt) {
  DosDrive drive;
  const fs::path product = KIT_DEMO_PRODUCT;
  ASSERT_NO_FATAL_FAILURE(
      drive.pack(product, {"--keep", "CONFIG.DAT", "--keep", "DATA/SAMPLES/**"}));
  const Payload payload = read_payload(drive.installer());
  const Texts texts = product_texts(drive.installer());
  ASSERT_FALSE(payload.files.empty());

  // Fresh installation.
  auto dump = install_ok(drive, BLINKING_CELL, "", "FRESH", product, payload);
  ASSERT_TRUE(dump.has_value());
  // The last redraw comes at the trailer's offset: 76 cells, columns 3-78.
  expect_screen(*dump, installation_display(texts, 76), BLINKING_CELL.attribute());
  expect_final_cursor(*dump, BLINKING_CELL);

  // The user's changes before the second run: a setting changed, a data
  // file deleted, a program file damaged.
  std::vector<const PayloadFile*> keep, replace;
  for (const PayloadFile& f : payload.files) (f.keep ? keep : replace).push_back(&f);
  ASSERT_GE(keep.size(), 3u);
  ASSERT_GE(replace.size(), 1u);
  const fs::path inst = drive.install_dir();
  auto host_path = [&](const std::string& key) {
    std::string rel = key;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return inst / rel;
  };
  ASSERT_NO_FATAL_FAILURE(write_file(inst / "CONFIG.DAT", "user settings\r\n"));
  const PayloadFile* deleted = keep[0]->key == "CONFIG.DAT" ? keep[1] : keep[0];
  fs::remove(host_path(deleted->key));
  ASSERT_NO_FATAL_FAILURE(write_file(host_path(replace[0]->key), "damaged"));
  std::map<std::string, std::pair<std::optional<std::vector<uint8_t>>, fs::file_time_type>> before;
  for (const PayloadFile* f : keep) {
    fs::path p = host_path(f->key);
    before[f->key] = {kit::dos::read_file(p),
                      fs::exists(p) ? fs::last_write_time(p) : fs::file_time_type()};
  }

  // Update installation.
  ASSERT_NO_FATAL_FAILURE(
      drive.run_ok({"cd \\INST", PLAIN.prep_command(), "C:\\RUNNER C:\\UPDATE C:\\INSTALL.EXE"}));
  dump = finished_run(drive, "UPDATE");
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 0);
  auto trace = drive.trace("UPDATE");
  ASSERT_TRUE(trace.has_value()) << "UPDATE.LOG missing or cut short";
  expect_screen(*dump, installation_display(texts, 76), PLAIN.attribute());
  expect_final_cursor(*dump, PLAIN);

  // The keep section is untouched: same bytes and times, the deleted file
  // still gone, nothing of it opened for writing, stamped or created.
  for (const PayloadFile* f : keep) {
    SCOPED_TRACE(f->key);
    fs::path p = host_path(f->key);
    EXPECT_TRUE(kit::dos::read_file(p) == before[f->key].first);
    if (fs::exists(p)) {
      EXPECT_EQ(fs::last_write_time(p), before[f->key].second);
    }
  }
  EXPECT_FALSE(fs::exists(host_path(deleted->key)));
  std::set<std::string> keep_keys, keep_only_dirs;
  for (const PayloadFile* f : keep) keep_keys.insert(f->key);
  for (const auto& [dir, in_keep] : payload.dirs)
    if (in_keep) keep_only_dirs.insert(dir);
  for (const auto& [dir, in_keep] : payload.dirs)
    if (!in_keep) keep_only_dirs.erase(dir);
  auto stamps = file_stamps(*trace);
  for (const DosCall& c : trace->calls) {
    if (opens_for_writing(c)) {
      EXPECT_EQ(keep_keys.count(dos_key(c.name)), 0u) << c.name;
    }
    if (c.function() == 0x39) {
      EXPECT_EQ(keep_only_dirs.count(dos_key(c.name)), 0u) << c.name;
    }
  }
  for (const std::string& key : keep_keys) EXPECT_EQ(stamps.count(key), 0u) << key;

  // The replace section is written again, the damaged file included.
  const auto source = files_below(product);
  for (const PayloadFile* f : replace) {
    SCOPED_TRACE(f->key);
    EXPECT_TRUE(kit::dos::read_file(host_path(f->key)) == kit::dos::read_file(source.at(f->key)));
    std::vector<std::pair<uint16_t, uint16_t>> want = {{f->date, f->time}};
    EXPECT_EQ(stamps[f->key], want);
  }
}

// A payload whose streams use both literal modes and all three dictionary
// sizes, with files above 64 KiB in both modes, an empty file and a
// directory three levels deep; the installer finds its cursor hidden.
TEST(DosInstaller, DecodesEveryStreamKind) {
  DosDrive drive;
  const fs::path product = drive.root().parent_path() / "product";
  struct Sample {
    const char* path;
    std::string data;
    const char* literals;
    int dictionary;
  };
  const std::vector<Sample> samples = {
      {"A1K.TXT", sample_text(70000, 11), "ascii", 1024},
      {"DOCS/A2K.TXT", sample_text(9000, 12), "ascii", 2048},
      {"DOCS/A4K.TXT", sample_text(5000, 13), "ascii", 4096},
      {"BIN/B1K.BIN", sample_binary(8000, 14), "binary", 1024},
      {"BIN/B2K.BIN", sample_binary(100000, 15), "binary", 2048},
      {"BIN/DEEP/ER/B4K.BIN", sample_binary(3000, 16), "binary", 4096},
      {"EMPTY.DAT", "", "binary", 4096},
      {"CONFIG.DAT", "[settings]\r\ncolor=1\r\n", "ascii", 4096},
  };
  std::string manifest =
      "title = \"Stream Kinds 2.0 - every literal mode and dictionary\"\n"
      "notice = \"(C) 2026 The Installer Kit Test Suite\"\n"
      "[[section]]\nmode = \"keep\"\nfiles = [\"CONFIG.DAT\"]\n"
      "[[section]]\nmode = \"replace\"\nfiles = [\"**\"]\n";
  for (const Sample& s : samples) {
    ASSERT_NO_FATAL_FAILURE(write_file(product / s.path, s.data));
    manifest += std::string("[[override]]\nfiles = [\"") + s.path + "\"]\nliterals = \"" +
                s.literals + "\"\ndictionary = " + std::to_string(s.dictionary) + "\n";
  }
  const fs::path manifest_path = drive.root().parent_path() / "manifest.toml";
  ASSERT_NO_FATAL_FAILURE(write_file(manifest_path, manifest));
  ASSERT_NO_FATAL_FAILURE(drive.pack(product, {"--manifest", manifest_path.string()}));
  const Payload payload = read_payload(drive.installer());
  const Texts texts = product_texts(drive.installer());
  EXPECT_EQ(texts.title, "Stream Kinds 2.0 - every literal mode and dictionary");

  // The payload is what this test is about.
  std::set<std::pair<int, int>> kinds;
  for (const PayloadFile& f : payload.files)
    if (f.size >= 2) kinds.insert({f.literal_mode, f.dict_bits});
  const std::set<std::pair<int, int>> all = {{0, 4}, {0, 5}, {0, 6}, {1, 4}, {1, 5}, {1, 6}};
  ASSERT_EQ(kinds, all) << "(literal mode, dictionary bits) of the payload's streams";

  auto dump = install_ok(drive, HIDDEN_CURSOR, "", "KINDS", product, payload);
  ASSERT_TRUE(dump.has_value());
  expect_screen(*dump, installation_display(texts, 76), HIDDEN_CURSOR.attribute());
  expect_final_cursor(*dump, HIDDEN_CURSOR);
}

// Without its own path the installer cannot open its payload: exit status
// 255, and the screen, the cursor and the directory stay as they were.
TEST(DosInstaller, Exits255WhenItCannotOpenItself) {
  DosDrive drive;
  ASSERT_NO_FATAL_FAILURE(drive.pack(small_product(drive.root().parent_path() / "product")));
  struct Case {
    const char* option;  // how RUNNER starts it
    const char* prefix;
  };
  const Case cases[] = {{"/NOPATH", "NOPATH"}, {"/NOENV", "NOENV"}};
  std::vector<std::string> batch = {"cd \\INST"};
  for (const Case& c : cases) {
    batch.push_back(BLINKING_CELL.prep_command());
    batch.push_back(std::string("C:\\RUNNER ") + c.option + " C:\\" + c.prefix +
                    " C:\\INSTALL.EXE");
  }
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(batch));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    auto dump = finished_run(drive, c.prefix);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 255);
    EXPECT_EQ(dump->info(DUMP_EXIT_TYPE), 0);
    // PREP's screen, untouched.
    int wrong_attribute = 0;
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column) {
        bool under_cursor = column == BLINKING_CELL.column && row == BLINKING_CELL.row;
        uint8_t want = under_cursor ? BLINKING_CELL.cursor_attribute : BLINKING_CELL.fill_attribute;
        if (dump->attribute(column, row) != want) ++wrong_attribute;
      }
    EXPECT_EQ(wrong_attribute, 0) << screen_text(*dump);
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(kit::dos::row_text(*dump, row), utf8(std::string(80, '\xB0'))) << "row " << row;
    EXPECT_EQ(dump->cursor_column(), BLINKING_CELL.column);
    EXPECT_EQ(dump->cursor_row(), BLINKING_CELL.row);
    EXPECT_EQ(dump->info(DUMP_CURSOR_START), BLINKING_CELL.shape_start);
    EXPECT_EQ(dump->info(DUMP_CURSOR_END), BLINKING_CELL.shape_end);
    auto trace = drive.trace(c.prefix);
    ASSERT_TRUE(trace.has_value());
    for (const DosCall& call : trace->calls) {
      EXPECT_FALSE(opens_for_writing(call)) << call.name;
      EXPECT_NE(call.function(), 0x39) << call.name;
    }
  }
  EXPECT_TRUE(fs::is_empty(drive.install_dir()));
}

// Ctrl-C during the run (DOS finds it pending at a write, with BREAK ON):
// the installer ends with status 4, the cursor is visible again, with the
// shape it had, under the display, and no file is left cut short under its
// final name. A second Ctrl-C, while the run is still on its way to a stop,
// ends it at once (no DOS call after it) with the same status and cursor.
TEST(DosInstaller, CtrlCLeavesTheCursorVisible) {
  DosDrive drive;
  ASSERT_NO_FATAL_FAILURE(drive.pack(KIT_DEMO_PRODUCT, {"--keep", "CONFIG.DAT"}));
  const Texts texts = product_texts(drive.installer());
  struct Case {
    const char* prefix;
    const char* breaks;  // RUNNER's options
    int raised;          // Ctrl-Cs in the log
  };
  const Case cases[] = {{"ONCE", "/BREAK:5", 1}, {"TWICE", "/BREAK:5 /AGAIN:3", 2}};
  std::vector<std::string> batch;
  for (const Case& c : cases) {
    fs::create_directories(drive.root() / c.prefix);
    batch.push_back(std::string("cd \\") + c.prefix);
    batch.push_back(BLINKING_CELL.prep_command());
    batch.push_back(std::string("C:\\RUNNER ") + c.breaks + " C:\\" + c.prefix +
                    " C:\\INSTALL.EXE");
  }
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(batch));
  const auto product = files_below(KIT_DEMO_PRODUCT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto dump = finished_run(drive, c.prefix);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 4);
    expect_final_cursor(*dump, BLINKING_CELL);
    // The display was up.
    const auto display = installation_display(texts, 0);
    for (int row : {1, 2, 3, 9, 12, 13, 24})
      EXPECT_EQ(kit::dos::row_text(*dump, row), utf8(display[size_t(row - 1)])) << "row " << row;
    for (const auto& [key, path] : files_below(drive.root() / c.prefix)) {
      if (key.find("~KIT") != std::string::npos) continue;
      ASSERT_TRUE(product.count(key)) << key;
      EXPECT_EQ(kit::dos::read_file(path), kit::dos::read_file(product.at(key))) << key;
    }
    auto trace = drive.trace(c.prefix);
    ASSERT_TRUE(trace.has_value());
    std::vector<size_t> raised;
    for (size_t i = 0; i < trace->calls.size(); ++i)
      if (trace->calls[i].function() == 0x23) raised.push_back(i);
    ASSERT_EQ(raised.size(), size_t(c.raised));
    if (c.raised == 2) {
      EXPECT_EQ(raised.back() + 1, trace->calls.size())
          << "a DOS call after the second Ctrl-C: " << std::hex
          << trace->calls[raised.back() + 1].ax << " " << trace->calls[raised.back() + 1].name;
    }
  }
}

// ---------------------------------------------------------------------------
// When things go wrong
// ---------------------------------------------------------------------------

namespace {

// The DOS stub's bytes: its program image, as mkinstaller puts it in front
// of a payload.
std::vector<uint8_t> dos_stub() {
  auto data = kit::dos::read_file(KIT_STUB_DOS);
  EXPECT_TRUE(data.has_value()) << KIT_STUB_DOS;
  return data.value_or(std::vector<uint8_t>{});
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Every file under root, with its contents.
std::map<std::string, std::vector<uint8_t>> tree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& [key, path] : files_below(root)) out[key] = *kit::dos::read_file(path);
  return out;
}

// A small product with integrity records, on the real DOS stub.
kit::test::PayloadBuilder small_dos_payload() {
  kit::test::PayloadBuilder b(dos_stub());
  b.integrity().mark_payload_offset();
  b.keep().dir(".").file("CONFIG.DAT", "cfg").dir("DATA").file("USER.DAT", sample_text(6000, 3));
  b.replace().dir(".").file("PROG.EXE", sample_binary(20000, 4)).file("README.TXT", "readme");
  return b;
}

}  // namespace

// A cut or damaged installer is refused before anything is written, with
// errorlevel 3; the sound one installs with errorlevel 0.
TEST(DosInstaller, RefusesDamagedAndCutInstallers) {
  DosDrive drive;
  const std::vector<uint8_t> good = small_dos_payload().build();
  const size_t stub = dos_stub().size();
  struct Case {
    const char* prefix;
    std::vector<uint8_t> file;
    int status;
  };
  std::vector<Case> cases = {
      {"CUT1", std::vector<uint8_t>(good.begin(), good.end() - 1), 3},
      {"CUTHALF", std::vector<uint8_t>(good.begin(), good.begin() + long(stub + 3000)), 3},
      {"BYTE", good, 3},
      {"GOOD", good, 0},
  };
  cases[2].file[good.size() - 2000] ^= 0x10;
  std::vector<std::string> batch;
  for (const Case& c : cases) {
    fs::create_directories(drive.root() / c.prefix);
    ASSERT_NO_FATAL_FAILURE(write_bytes(drive.root() / (std::string(c.prefix) + ".EXE"), c.file));
    batch.push_back(std::string("cd \\") + c.prefix);
    batch.push_back(std::string("C:\\RUNNER C:\\") + c.prefix + " C:\\" + c.prefix + ".EXE");
  }
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(batch));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto dump = finished_run(drive, c.prefix);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->info(DUMP_EXIT_CODE), c.status);
    const auto installed = tree(drive.root() / c.prefix);
    if (c.status == 0) {
      EXPECT_EQ(installed.size(), 4u);
      continue;
    }
    EXPECT_TRUE(installed.empty()) << installed.begin()->first;
    auto trace = drive.trace(c.prefix);
    ASSERT_TRUE(trace.has_value());
    for (const DosCall& call : trace->calls)
      EXPECT_TRUE(call.function() == 0x3D || call.function() == 0x3E || call.function() == 0x40 ||
                  call.function() == 0x57)
          << "a call that changes the disk: " << std::hex << call.ax << " " << call.name;
  }
}

TEST(DosInstaller, InstallsUnderMsDos33) {
  DosDrive drive;
  ASSERT_NO_FATAL_FAILURE(
      drive.pack(KIT_DEMO_PRODUCT, {"--keep", "CONFIG.DAT", "--keep", "DATA/**"}));
  const Payload payload = read_payload(drive.installer());
  ASSERT_TRUE(install_ok(drive, PLAIN, "/DOS33 ", "DOS33", KIT_DEMO_PRODUCT, payload).has_value());
  EXPECT_TRUE(fs::exists(drive.install_dir() / "CONFIG.DAT"));
}

// Names that MS-DOS resolves upwards (".. ", "...", "....", ". .") or into a
// device, and the installer's own name: nothing is created or written
// outside the installation directory, or over the installer; the run stops
// at the first of them, writes nothing (not even the good file) and ends
// with errorlevel 1.
TEST(DosInstaller, HostileNamesStayInside) {
  DosDrive drive;
  kit::test::PayloadBuilder b(dos_stub());
  for (const char* dir : {".. ", "...", "....", ". .", "..\\UP", "A\\..\\..", "\\ROOT", "C:X"})
    b.dir(dir).file("EVIL.TXT", "evil");
  b.dir(".").file("NUL", "device").file("AUX.TXT", "device").file("CON", "device");
  b.dir("..").dir(".").file("SETUP.EXE", "over the installer").file("GOOD.TXT", "good");
  ASSERT_NO_FATAL_FAILURE(write_bytes(drive.install_dir() / "SETUP.EXE", b.build()));
  const auto before = tree(drive.root());
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(
      {"cd \\INST", PLAIN.prep_command(), "C:\\RUNNER C:\\HOSTILE C:\\INST\\SETUP.EXE"}));
  auto dump = finished_run(drive, "HOSTILE");
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 1);
  auto after = tree(drive.root());
  for (const char* ours : {"HOSTILE.SCR", "HOSTILE.LOG"}) after.erase(ours);
  EXPECT_EQ(after, before)
      << "a file outside the installation directory, or the installer, changed";
  for (const auto& entry : fs::recursive_directory_iterator(drive.root())) {
    if (entry.is_directory()) {
      EXPECT_TRUE(entry.path() == drive.install_dir() || entry.path().parent_path() == drive.root())
          << entry.path();
    }
  }
  // Only the temporary name is ever created: no device is opened for writing.
  auto trace = drive.trace("HOSTILE");
  ASSERT_TRUE(trace.has_value());
  for (const DosCall& call : trace->calls) {
    if (call.function() == 0x3C) {
      EXPECT_NE(call.name.find("~KITTMP.$$$"), std::string::npos) << call.name;
    }
  }
}

// "/?" prints a short usage and exits 0; any other argument gets the same
// usage and errorlevel 2; neither writes anything.
TEST(DosInstaller, AnswersItsCommandLine) {
  DosDrive drive;
  ASSERT_NO_FATAL_FAILURE(drive.pack(KIT_DEMO_PRODUCT, {"--keep", "CONFIG.DAT"}));
  struct Case {
    const char* prefix;
    const char* arguments;
    int status;
  } cases[] = {{"HELP", "/?", 0}, {"BADSW", "/X", 2}, {"WORD", "C:\\PROD", 2}, {"TWO", "/? /?", 2}};
  std::vector<std::string> batch = {"cd \\INST"};
  for (const Case& c : cases)
    batch.push_back(std::string("C:\\RUNNER C:\\") + c.prefix + " C:\\INSTALL.EXE " + c.arguments +
                    " > C:\\" + c.prefix + ".TXT");
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(batch));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto dump = finished_run(drive, c.prefix);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->info(DUMP_EXIT_CODE), c.status);
    std::string text = file_text(drive.root() / (std::string(c.prefix) + ".TXT"));
    EXPECT_NE(text.find("It takes no arguments."), std::string::npos) << text;
    EXPECT_NE(text.find("Exit status: 0 installed"), std::string::npos) << text;
  }
  EXPECT_TRUE(fs::is_empty(drive.install_dir()));
}

// ---------------------------------------------------------------------------
// All or nothing
// ---------------------------------------------------------------------------

namespace {

// The demo product changed into a second version: every file's bytes differ
// (CONFIG.DAT's too, which an update keeps), and a new directory with a
// file.
fs::path second_version(const fs::path& dir) {
  fs::copy(KIT_DEMO_PRODUCT, dir, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      std::ofstream(e.path(), std::ios::binary | std::ios::app) << "\r\nversion 2\r\n";
    }
  write_file(dir / "ADDED" / "NEW.TXT", sample_text(20000, 9));
  return dir;
}

// The directories below root, by DOS key.
std::set<std::string> dirs_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory()) {
      std::string rel = fs::relative(e.path(), root).generic_string();
      std::replace(rel.begin(), rel.end(), '/', '\\');
      out.insert(upper(rel));
    }
  return out;
}

// What differs between two trees of files, for a failure message: "3 of 12
// files changed (A.TXT, ...), 1 added (...), 0 missing".
std::string tree_change(const std::map<std::string, std::vector<uint8_t>>& before,
                        const std::map<std::string, std::vector<uint8_t>>& after) {
  std::vector<std::string> changed, added, missing;
  for (const auto& [key, bytes] : after) {
    auto it = before.find(key);
    if (it == before.end())
      added.push_back(key);
    else if (it->second != bytes)
      changed.push_back(key);
  }
  for (const auto& [key, bytes] : before)
    if (!after.count(key)) missing.push_back(key);
  auto list = [](const std::vector<std::string>& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size() && i < 4; ++i) out += (i ? ", " : " (") + keys[i];
    return keys.empty() ? out : out + (keys.size() > 4 ? ", ...)" : ")");
  };
  return std::to_string(changed.size()) + " of " + std::to_string(before.size()) +
         " files changed" + list(changed) + ", " + std::to_string(added.size()) + " added" +
         list(added) + ", " + std::to_string(missing.size()) + " missing" + list(missing);
}

}  // namespace

// A Ctrl-C during an update leaves the
// previous installation exactly as it was (every file's bytes, no new
// directory, nothing staged left), status 4.
TEST(DosInstaller, CtrlCLeavesThePreviousInstallation) {
  DosDrive drive;
  ASSERT_NO_FATAL_FAILURE(drive.pack(KIT_DEMO_PRODUCT, {"--keep", "CONFIG.DAT"}));
  ASSERT_NO_FATAL_FAILURE(
      drive.run_ok({"cd \\INST", PLAIN.prep_command(), "C:\\RUNNER C:\\V1 C:\\INSTALL.EXE"}));
  auto dump = finished_run(drive, "V1");
  ASSERT_TRUE(dump.has_value());
  ASSERT_EQ(dump->info(DUMP_EXIT_CODE), 0);
  const auto old_files = tree(drive.install_dir());
  const auto old_dirs = dirs_below(drive.install_dir());
  ASSERT_NO_FATAL_FAILURE(
      drive.pack(second_version(drive.root().parent_path() / "v2"), {"--keep", "CONFIG.DAT"}));
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(
      {"cd \\INST", BLINKING_CELL.prep_command(), "C:\\RUNNER /BREAK:5 C:\\V2 C:\\INSTALL.EXE"}));
  dump = finished_run(drive, "V2");
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 4);
  expect_final_cursor(*dump, BLINKING_CELL);
  const auto new_files = tree(drive.install_dir());
  EXPECT_TRUE(new_files == old_files)
      << "the previous installation changed: " << tree_change(old_files, new_files);
  EXPECT_EQ(dirs_below(drive.install_dir()), old_dirs);
}

namespace {

// A 1.44 MB image with the previous installation (the demo product,
// CONFIG.DAT kept) and then FILLER.BIN, which leaves 150 KiB free: a user's
// nearly full floppy, and what it held before the update.
struct FullFloppy {
  fs::path image;
  std::map<std::string, std::vector<uint8_t>> files;  // after the filler
  std::set<std::string> dirs;
};

}  // namespace

// an update that does not fit on a
// floppy leaves the previous installation byte for byte and nothing staged,
// and says why: a payload without integrity records (no free-space check)
// runs into the full disk, status 1 and "disk full" under the display; one
// with records is refused before the first write, status 6 and "needs N KB,
// M KB free: nothing was written" on standard output.
TEST(DosInstaller, AFullFloppyLeavesThePreviousInstallation) {
  DosDrive drive;
  const fs::path scratch = drive.root().parent_path();
  struct Case {
    const char* drive;  // DOS drive of the image
    const char* prefix;
    std::vector<std::string> pack_options;
    int status;
  };
  const Case cases[] = {{"A", "PLAIN", {"--plain"}, 1}, {"B", "RECORDS", {}, 6}};
  // The previous installation on both images, then the filler.
  ASSERT_NO_FATAL_FAILURE(drive.pack(KIT_DEMO_PRODUCT, {"--keep", "CONFIG.DAT"}));
  std::vector<std::string> batch;
  for (const Case& c : cases) {
    const fs::path image = scratch / (std::string(c.prefix) + ".img");
    ASSERT_NO_FATAL_FAILURE(format_floppy(image));
    batch.push_back(std::string("imgmount ") + c.drive + " " + image.string() + " -t floppy");
  }
  for (const Case& c : cases) {
    batch.push_back(std::string(c.drive) + ":");
    batch.push_back(std::string("C:\\RUNNER C:\\") + c.prefix + "1 C:\\INSTALL.EXE");
  }
  batch.push_back("C:");
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(batch));
  std::map<std::string, FullFloppy> before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto dump = finished_run(drive, std::string(c.prefix) + "1");
    ASSERT_TRUE(dump.has_value());
    ASSERT_EQ(dump->info(DUMP_EXIT_CODE), 0) << "the previous installation did not fit";
    FullFloppy& f = before[c.prefix];
    f.image = scratch / (std::string(c.prefix) + ".img");
    const uint64_t free_bytes = floppy_free_bytes(f.image);
    ASSERT_GT(free_bytes, 200u * 1024);
    ASSERT_NO_FATAL_FAILURE(
        floppy_put(f.image, "FILLER.BIN", std::string((free_bytes - 150 * 1024) / 512 * 512, 'F')));
    f.files = floppy_tree(f.image);
    f.dirs = floppy_dirs(f.image);
  }

  // The update: every file changed, and a new directory.
  batch = {};
  for (const Case& c : cases) {
    const std::string exe = std::string(c.prefix) + ".EXE";
    std::vector<std::string> options = c.pack_options;
    options.insert(options.end(), {"--keep", "CONFIG.DAT"});
    const fs::path product = scratch / (std::string("v2-") + c.prefix);
    ASSERT_NO_FATAL_FAILURE(drive.pack(second_version(product), options));
    fs::rename(drive.installer(), drive.root() / exe);
    batch.push_back(std::string("imgmount ") + c.drive + " " + before[c.prefix].image.string() +
                    " -t floppy");
    batch.push_back(std::string(c.drive) + ":");
    batch.push_back(PLAIN.prep_command());
    batch.push_back(std::string("C:\\RUNNER C:\\") + c.prefix + "2 C:\\" + exe + " > C:\\" +
                    c.prefix + ".TXT");
    batch.push_back("C:");
  }
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(batch));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto dump = finished_run(drive, std::string(c.prefix) + "2");
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->info(DUMP_EXIT_CODE), c.status);
    if (c.status == 1) {
      const std::string bottom = kit::dos::row_text(*dump, 25);
      EXPECT_NE(bottom.find("disk full"), std::string::npos) << bottom;
    } else {
      const std::string said = file_text(drive.root() / (std::string(c.prefix) + ".TXT"));
      EXPECT_NE(said.find("needs "), std::string::npos) << said;
      EXPECT_NE(said.find(" KB free: nothing was written"), std::string::npos) << said;
    }
    const FullFloppy& f = before[c.prefix];
    const auto files = floppy_tree(f.image);
    EXPECT_TRUE(files == f.files) << "the previous installation changed: "
                                  << tree_change(f.files, files);
    EXPECT_EQ(floppy_dirs(f.image), f.dirs);
  }
}

// a fresh installation onto a floppy
// with too little room is refused before anything is drawn or written:
// status 6, "needs 1,6NN KB, 1,423 KB free: nothing was written" (figures in
// KiB with thousands separated), the empty disk as it was.
TEST(DosInstaller, AFreshInstallationThatCannotFitWritesNothing) {
  DosDrive drive;
  const fs::path scratch = drive.root().parent_path();
  const fs::path image = scratch / "floppy.img";
  ASSERT_NO_FATAL_FAILURE(format_floppy(image));
  const uint64_t free_kb = floppy_free_bytes(image) / 1024;
  ASSERT_GT(free_kb, 1000u);
  // A product of about 1.6 MB that does not compress.
  const fs::path product = small_product(scratch / "product");
  std::string noise(1600 * 1024, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
  ASSERT_NO_FATAL_FAILURE(write_file(product / "BIG.BIN", noise));
  ASSERT_NO_FATAL_FAILURE(drive.pack(product));
  ASSERT_NO_FATAL_FAILURE(drive.run_ok(
      {"imgmount a " + image.string() + " -t floppy", "A:", BLINKING_CELL.prep_command(),
       "C:\\RUNNER C:\\FRESH C:\\INSTALL.EXE > C:\\FRESH.TXT", "C:"}));
  auto dump = finished_run(drive, "FRESH");
  ASSERT_TRUE(dump.has_value());
  EXPECT_EQ(dump->info(DUMP_EXIT_CODE), 6);
  const std::string said = file_text(drive.root() / "FRESH.TXT");
  const std::string free_text = std::to_string(free_kb / 1000) + "," +
                                std::to_string(free_kb % 1000 + 1000).substr(1) +
                                " KB free: nothing was written.\r\n";
  EXPECT_EQ(said.rfind("Not enough disk space: needs 1,", 0), 0u) << said;
  EXPECT_NE(said.find(" KB, " + free_text), std::string::npos) << said << "want: " << free_text;
  EXPECT_TRUE(floppy_tree(image).empty()) << "something was written";
  EXPECT_TRUE(floppy_dirs(image).empty());
  // Nothing drawn: PREP's screen is still there.
  EXPECT_EQ(kit::dos::row_text(*dump, 1), utf8(std::string(80, '\xB0')));
}

// ---------------------------------------------------------------------------
// What is in the way, and the true reason
// ---------------------------------------------------------------------------

namespace {

// One installer run of a group that shares a DOSBox run: C:\NAME.EXE (or
// `started_as`) run in `dir`, its dumps C:\NAME.SCR and C:\NAME.LOG. It must
// end with `status` and say `says` on the screen.
struct TroubleCase {
  std::string name;
  std::string dir;  // DOS directory it runs in, with its drive
  std::vector<uint8_t> installer;
  std::string says;
  int status = 1;
  std::string started_as;  // default: C:\NAME.EXE
};

// The batch lines of the cases, after `mounts`.
std::vector<std::string> trouble_batch(const std::vector<std::string>& mounts,
                                       const std::vector<TroubleCase>& cases) {
  std::vector<std::string> batch = mounts;
  for (const TroubleCase& c : cases) {
    batch.push_back(c.dir.substr(0, 2));
    batch.push_back("cd " + c.dir.substr(2));
    batch.push_back(PLAIN.prep_command());
    const std::string program = c.started_as.empty() ? "C:\\" + c.name + ".EXE" : c.started_as;
    batch.push_back("C:\\RUNNER C:\\" + c.name + " " + program);
    batch.push_back("C:");
  }
  return batch;
}

// Runs the cases (their installers on C:), checks status and message;
// returns the call logs by case name.
std::map<std::string, CallTrace> run_trouble(DosDrive& drive,
                                             const std::vector<std::string>& mounts,
                                             const std::vector<TroubleCase>& cases) {
  std::map<std::string, CallTrace> traces;
  drive.run_ok(trouble_batch(mounts, cases));
  if (::testing::Test::HasFatalFailure()) return traces;
  for (const TroubleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto dump = finished_run(drive, c.name);
    if (!dump) continue;
    const std::string screen = screen_text(*dump);
    std::printf("%s: errorlevel %d\n%s", c.name.c_str(), int(dump->info(DUMP_EXIT_CODE)),
                screen.substr(screen.size() - 3 * 85).c_str());
    EXPECT_EQ(dump->info(DUMP_EXIT_CODE), c.status);
    EXPECT_NE(screen.find(c.says), std::string::npos) << "wanted: " << c.says << "\n" << screen;
    auto trace = drive.trace(c.name);
    EXPECT_TRUE(trace.has_value());
    if (trace) traces.emplace(c.name, std::move(*trace));
  }
  return traces;
}

// A plain installer (no integrity records: no free-space plan) on `stub`.
kit::test::PayloadBuilder plain_payload(const std::vector<uint8_t>& stub) {
  return kit::test::PayloadBuilder(stub);
}

std::vector<uint8_t> no_driver_devices_stub() {
  auto data = kit::dos::read_file(KIT_STUB_DOS_NO_DRIVER_DEVICES);
  EXPECT_TRUE(data.has_value()) << KIT_STUB_DOS_NO_DRIVER_DEVICES;
  return data.value_or(std::vector<uint8_t>{});
}

// A directory path of exactly `length` characters below the root, made of
// 8-character components and one last component (with a dot when longer
// than 8).
std::string deep_path(size_t length) {
  std::string path;
  int n = 0;
  while (length - path.size() > 13) path += "DEEP" + std::to_string(1000 + n++) + "\\";
  const size_t last = length - path.size();
  std::string name = std::string(last > 8 ? last - 4 : last, 'L');
  if (last > 8) name += ".EXT";
  return path + name;
}

// No call made, or opened for writing, a name that holds `device`; opening
// it for reading (to ask DOS what it is) sends nothing.
void expect_nothing_sent(const CallTrace& trace, const std::string& device) {
  for (const DosCall& c : trace.calls) {
    if (c.name.find(device) == std::string::npos) continue;
    const uint8_t f = c.function();
    const bool writes = f == 0x3C || f == 0x5B || f == 0x6C || f == 0x56 || f == 0x39 ||
                        f == 0x41 || (f == 0x3D && (c.ax & 0xFF) != 0);
    EXPECT_FALSE(writes) << "call " << std::hex << c.ax << " on " << c.name;
  }
}

}  // namespace

// On host directories: names that drivers claim (EMMXXXX0 is DOSBox's EMS
// driver, MSCD001 its CD-ROM driver) are refused by the installer whose
// checker lists them, and by the run-time question to DOS in a build whose
// checker does not, "NAME is a device" with nothing sent to the driver; a
// path longer than DOS takes from a deep current directory, the
// installation onto a CD-ROM drive, and the installer started under a
// second drive letter for its own directory, each with the reason a user
// can act on. Every run fails whole: status 1, the user's files as they
// were, nothing of the product left.
TEST(DosInstaller, SaysWhatIsInTheWayOnHostDrives) {
  DosDrive drive;
  const fs::path root = drive.root();
  const auto ndev = no_driver_devices_stub();
  const auto stock = dos_stub();
  std::vector<TroubleCase> cases;
  auto add = [&](const std::string& name, const std::string& dir, std::vector<uint8_t> installer,
                 const std::string& says) {
    cases.push_back({name, dir, std::move(installer), says, 1, ""});
    std::string host = dir.substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    fs::create_directories(root / host);
    write_file(root / host / "USER.TXT", "the user's " + name);
  };
  add("NDEVFILE", "C:\\NDEVFILE",
      plain_payload(ndev)
          .dir(".")
          .file("GOOD.TXT", "good")
          .dir("SUB")
          .file("EMMXXXX0.TXT", "x")
          .build(),
      "1 file not written; SUB\\EMMXXXX0.TXT is a device");
  add("NDEVDIR", "C:\\NDEVDIR",
      plain_payload(ndev)
          .dir(".")
          .file("GOOD.TXT", "good")
          .dir("EMMXXXX0")
          .file("X.TXT", "x")
          .build(),
      "EMMXXXX0 is a device");
  add("NDEVCD", "C:\\NDEVCD", plain_payload(ndev).dir(".").file("MSCD001", "x").build(),
      "MSCD001 is a device");
  add("LISTED", "C:\\LISTED",
      plain_payload(stock)
          .dir(".")
          .file("GOOD.TXT", "good")
          .dir("SUB")
          .file("EMMXXXX0.TXT", "x")
          .build(),
      "SUB\\EMMXXXX0.TXT: a name the installer refuses");
  // 74 characters: not even the installer's own directory can be made.
  const std::string deep74 = deep_path(74);
  add("DEEP74", "C:\\" + deep74, plain_payload(stock).dir(".").file("CONFIG.DAT", "c").build(),
      "~KITTMP.$$$: the path is too long for MS-DOS");
  // 54: the staging fits, the product's deepest file does not.
  const std::string deep54 = deep_path(54);
  add("DEEP54", "C:\\" + deep54,
      plain_payload(stock)
          .dir(".")
          .file("CONFIG.DAT", "c")
          .dir("ABCDEFGH")
          .dir("ABCDEFGH\\ABCD")
          .file("ABCDEFGH.TXT", "deep")
          .build(),
      "ABCDEFGH\\ABCD\\ABCDEFGH.TXT: the path is too long for MS-DOS");
  // The installer in C:\SELF, started as D:\INSTALL.EXE, D: a second mount
  // of C:\SELF; and in C:\SELF2 started by its own name.
  for (const char* self : {"SELF", "SELF2"}) {
    add(self, std::string("C:\\") + self, {}, "INSTALL.EXE: it is the running installer");
    auto installer = plain_payload(stock)
                         .dir(".")
                         .file("README.TXT", "r")
                         .file("INSTALL.EXE", "product")
                         .build();
    write_bytes(root / self / "INSTALL.EXE", installer);
    cases.back().started_as = std::string(self) == "SELF" ? "D:\\INSTALL.EXE" : "INSTALL.EXE";
  }
  // A CD-ROM drive (a host directory mounted read-only) as the target.
  cases.push_back({"CDROM", "E:\\", plain_payload(stock).dir(".").file("CONFIG.DAT", "c").build(),
                   "~KITTMP.$$$: the disk is write-protected or read-only", 1, ""});
  write_file(root.parent_path() / "CD" / "USER.TXT", "on the CD");
  for (const TroubleCase& c : cases)
    if (c.started_as.empty()) write_bytes(root / (c.name + ".EXE"), c.installer);
  const auto before = tree(root);
  const auto cd_before = tree(root.parent_path() / "CD");
  auto traces = run_trouble(drive,
                            {"mount d \"" + (root / "SELF").string() + "\"",
                             "mount e \"" + (root.parent_path() / "CD").string() + "\" -t cdrom"},
                            cases);
  ASSERT_FALSE(HasFatalFailure());
  auto after = tree(root);
  for (const TroubleCase& c : cases)
    for (const char* ext : {".SCR", ".LOG"}) after.erase(c.name + ext);
  EXPECT_TRUE(after == before) << tree_change(before, after);
  EXPECT_TRUE(tree(root.parent_path() / "CD") == cd_before);
  for (const TroubleCase& c : cases) {
    if (c.dir.rfind("C:\\", 0) != 0) continue;
    std::set<std::string> dirs;
    std::string host = c.dir.substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    for (const auto& e : fs::recursive_directory_iterator(root / host))
      if (e.is_directory()) dirs.insert(e.path().string());
    EXPECT_TRUE(dirs.empty()) << c.name << ": left " << *dirs.begin();
  }
  for (const char* device_case : {"NDEVFILE", "NDEVDIR", "LISTED"})
    if (traces.count(device_case)) expect_nothing_sent(traces.at(device_case), "EMMXXXX0");
  if (traces.count("NDEVCD")) expect_nothing_sent(traces.at("NDEVCD"), "MSCD001");
}

// On floppy images, where DOS keeps real directories: a root directory
// that fills up (224 entries on a 1.44 MB disk) is "the directory is full";
// a user's file named like a product directory is reported by name and
// left alone; a product file named like the disk's volume label cannot be
// made beside the label in DOSBox (its FAT driver finds the label as a
// file), and the installer says so before it writes anything, the label
// kept.
TEST(DosInstaller, SaysWhatIsInTheWayOnFloppies) {
  DosDrive drive;
  const fs::path scratch = drive.root().parent_path();
  const auto stock = dos_stub();
  std::vector<TroubleCase> cases;
  // A: 220 of the root's 224 entries taken by the user's files.
  const fs::path full = scratch / "full.img", isdir = scratch / "isdir.img",
                 label = scratch / "label.img";
  ASSERT_NO_FATAL_FAILURE(format_floppy(full));
  std::vector<std::string> put = {"/usr/bin/mcopy", "-i", full.string()};
  for (int i = 1; i <= 220; ++i) {
    const std::string name = "U" + std::to_string(1000 + i) + ".TXT";
    write_file(scratch / "users" / name, "user file " + std::to_string(i));
    put.push_back((scratch / "users" / name).string());
  }
  put.push_back("::");
  ASSERT_NO_FATAL_FAILURE(mtools(scratch, put));
  cases.push_back({"FULL", "A:\\",
                   plain_payload(stock)
                       .dir(".")
                       .file("F1.TXT", "1")
                       .file("F2.TXT", "2")
                       .file("F3.TXT", "3")
                       .file("F4.TXT", "4")
                       .build(),
                   "F4.TXT: the directory is full", 1, ""});
  // B: the user's 7-byte file ISDIR where the product has a directory.
  ASSERT_NO_FATAL_FAILURE(format_floppy(isdir));
  ASSERT_NO_FATAL_FAILURE(floppy_put(isdir, "ISDIR", "userdat"));
  cases.push_back({"ISDIR", "B:\\",
                   plain_payload(stock)
                       .dir(".")
                       .file("GOOD.TXT", "good")
                       .dir("ISDIR")
                       .file("X.TXT", "x")
                       .build(),
                   "1 file not written; ISDIR is a file, not a directory", 1, ""});
  // D: a disk labelled PRODUCT, and a product file of that name.
  ASSERT_NO_FATAL_FAILURE(mtools(scratch, {"/usr/bin/mformat", "-C", "-f", "1440", "-v", "PRODUCT",
                                           "-i", label.string(), "::"}));
  cases.push_back({"LABEL", "D:\\",
                   plain_payload(stock)
                       .dir(".")
                       .file("PRODUCT", "the product's file")
                       .file("README.TXT", "r")
                       .build(),
                   "1 file not written; PRODUCT: the disk's volume label has that name", 1, ""});
  for (const TroubleCase& c : cases) write_bytes(drive.root() / (c.name + ".EXE"), c.installer);
  const auto full_before = floppy_tree(full);
  const auto isdir_before = floppy_tree(isdir);
  auto traces = run_trouble(
      drive,
      {"imgmount a " + full.string() + " -t floppy", "imgmount b " + isdir.string() + " -t floppy",
       "imgmount d " + label.string() + " -t floppy"},
      cases);
  ASSERT_FALSE(HasFatalFailure());
  const auto full_after = floppy_tree(full);
  for (const auto& [name, data] : full_before) {
    auto it = full_after.find(name);
    EXPECT_TRUE(it != full_after.end() && it->second == data) << name << " changed";
  }
  // The switch had begun: F1-F3 took the last three entries, F4 waits in
  // the staging directory for the next run, which finishes once there is
  // room.
  for (const char* moved : {"F1.TXT", "F2.TXT", "F3.TXT"}) EXPECT_EQ(full_after.count(moved), 1u);
  EXPECT_EQ(full_after.count("F4.TXT"), 0u);
  EXPECT_EQ(floppy_dirs(full), std::set<std::string>{"~KITTMP.$$$"});
  ASSERT_NO_FATAL_FAILURE(mtools(scratch, {"/usr/bin/mdel", "-i", full.string(), "::U1001.TXT"}));
  ASSERT_NO_FATAL_FAILURE(drive.run_ok({"imgmount a " + full.string() + " -t floppy",
                                        "A:", "C:\\RUNNER C:\\AGAIN C:\\FULL.EXE", "C:"}));
  auto again = finished_run(drive, "AGAIN");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->info(DUMP_EXIT_CODE), 0) << screen_text(*again);
  const auto finished = floppy_tree(full);
  for (const char* name : {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT"})
    EXPECT_EQ(finished.count(name), 1u) << name;
  EXPECT_TRUE(floppy_dirs(full).empty());
  EXPECT_TRUE(floppy_tree(isdir) == isdir_before) << tree_change(isdir_before, floppy_tree(isdir));
  EXPECT_TRUE(floppy_dirs(isdir).empty());
  EXPECT_TRUE(floppy_tree(label).empty());
  EXPECT_TRUE(floppy_dirs(label).empty());
  const fs::path log = scratch / "mlabel.out";
  EXPECT_EQ(run_process({"/usr/bin/mlabel", "-s", "-i", label.string(), "::"}, log), 0);
  EXPECT_NE(file_text(log).find("is PRODUCT"), std::string::npos) << file_text(log);
}

// ---------------------------------------------------------------------------
// dos+windows
// ---------------------------------------------------------------------------

// The dos+windows installer of the demo product (packed once by the test
// e2e.dual_pack; the wine test installs the same file): MS-DOS loads its
// MZ image, the MS-DOS installer, which installs the product as from its
// own stub, with the same display; list names both programs.
TEST(DosWindows, TheDualInstallerInstallsUnderDos) {
  if (std::string(KIT_DUAL_INSTALLER).empty()) GTEST_SKIP() << "no Windows stub is built";
  DosDrive drive;
  fs::copy_file(KIT_DUAL_INSTALLER, drive.installer());
  const Payload payload = read_payload(drive.installer());
  const Texts texts = product_texts(drive.installer(), 2);
  ASSERT_FALSE(payload.files.empty());
  auto dump = install_ok(drive, BLINKING_CELL, "", "DUAL", KIT_DEMO_PRODUCT, payload);
  ASSERT_TRUE(dump.has_value());
  expect_screen(*dump, installation_display(texts, 76), BLINKING_CELL.attribute());
  expect_final_cursor(*dump, BLINKING_CELL);

  const fs::path log = drive.root().parent_path() / "list.out";
  ASSERT_EQ(run_process({KIT_MKINSTALLER, "list", drive.installer().string()}, log), 0)
      << file_text(log);
  const std::string listing = file_text(log);
  const std::string first_line = listing.substr(0, listing.find('\n'));
  // Known by content: the dual program this build composes is in mkinstaller's table.
  EXPECT_NE(
      first_line.find(std::string("the kit's installer programs ") + KIT_VERSION + " for MS-DOS ("),
      std::string::npos)
      << first_line;
  EXPECT_NE(first_line.find(") and Windows x86 ("), std::string::npos) << first_line;
}
