// mkinstaller pack: the round trip through list, extract and verify, the
// record layout of keep and replace sections, reproducibility, the limits
// that are refused before anything is written, stubs and product texts, the
// manifest, and the command line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "format/crc32.h"
#include "format/product_text.h"
#include "packer/inspect.h"
#include "packer/pack.h"
#include "packer/payload_reader.h"
#include "packer/program_digest.h"
#include "packer/stub.h"
#include "tests/support/exe_builder.h"
#include "tests/support/product_tree.h"
#include "tools/mkinstaller/cli.h"
#include "tools/mkinstaller/commands.h"
#include "tools/mkinstaller/listing.h"

namespace kit::test {
namespace {

// ---------------------------------------------------------------------------
// Made-up stubs
// ---------------------------------------------------------------------------

// A product text block as a stub carries it, with default texts.
std::vector<uint8_t> text_block(const std::string& title, const std::string& notice) {
  // Starting from zeros leaves the rest of each slot NUL and payload_offset at 0. The copies do
  // not check lengths, so a text longer than its slot would run into the next field.
  std::vector<uint8_t> b(sizeof(ProductText), 0);
  std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES, b.begin());
  std::copy(title.begin(), title.end(), b.begin() + offsetof(ProductText, title));
  std::copy(notice.begin(), notice.end(), b.begin() + offsetof(ProductText, notice));
  return b;
}

// Not an MS-DOS program: kept whole, the payload follows its last byte.
std::vector<uint8_t> plain_stub(bool with_text = true) {
  // The text does not begin with MZ, which is what makes pack keep this stub whole.
  std::string head = "#!made-up installer stub\n";
  std::vector<uint8_t> s(head.begin(), head.end());
  // Without the block the stub holds no marker; one of the refused cases needs that.
  if (with_text) {
    auto b = text_block("Default title", "Default notice");
    s.insert(s.end(), b.begin(), b.end());
  }
  // Bytes behind the block, so that the tests can see that what follows it is left alone as well.
  s.insert(s.end(), 37, 0xCC);
  return s;
}

// A stub that still carries the kit's demo texts, as the stubs it builds do.
std::vector<uint8_t> demo_stub() {
  // The texts come from product_text itself, so these tests follow the kit's demo texts when they
  // change.
  std::vector<uint8_t> s(40, 0x90);
  auto b = text_block(product_text.title, product_text.notice);
  s.insert(s.end(), b.begin(), b.end());
  return s;
}

// An MS-DOS program of image_bytes (header included) followed by junk that
// is no part of the image.
std::vector<uint8_t> mz_stub(uint16_t image_bytes, size_t junk_bytes, bool with_text = true) {
  std::vector<uint8_t> s(image_bytes, 0x90);
  s[0] = 'M';
  s[1] = 'Z';
  // The header counts 512-byte pages and the bytes used in the last one, with 0 for a full page.
  // 1000 bytes give 2 pages and 488, since 512 + 488 = 1000; 1024 bytes give 2 pages and 0.
  uint16_t last_page = image_bytes % 512, pages = uint16_t((image_bytes + 511) / 512);
  store_le16(&s[2], last_page);
  store_le16(&s[4], pages);
  store_le16(&s[8], 2);  // a 32-byte header
  if (with_text) {
    auto b = text_block("DOS title", "DOS notice");
    // The block goes behind the 32-byte header. image_bytes has to be at least 64 plus the size of
    // the block, or the copy runs past the vector.
    std::copy(b.begin(), b.end(), s.begin() + 64);
  }
  // Appended after the page counts were set, so the header does not cover these bytes.
  for (size_t i = 0; i < junk_bytes; ++i) s.push_back(uint8_t("JUNK"[i % 4]));
  return s;
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

struct Fixture {
  // Has to stay the first member: the paths below are built from it in order of declaration, and
  // it is destroyed after them.
  TempDir tmp;
  fs::path product = tmp / "product";
  fs::path stub = tmp / "stub";
  // The installer gets a directory of its own, so a listing of that directory shows nothing but
  // what pack left there.
  fs::path output = tmp / "out" / "SETUP.EXE";
  std::vector<std::string> warnings;

  // The product directory starts out empty; each test puts its own files in. The stub written here
  // is the plain one with default texts, and a test that needs another kind overwrites the file.
  Fixture() {
    fs::create_directories(product);
    fs::create_directories(output.parent_path());
    write_bytes(stub, plain_stub());
  }

  // Sets just the three paths and leaves everything else at its default. Tests change the returned
  // copy and hand it to pack().
  PackOptions options() const {
    PackOptions o;
    o.product_dir = product;
    o.output = output;
    o.stub = stub;
    return o;
  }

  // Warnings are added to the list and never cleared here, so a test that packs twice with one
  // fixture has to clear it in between. The call is qualified because the member's own name would
  // otherwise hide the function.
  PackSummary pack(const PackOptions& o) {
    PackHooks hooks;
    hooks.warning = [this](const std::string& w) { warnings.push_back(w); };
    return kit::pack(o, hooks);
  }

  // A part of the text in any of the collected warnings is enough; tests that care about the exact
  // set compare the list itself.
  bool warned(const std::string& part) const {
    return std::any_of(warnings.begin(), warnings.end(),
                       [&](const std::string& w) { return w.find(part) != std::string::npos; });
  }

  // The output directory holds nothing but what is expected (no temporary
  // file left behind by a failed pack).
  std::vector<std::string> output_dir_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(output.parent_path()))
      names.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted before a test
    // compares them.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A product with text, binary and empty files, nested directories (one
// path of exactly 13 characters), an empty directory, various times.
void make_product(const fs::path& p, bool reverse_order = false) {
  struct F {
    const char* rel;
    std::string contents;
    std::time_t mtime;
  };
  // The seconds are all even because an MS-DOS stamp counts them in steps of two; an odd one would
  // not come back the same from extract. The last row's time is the latest that such a stamp can
  // hold.
  std::vector<F> files = {
      {"CONFIG.DAT", "settings=1\r\n", local_time(1993, 5, 20, 2, 32, 0)},
      {"README.TXT", text_of(6000, 1), local_time(1994, 1, 2, 3, 4, 6)},
      {"PRODUCT.EXE", noise_of(20000, 2) + text_of(150000, 3), local_time(2001, 9, 9, 1, 46, 40)},
      {"EMPTY.TXT", "", local_time(2010, 10, 10, 10, 10, 10)},
      {"DATA/ADDRESS.DBF", text_of(20000, 4), local_time(1999, 12, 31, 23, 59, 58)},
      {"DATA/SUB/LETTER.TXT", text_of(3000, 5), local_time(2020, 2, 29, 12, 0, 0)},
      {"DATA/SUB/DEEP/NOTE.TXT", "note\r\n", local_time(2024, 7, 1, 8, 0, 0)},
      {"LANG/MENU.ENG", text_of(1500, 6), local_time(2107, 12, 31, 23, 59, 58)},
  };
  // Only the order of creation changes. Contents and times stay the same, which lets a test show
  // that the order in which a directory gives its names does not reach the installer.
  if (reverse_order) std::reverse(files.begin(), files.end());
  for (const auto& f : files) write_file(p / f.rel, f.contents, f.mtime);
  // No file lies in it, so it survives a round trip only if the directory itself is stored.
  fs::create_directories(p / "EMPTYDIR");
}

// Info records have no case here and are passed over in silence, so one expected list serves for
// installers with and without integrity records.
std::vector<std::string> kinds_and_names(const Payload& payload) {
  std::vector<std::string> out;
  for (const auto& e : payload.entries) {
    switch (e.kind) {
      case ENTRY_KEEP:
        out.push_back("KEEP");
        break;
      case ENTRY_REPLACE:
        out.push_back("REPLACE");
        break;
      case ENTRY_DIR:
        out.push_back("DIR " + e.name);
        break;
      case ENTRY_FILE:
        out.push_back("FILE " + e.name);
        break;
    }
  }
  return out;
}

// Where each file lands when the installer walks the payload: every record
// acted on in a fresh installation; keep sections (directory entries
// included) passed over in an update installation. Written out here on its
// own, not taken from the reader, so that the layout is checked against
// the installer's rules directly.
std::vector<std::string> install_targets(const Payload& payload, bool update) {
  std::vector<std::string> out;
  bool keep = false;
  // Shows up in the result if a file record comes before any directory record that was acted on.
  std::string target = "(none)";
  for (const auto& e : payload.entries) {
    if (e.kind == ENTRY_KEEP) keep = true;
    if (e.kind == ENTRY_REPLACE) keep = false;
    // Comes after the two marker tests, because a replace marker has to end the keep section even
    // while records are being skipped. It comes before the directory is taken over, so a replace
    // section that relied on a directory named in a keep section would show a wrong target in an
    // update.
    if (update && keep) continue;
    if (e.kind == ENTRY_DIR) target = e.name;
    if (e.kind == ENTRY_FILE) out.push_back(target + " <- " + e.name);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Round trip
// ---------------------------------------------------------------------------

// Whether one line of the text holds every one of the parts.
bool has_row(const std::string& text, std::initializer_list<std::string> parts) {
  // The parts may stand in any order within the line, but all of them in the same line, so a time
  // and a name from two different rows do not count as a match.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& p) { return line.find(p) != std::string::npos; }))
      return true;
    // The last line has no newline. Without this stop, adding 1 to npos would wrap to 0 and the
    // search would start over for ever.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Packs one varied product twice, with records and without, and follows it through verify, the raw
// records, the listing and extract. Each stage is compared with the product on disk or with the
// summary from pack.
TEST(Pack, ListExtractVerifyGiveBackTheProduct) {
  // With integrity records (the default) and without them (--plain).
  const mode_t saved_umask = ::umask(022);
  // Paths are written with '/', as on disk. Files that are not in this table are expected to have
  // mode 0644.
  const std::map<std::string, mode_t> modes = {{"PRODUCT.EXE", 0755},
                                               {"CONFIG.DAT", 0600},
                                               {"DATA/ADDRESS.DBF", 0640},
                                               {"README.TXT", 0444}};
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "--plain" : "with integrity records");
    Fixture f;
    make_product(f.product);
    for (const auto& [rel, mode] : modes) ::chmod((f.product / rel).c_str(), mode);
    PackOptions o = f.options();
    // One file at the top and everything below DATA are kept; what remains forms the replace
    // section, hence two sections.
    o.keep = {"CONFIG.DAT", "DATA/**"};
    o.plain = plain;
    PackSummary s = f.pack(o);
    EXPECT_EQ(s.files, 8u);
    EXPECT_EQ(s.sections, 2u);
    EXPECT_TRUE(f.warnings.empty()) << f.warnings.front();

    // The empty second argument of verify_installer is the table of known programs: none is needed
    // for a report without errors or warnings.
    FileSource source(f.output.string());
    VerifyReport v = verify_installer(source, {});
    EXPECT_TRUE(v.errors.empty()) << v.errors.front();
    EXPECT_TRUE(v.warnings.empty()) << v.warnings.front();
    EXPECT_EQ(v.inspection.files, 8u);
    // What the decoder gives back and what the encoder was given are counted separately, so equal
    // sums show that nothing was lost on the way.
    EXPECT_EQ(v.inspection.bytes_expanded, s.bytes_in);
    EXPECT_EQ(v.inspection.bytes_packed, s.bytes_out);
    EXPECT_LT(s.bytes_out, s.bytes_in);

    // The records: a payload info record first and a file info record in
    // front of every file, or none at all; the stub names the first record.
    const Payload& p = v.inspection.payload;
    auto texts = find_product_text(read_bytes(f.output));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->payload_offset, plain ? 0 : p.first_entry_offset);
    EXPECT_EQ(p.info.has_value(), !plain);
    if (!plain) {
      EXPECT_EQ(p.entries.front().kind, ENTRY_PAYLOAD_INFO);
      // The recorded length is that of the finished file, with stub and records included, not of
      // the payload alone.
      EXPECT_EQ(p.info->length, fs::file_size(f.output));
    }
    // Goes by index because the info record of a file is the entry just before it. The look at i -
    // 1 relies on the payload info record being first, so that no file has index 0.
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const PayloadEntry& e = p.entries[i];
      if (plain) {
        EXPECT_TRUE(e.kind != ENTRY_PAYLOAD_INFO && e.kind != ENTRY_FILE_INFO) << e.offset;
        continue;
      }
      if (e.kind != ENTRY_FILE) continue;
      SCOPED_TRACE(e.path());
      std::string rel = e.path();
      // The payload joins directories with a backslash, while the product on disk and the table of
      // modes use '/'. The conversion has to come before both lookups.
      std::replace(rel.begin(), rel.end(), '\\', '/');
      const std::string contents = read_file(f.product / rel);
      EXPECT_EQ(p.entries[i - 1].kind, ENTRY_FILE_INFO);
      ASSERT_TRUE(e.info);
      EXPECT_EQ(e.info->size, contents.size());
      // The checksum is worked out again from the file on disk, starting at 0, and not taken from
      // anything that pack reported.
      EXPECT_EQ(e.info->crc, crc32_update(0, reinterpret_cast<const uint8_t*>(contents.data()),
                                          uint32_t(contents.size())));
      EXPECT_EQ(e.info->mode, modes.contains(rel) ? modes.at(rel) : 0644);
    }

    // Looks for the cells of a row and not for whole lines, so column widths may change. Mode 0600
    // has to read rw-------, and without records the column shows a dash.
    std::string listing = format_listing(v.inspection, "SETUP.EXE");
    EXPECT_TRUE(has_row(listing, {"DATA\\SUB\\DEEP\\NOTE.TXT"}));
    EXPECT_TRUE(has_row(listing, {"-- keep section --"}));
    EXPECT_TRUE(has_row(listing, {"-- replace section --"}));
    EXPECT_TRUE(has_row(listing, {"title:  Default title"}));
    EXPECT_TRUE(has_row(listing, {"1993-05-20 02:32:00", plain ? "-" : "rw-------", "CONFIG.DAT"}))
        << listing;
    EXPECT_TRUE(has_row(listing, {"2107-12-31 23:59:58", "LANG\\MENU.ENG"})) << listing;
    EXPECT_TRUE(has_row(listing, {"integrity: ", plain ? "none" : "as recorded"})) << listing;

    fs::path out = f.tmp / "extracted";
    ExtractSummary x = extract_installer(source, out);
    EXPECT_EQ(x.files, 8u);
    EXPECT_EQ(x.bytes, s.bytes_in);
    EXPECT_EQ(snapshot(out), snapshot(f.product));  // contents, times, empty directory
    // The stored permission bits, masked by the umask; without records,
    // what any new file gets.
    for (const auto& [rel, entry] : snapshot(out)) {
      // Directories are passed over, as only files have a stored mode.
      if (entry.dir) continue;
      SCOPED_TRACE(rel);
      struct stat st {};
      ASSERT_EQ(::stat((out / rel).c_str(), &st), 0);
      mode_t stored = modes.contains(rel) ? modes.at(rel) : 0644;
      // Without records a file gets the usual 0666 less the umask: 0666 & ~022 = 0644. With
      // records the stored mode goes through the same mask, so 0640 stays 0640.
      EXPECT_EQ(st.st_mode & 07777, plain ? 0644 : (stored & ~mode_t(022)));
    }
  }
  ::umask(saved_umask);
}

// The owner's execute bit has to be set on the finished file, and it has to be alone in its
// directory: a temporary file left behind would be a second name.
TEST(Pack, TheOutputIsAnExecutableInstallerFile) {
  Fixture f;
  make_product(f.product);
  f.pack(f.options());
  struct stat st {};
  ASSERT_EQ(::stat(f.output.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(f.output_dir_listing(), std::vector<std::string>{"SETUP.EXE"});
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(Pack, KeepAndReplaceSectionsNameTheirOwnDirectories) {
  Fixture f;
  std::time_t t = local_time(2000, 1, 1, 0, 0, 0);
  for (const char* rel : {"CONFIG.DAT", "PROG.EXE", "DATA/USER.DAT", "DATA/SUB/NOTES.TXT",
                          "DATA/SUB/TOOL.EXE", "HELP/INDEX.HLP"})
    write_file(f.product / rel, rel, t);
  PackOptions o = f.options();
  // DATA/USER.DAT is caught by the second pattern, while NOTES.TXT is named by its full path.
  // TOOL.EXE beside it matches nothing, which splits DATA/SUB between both sections.
  o.keep = {"CONFIG.DAT", "**/*.DAT", "DATA/SUB/NOTES.TXT"};
  f.pack(o);

  Payload p = read_payload(FileSource(f.output.string()));
  EXPECT_EQ(kinds_and_names(p), (std::vector<std::string>{
                                    "KEEP",
                                    "DIR .",
                                    "FILE CONFIG.DAT",
                                    "DIR DATA",
                                    "FILE USER.DAT",
                                    "DIR DATA\\SUB",
                                    "FILE NOTES.TXT",
                                    "REPLACE",
                                    "DIR .",
                                    "FILE PROG.EXE",
                                    "DIR DATA",  // a parent named again: it may be new in an update
                                    "DIR DATA\\SUB",
                                    "FILE TOOL.EXE",
                                    "DIR HELP",
                                    "FILE INDEX.HLP",
                                }));
  EXPECT_TRUE(p.problems.empty()) << p.problems.front().message;

  // A fresh installation writes every file where it belongs; an update
  // installation passes over the keep section and still puts every
  // replace-section file into the same directory.
  EXPECT_EQ(
      install_targets(p, false),
      (std::vector<std::string>{". <- CONFIG.DAT", "DATA <- USER.DAT", "DATA\\SUB <- NOTES.TXT",
                                ". <- PROG.EXE", "DATA\\SUB <- TOOL.EXE", "HELP <- INDEX.HLP"}));
  // The three kept files are gone, and TOOL.EXE still lands in DATA\SUB, because the replace
  // section names its directories again and does not lean on those of the keep section.
  EXPECT_EQ(
      install_targets(p, true),
      (std::vector<std::string>{". <- PROG.EXE", "DATA\\SUB <- TOOL.EXE", "HELP <- INDEX.HLP"}));
  // Every file record carries its stamp; markers and directories carry none.
  for (const auto& e : p.entries) {
    if (e.kind == ENTRY_FILE) {
      // The time is even in its seconds and within the range of the stamp, so it comes back
      // exactly.
      EXPECT_EQ(time_from_dos_stamp(e.stamp), t) << e.name;
    }
  }
}

// CONFIG.DAT gets no special treatment without a pattern: it is stored to be replaced, which means
// an update would overwrite it. That is why the pack goes through but warns.
TEST(Pack, WithoutKeepPatternsEverythingIsOneReplaceSection) {
  Fixture f;
  write_file(f.product / "A.TXT", "a");
  write_file(f.product / "CONFIG.DAT", "c");
  f.pack(f.options());
  Payload p = read_payload(FileSource(f.output.string()));
  EXPECT_EQ(kinds_and_names(p),
            (std::vector<std::string>{"REPLACE", "DIR .", "FILE A.TXT", "FILE CONFIG.DAT"}));
  EXPECT_TRUE(f.warned("CONFIG.DAT is in a replace section"));
}

// Each row sets up one oddity and is packed twice. The first pack has to warn and still give an
// installer that verifies; the second, with strict set, has to refuse with the same words.
TEST(Pack, WarnsAboutWhatTheInstallerWouldGetWrongAndStrictRefusesIt) {
  struct Case {
    const char* name;
    // Gets both the fixture and the options, because some oddities lie in the product tree and
    // others in the patterns or the stub.
    std::function<void(Fixture&, PackOptions&)> setup;
    const char* warning;
  } cases[] = {
      {"no CONFIG.DAT", [](Fixture& f, PackOptions&) { write_file(f.product / "A.TXT", "a"); },
       "no CONFIG.DAT in its top directory"},
      {"CONFIG.DAT only below the top",
       [](Fixture& f, PackOptions& o) {
         write_file(f.product / "DATA/CONFIG.DAT", "a");
         o.keep = {"**"};
       },
       "no CONFIG.DAT in its top directory"},
      {"lower-case names",
       [](Fixture& f, PackOptions& o) {
         // Directories count as names too: config.dat, data and data/read.me make the 3 of the
         // message. The upper-case pattern still finds the lower-case file.
         write_file(f.product / "config.dat", "a");
         write_file(f.product / "data/read.me", "b");
         o.keep = {"CONFIG.DAT"};
       },
       "3 names were upper-cased for MS-DOS (config.dat, data, data/read.me)"},
      {"a keep pattern that matches nothing",
       [](Fixture& f, PackOptions& o) {
         write_file(f.product / "CONFIG.DAT", "a");
         o.keep = {"CONFIG.DAT", "SAVES/**"};
       },
       "--keep 'SAVES/**' matches no file"},
      {"a keep pattern that names a directory",
       [](Fixture& f, PackOptions& o) {
         // The pattern is in lower case and the directory in upper case. The message quotes the
         // pattern as given, but the advice in it uses the directory's real spelling.
         write_file(f.product / "CONFIG.DAT", "a");
         write_file(f.product / "DATA/SUB/USER.DAT", "u");
         o.keep = {"CONFIG.DAT", "data/sub"};
       },
       "--keep 'data/sub' names the directory DATA/SUB, and a pattern matches files, not "
       "directories: keep everything below it with --keep 'DATA/SUB/**'"},
      {"a time before 1980",
       [](Fixture& f, PackOptions& o) {
         // A stamp has no year before 1980, so the time is moved to the first one it can hold and
         // the file is packed all the same.
         write_file(f.product / "CONFIG.DAT", "a", local_time(1975, 1, 1, 0, 0, 0));
         o.keep = {"CONFIG.DAT"};
       },
       "CONFIG.DAT: its time lies outside 1980-2107; stored as 1980-01-01 00:00:00"},
      {"the kit's demo texts",
       [](Fixture& f, PackOptions& o) {
         write_file(f.product / "CONFIG.DAT", "a");
         o.keep = {"CONFIG.DAT"};
         write_bytes(f.stub, demo_stub());
       },
       "the installer would show the kit's demo title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    PackOptions o = f.options();
    c.setup(f, o);
    f.pack(o);
    EXPECT_TRUE(f.warned(c.warning)) << (f.warnings.empty() ? "no warning" : f.warnings.front());
    // A warning must not cost anything but the message: the installer that came with it has no
    // errors.
    FileSource source(f.output.string());
    EXPECT_TRUE(verify_installer(source, {}).errors.empty());

    // --strict: the same words as an error, and nothing written.
    write_file(f.output, "previous installer");
    o.strict = true;
    // The first pack filled the list. It has to be empty before the strict one, because the check
    // below is that strict mode sends nothing to the hook.
    f.warnings.clear();
    try {
      f.pack(o);
      ADD_FAILURE() << "packed under --strict";
    } catch (const Error& e) {
      // The error carries its lines separately, each with its own prefix. One line has to match; a
      // row may cause other warnings beside the one it is about.
      EXPECT_TRUE(std::any_of(e.lines().begin(), e.lines().end(), [&](const std::string& l) {
        return l.starts_with("--strict: ") && l.find(c.warning) != std::string::npos;
      })) << e.what();
    }
    EXPECT_TRUE(f.warnings.empty());
    EXPECT_EQ(read_file(f.output), "previous installer");
    EXPECT_EQ(f.output_dir_listing(), std::vector<std::string>{"SETUP.EXE"});
  }
}

// Compares the whole list of warnings and not a part of one, so the wording follows exactly which
// of the two texts is still unset.
TEST(Pack, NamesTheDemoTextsThatWouldBeShipped) {
  // Only a text that nobody set, and only while it is the kit's own.
  const std::string title = product_text.title, notice = product_text.notice;
  struct Case {
    const char* name;
    std::optional<std::string> title, notice;
    std::string manifest;
    // No value means that no warning at all is expected. That includes a title set to the demo's
    // own words: setting it counts, not what it says.
    std::optional<std::string> warning;
  } cases[] = {
      {"neither set", std::nullopt, std::nullopt, "",
       "the installer would show the kit's demo title '" + title + "' and notice '" + notice +
           "' (set them with --title and --notice or in the manifest)"},
      {"title set", "Product", std::nullopt, "",
       "the installer would show the kit's demo notice '" + notice +
           "' (set the notice with --notice or in the manifest)"},
      {"notice in the manifest", std::nullopt, std::nullopt, "notice = \"(c) Vendor\"\n",
       "the installer would show the kit's demo title '" + title +
           "' (set the title with --title or in the manifest)"},
      {"both set", "Product", "(c) Vendor", "", std::nullopt},
      {"both set, the title to the demo's own", title, "(c) Vendor", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.product / "CONFIG.DAT", "a");
    write_bytes(f.stub, demo_stub());
    PackOptions o = f.options();
    // Keeps the warning about CONFIG.DAT in a replace section out of the exact comparison below.
    o.keep = {"CONFIG.DAT"};
    o.title = c.title;
    o.notice = c.notice;
    // The option is left unset for rows without a manifest, so that those go through the same path
    // as a pack with no --manifest.
    if (!c.manifest.empty()) {
      write_file(f.tmp / "m.toml", c.manifest);
      o.manifest = f.tmp / "m.toml";
    }
    f.pack(o);
    if (c.warning) {
      EXPECT_EQ(f.warnings, std::vector<std::string>{*c.warning});
    } else {
      EXPECT_EQ(f.warnings, std::vector<std::string>{});
    }
  }
}

// One tree holds a bad name of several kinds, and a single error has to list them all, so that a
// user can mend the tree in one go instead of finding one fault per run.
TEST(Pack, ReportsEveryProblemOfTheTreeAtOnce) {
  Fixture f;
  write_file(f.product / "CONFIG.DAT", "c");
  write_file(f.product / "MY FILE.TXT", "x");
  write_file(f.product / "AUX.TXT", "x");
  write_file(f.product / "A.TXT", "x");
  // Both files can exist only where names differ by case; the clash arises when they are
  // upper-cased.
  write_file(f.product / "a.txt", "y");
  write_file(f.product / "LONGNAMEDDIR/B.TXT", "x");           // the directory's name
  write_file(f.product / "LONGNAMEDDIR/also bad", "x");        // and one inside it
  write_file(f.product / "ABCDEFGH/ABCDE/C.TXT", "x");         // a path of 14
  write_file(f.product / "ABCDEFGH/ABCDE/DEEPER/D.TXT", "x");  // (said once)
  fs::create_symlink(f.tmp / "elsewhere", f.product / "LINK");
  ::mkfifo((f.product / "PIPE").c_str(), 0644);
  write_file(f.output, "previous installer");
  // Messages begin with the full path, which differs on every run, so the expected lines are built
  // from it.
  const std::string p = f.product.string();
  try {
    f.pack(f.options());
    ADD_FAILURE() << "packed";
  } catch (const Error& e) {
    // In the order of the sorted walk, one line each.
    EXPECT_EQ(e.lines(),
              (std::vector<std::string>{
                  p + "/ABCDEFGH/ABCDE: directory path ABCDEFGH\\ABCDE cannot be stored: the "
                      "path has 14 characters (13 at most)",
                  p + "/AUX.TXT: 'AUX.TXT' cannot be an MS-DOS 8.3 name: 'AUX' is the name of an "
                      "MS-DOS device",
                  p + "/LINK: a symbolic link; the installer holds only files and directories "
                      "(copy the file in, or exclude it in a manifest)",
                  p + "/LONGNAMEDDIR: 'LONGNAMEDDIR' cannot be an MS-DOS 8.3 name: the base name "
                      "has 12 characters (8 at most)",
                  p + "/LONGNAMEDDIR/also bad: 'also bad' cannot be an MS-DOS 8.3 name: ' ' is "
                      "not allowed in an MS-DOS name",
                  p + "/MY FILE.TXT: 'MY FILE.TXT' cannot be an MS-DOS 8.3 name: ' ' is not "
                      "allowed in an MS-DOS name",
                  p + "/PIPE: not a regular file or a directory",
                  p + ": 'A.TXT' and 'a.txt' are the same name on MS-DOS (A.TXT)",
              }));
  }
  // An earlier installer at the output path is still there unchanged, and no temporary file lies
  // beside it.
  EXPECT_EQ(read_file(f.output), "previous installer");
  EXPECT_EQ(f.output_dir_listing(), std::vector<std::string>{"SETUP.EXE"});
}

// The pattern is matched without regard to case and the records hold the upper-case form of files
// and directories alike.
TEST(Pack, UpperCasedNamesAreStoredUpperCase) {
  Fixture f;
  write_file(f.product / "config.dat", "c");
  write_file(f.product / "data/read.me", "r");
  PackOptions o = f.options();
  o.keep = {"config.dat"};
  f.pack(o);
  Payload p = read_payload(FileSource(f.output.string()));
  EXPECT_EQ(kinds_and_names(p), (std::vector<std::string>{"KEEP", "DIR .", "FILE CONFIG.DAT",
                                                          "REPLACE", "DIR DATA", "FILE READ.ME"}));
}

// ---------------------------------------------------------------------------
// Reproducibility
// ---------------------------------------------------------------------------

TEST(Pack, TheSameInputsGiveTheSameBytes) {
  // Packs three times: the same tree twice, under two output names, and then a second tree with
  // equal contents and times that was created in reverse. Equal bytes mean that neither the
  // output's name, nor the product's path, nor the order of the directory entries gets into the
  // file.
  Fixture f;
  make_product(f.product);
  fs::path other_product = f.tmp / "other";
  make_product(other_product, /*reverse_order=*/true);  // other creation order, same tree

  PackOptions o = f.options();
  o.keep = {"CONFIG.DAT", "DATA/**"};
  o.title = "Same";
  f.pack(o);
  auto first = read_bytes(f.output);
  o.output = f.tmp / "out" / "AGAIN.EXE";
  f.pack(o);
  EXPECT_EQ(read_bytes(o.output), first);
  o.product_dir = other_product;
  o.output = f.tmp / "out" / "OTHER.EXE";
  f.pack(o);
  EXPECT_EQ(read_bytes(o.output), first);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// A product whose first file spans several parse blocks of 64 KiB (the
// last one short), followed by small files, an empty one among them.
constexpr size_t TEST_BLOCK_BYTES = size_t(64) << 10;

void make_threaded_product(const fs::path& p) {
  // 430000 bytes make 7 blocks of 65536: six full ones take 393216 and leave 36784 for the last.
  // Noise in the middle gives blocks that compress far worse than their neighbours. The fixed
  // seeds make the same contents each time.
  write_file(p / "BIG.DAT", text_of(300000, 21) + noise_of(30000, 22) + text_of(100000, 23));
  write_file(p / "CONFIG.DAT", "c");
  write_file(p / "DATA/A.TXT", text_of(5000, 24));
  write_file(p / "DATA/EMPTY.TXT", "");
  write_file(p / "DATA/B.BIN", noise_of(70000, 25));
  write_file(p / "Z.TXT", text_of(50000, 26));
}

TEST(Pack, TheInstallerIsTheSameWhateverTheThreadCount) {
  // Every level and both literal settings: the blocks of BIG.DAT and the
  // small files are compressed on up to 8 threads at once, and the bytes
  // and the progress come out as with one. The progress ends at the
  // product's size and never goes back.
  for (const char* level : {"fast", "default", "best"}) {
    for (Literals literals : {Literals::binary, Literals::automatic}) {
      Fixture f;
      make_threaded_product(f.product);
      // Summed from the files on disk, to have a figure for the progress and the summary that does
      // not come from pack itself.
      uint64_t product_bytes = 0;
      for (const auto& e : fs::recursive_directory_iterator(f.product))
        if (e.is_regular_file()) product_bytes += e.file_size();
      PackOptions o = f.options();
      o.keep = {"CONFIG.DAT"};
      // Sets the block size explicitly, so that BIG.DAT is split as the constant above says,
      // whatever the default is.
      o.block_bytes = TEST_BLOCK_BYTES;
      o.compression.level = parse_level(level);
      o.compression.literals = literals;
      std::vector<uint8_t> one_thread;
      // One thread has to come first: its output is the reference that the other counts are
      // compared with.
      for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::string(level) + (literals == Literals::binary ? " binary" : " auto") +
                     ", " + std::to_string(threads) + " threads");
        o.threads = threads;
        std::vector<PackProgress> calls;
        PackHooks hooks;
        // The list is a plain vector without a lock, so this relies on pack not making two
        // progress calls at the same time.
        hooks.progress = [&](const PackProgress& p) { calls.push_back(p); };
        PackSummary s = kit::pack(o, hooks);
        const std::vector<uint8_t> out = read_bytes(f.output);
        if (threads == 1) {
          one_thread = out;
          // Only the reference is verified. The others have to be byte for byte the same, so
          // verifying them again would add nothing.
          VerifyReport v = verify_installer(FileSource(f.output.string()), {});
          EXPECT_TRUE(v.errors.empty()) << v.errors.front();
          EXPECT_EQ(v.inspection.bytes_expanded, product_bytes);
        } else {
          EXPECT_TRUE(out == one_thread);
        }
        EXPECT_EQ(s.bytes_in, product_bytes);
        // Stops here if there was no call, because back() on an empty vector is undefined.
        ASSERT_FALSE(calls.empty());
        for (size_t k = 1; k < calls.size(); ++k) {
          // Equal values are allowed from one call to the next; only a step back is an error.
          EXPECT_LE(calls[k - 1].bytes_done, calls[k].bytes_done);
          EXPECT_LE(calls[k - 1].files_done, calls[k].files_done);
        }
        EXPECT_EQ(calls.back().bytes_done, product_bytes);
        EXPECT_EQ(calls.back().bytes_total, product_bytes);
        EXPECT_EQ(calls.back().files_done, 6u);
        EXPECT_EQ(calls.back().files_total, 6u);
      }
    }
  }
}

// The two rows stop the pack from different sides: one through an input that changes, the other
// through an output that grows too large. Each runs with one thread and with three.
TEST(Pack, AnErrorWhileOtherThreadsWorkStopsThePackAndWritesNothing) {
  // Z.TXT changes while the blocks of BIG.DAT are being compressed (at the
  // first progress report), before pack reads it; or the installer grows
  // past its limit in the middle of BIG.DAT. Whatever the number of
  // threads, the same message and nothing written.
  const struct {
    const char* name;
    // Also tells the rows apart: the hook changes Z.TXT only where this is the normal limit.
    uint64_t size_max;
    const char* message;
  } cases[] = {
      {"a file changed", INSTALLER_SIZE_MAX, "Z.TXT changed while it was being packed"},
      {"the installer too large", 100000,
       "larger than 100000 bytes, the most that its signed 32-bit offsets can address (at "
       "BIG.DAT)"},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      Fixture f;
      make_threaded_product(f.product);
      write_file(f.output, "previous installer");
      PackOptions o = f.options();
      o.block_bytes = TEST_BLOCK_BYTES;
      o.threads = threads;
      o.installer_size_max = c.size_max;
      bool changed = false;
      PackHooks hooks;
      hooks.progress = [&](const PackProgress&) {
        // Does its work once, and only in the row about a changed file. Z.TXT sorts last, so it
        // has not been read at the first report, and its new 7 bytes in place of 50000 cannot pass
        // for the old file.
        if (changed || c.size_max != INSTALLER_SIZE_MAX) return;
        write_file(f.product / "Z.TXT", "changed");
        changed = true;
      };
      try {
        kit::pack(o, hooks);
        ADD_FAILURE() << "packed";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      EXPECT_EQ(read_file(f.output), "previous installer");
      EXPECT_EQ(f.output_dir_listing(), std::vector<std::string>{"SETUP.EXE"});
    }
  }
}

// ---------------------------------------------------------------------------
// Limits: refused before anything is written
// ---------------------------------------------------------------------------

TEST(Pack, LimitsAreRefusedBeforeAnythingIsWritten) {
  // Each row is one reason to refuse, set up on top of two files that are fine by themselves. The
  // shared loop then checks three things: the message, that the earlier installer is unchanged,
  // and that nothing else lies beside it.
  struct Case {
    const char* name;
    std::function<void(Fixture&, PackOptions&)> setup;
    // A part of the error text. Numbers in it are one over the limit they name: a title of 67
    // characters where 66 fit, a notice of 72 where 71 fit.
    const char* message;
  } cases[] = {
      {"base name over 8",
       [](Fixture& f, PackOptions&) { write_file(f.product / "LONGNAME1.TXT", "x"); },
       "'LONGNAME1.TXT' cannot be an MS-DOS 8.3 name: the base name has 9 characters"},
      {"extension over 3", [](Fixture& f, PackOptions&) { write_file(f.product / "A.TEXT", "x"); },
       "the extension has 4 characters"},
      {"space in a name",
       [](Fixture& f, PackOptions&) { write_file(f.product / "MY FILE.TXT", "x"); },
       "' ' is not allowed"},
      {"dot file", [](Fixture& f, PackOptions&) { write_file(f.product / ".hidden", "x"); },
       "no base name before the dot"},
      {"device name", [](Fixture& f, PackOptions&) { write_file(f.product / "AUX.TXT", "x"); },
       "'AUX' is the name of an MS-DOS device"},
      {"the installer's temporary name",
       [](Fixture& f, PackOptions&) { write_file(f.product / "~KITTMP.$$$", "x"); },
       "~KITTMP.$$$: the installer decodes files under the name ~KITTMP.$$$"},
      {"the installer's temporary name for CONFIG.DAT, lower case, below the top",
       [](Fixture& f, PackOptions&) { write_file(f.product / "DATA/~kitcfg.$$$", "x"); },
       "DATA/~kitcfg.$$$: the installer decodes files under the name ~KITCFG.$$$"},
      {"a temporary name of a batch of files",
       [](Fixture& f, PackOptions&) { write_file(f.product / "~KITTMP.$07", "x"); },
       "~KITTMP.$07: the installer decodes files under the name ~KITTMP.$07"},
      {"bad directory name",
       [](Fixture& f, PackOptions&) { write_file(f.product / "SUB.DIR.X/A.TXT", "x"); },
       "more than one dot"},
      {"directory path over 13",
       [](Fixture& f, PackOptions&) { write_file(f.product / "ABCDEFGH/ABCDE/A.TXT", "x"); },
       "directory path ABCDEFGH\\ABCDE cannot be stored: the path has 14 characters (13 at most)"},
      {"two names for one MS-DOS name",
       [](Fixture& f, PackOptions&) {
         write_file(f.product / "A.TXT", "x");
         write_file(f.product / "a.txt", "y");
       },
       "'A.TXT' and 'a.txt' are the same name on MS-DOS"},
      {"symbolic link",
       [](Fixture& f, PackOptions&) {
         // The target exists, so the link is refused for being a link and not because it leads
         // nowhere.
         write_file(f.tmp / "elsewhere.txt", "x");
         fs::create_symlink(f.tmp / "elsewhere.txt", f.product / "LINK.TXT");
       },
       "LINK.TXT: a symbolic link"},
      {"fifo", [](Fixture& f, PackOptions&) { ::mkfifo((f.product / "PIPE").c_str(), 0644); },
       "PIPE: not a regular file or a directory"},
      {"unreadable file",
       [](Fixture& f, PackOptions&) {
         write_file(f.product / "SECRET.DAT", "x");
         fs::permissions(f.product / "SECRET.DAT", fs::perms::none);
       },
       "SECRET.DAT: cannot read"},
      {"no files", [](Fixture& f, PackOptions&) { fs::create_directories(f.product / "EMPTY"); },
       "no files to pack"},
      {"product is not a directory",
       [](Fixture& f, PackOptions& o) { o.product_dir = f.tmp / "missing"; }, "not a directory"},
      {"output inside the product",
       [](Fixture& f, PackOptions& o) { o.output = f.product / "SETUP.EXE"; },
       "the output lies inside the product directory"},
      {"output directory missing",
       [](Fixture& f, PackOptions& o) { o.output = f.tmp / "nowhere" / "SETUP.EXE"; },
       "does not exist"},
      {"output to standard output", [](Fixture&, PackOptions& o) { o.output = "-"; },
       "an installer cannot be written to standard output"},
      {"output to a device", [](Fixture&, PackOptions& o) { o.output = "/dev/null"; },
       "/dev/null: is a character device"},
      {"installer over the size limit",
       [](Fixture& f, PackOptions& o) {
         // Noise hardly compresses, so 5000 bytes of it go past a limit of 4000. A.TXT comes
         // earlier in the order and is small, so the message has to name BIG.BIN as the place.
         write_file(f.product / "BIG.BIN", noise_of(5000, 9));
         o.installer_size_max = 4000;
       },
       "larger than 4000 bytes, the most that its signed 32-bit offsets can address (at BIG.BIN)"},
      {"title too long",
       [](Fixture&, PackOptions& o) { o.title = std::string(PRODUCT_TITLE_MAX + 1, 'T'); },
       "67 characters; the installation screen has room for 66"},
      {"notice too long",
       [](Fixture&, PackOptions& o) { o.notice = std::string(PRODUCT_NOTICE_MAX + 1, 'N'); },
       "72 characters; the installation screen has room for 71"},
      {"title not printable ASCII", [](Fixture&, PackOptions& o) { o.title = "Caf\xc3\xa9"; },
       "byte 0xC3 is not printable"},
      {"notice with a control character",
       [](Fixture&, PackOptions& o) { o.notice = "line\nbreak"; }, "byte 0x0A is not printable"},
      {"title holding the marker",
       [](Fixture&, PackOptions& o) { o.title = "Get " PRODUCT_MARKER " here"; },
       "it holds the product text marker \"KIT:PRODUCT:TEXT\", which must occur once"},
      {"text but no marker in the stub",
       [](Fixture& f, PackOptions& o) {
         // A title has to be set: it is what makes pack need a block to write into.
         write_bytes(f.stub, plain_stub(false));
         o.title = "T";
       },
       "the stub has no product text block"},
      {"marker twice in the stub",
       [](Fixture& f, PackOptions& o) {
         // A second complete block behind the first. With two markers there is no telling which
         // one the program shows, so pack must not choose.
         auto s = plain_stub();
         auto b = text_block("x", "y");
         s.insert(s.end(), b.begin(), b.end());
         write_bytes(f.stub, s);
         o.notice = "N";
       },
       "occurs 2 times in the stub"},
      {"MZ stub with an image past its end",
       [](Fixture& f, PackOptions&) {
         // The header is written for 1000 bytes and the file is then cut to 900, so the count and
         // the file disagree.
         auto s = mz_stub(1000, 0);
         s.resize(900);
         write_bytes(f.stub, s);
       },
       "the MZ header counts a 1000-byte image, but the file has only 900"},
      {"missing stub file", [](Fixture& f, PackOptions& o) { o.stub = f.tmp / "no-stub"; },
       "cannot open the stub"},
      {"manifest leaves a file out",
       [](Fixture& f, PackOptions& o) {
         // Covers CONFIG.DAT but not the A.TXT that the loop adds, and a file without a section is
         // an error, not a file left out in silence.
         write_file(f.tmp / "m.toml", "[[section]]\nmode = \"keep\"\nfiles = [\"CONFIG.DAT\"]\n");
         o.manifest = f.tmp / "m.toml";
       },
       "A.TXT is in no section"},
      {"manifest and --keep",
       [](Fixture& f, PackOptions& o) {
         // The manifest is complete on its own, so only its use together with --keep can be at
         // fault.
         write_file(f.tmp / "m.toml", "[[section]]\nmode = \"keep\"\nfiles = [\"**\"]\n");
         o.manifest = f.tmp / "m.toml";
         o.keep = {"CONFIG.DAT"};
       },
       "--keep cannot be combined"},
      {"broken manifest",
       [](Fixture& f, PackOptions& o) {
         write_file(f.tmp / "m.toml", "[compression]\nlevel = \"huge\"\n");
         o.manifest = f.tmp / "m.toml";
       },
       "m.toml:2: level 'huge'"},
      {"bad --keep pattern", [](Fixture&, PackOptions& o) { o.keep = {"DATA\\X"}; },
       "--keep 'DATA\\X': '\\' in a pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.product / "A.TXT", "a");
    write_file(f.product / "CONFIG.DAT", "c");
    PackOptions o = f.options();
    // Runs after the two common files exist and the options are filled in, so a row can add to
    // either or override it.
    c.setup(f, o);
    // The two common files would make the product valid again. With them gone, only the empty
    // directory from the setup is left.
    if (std::string(c.name) == "no files") {
      fs::remove(f.product / "A.TXT");
      fs::remove(f.product / "CONFIG.DAT");
    }
    if (std::string(c.name) == "unreadable file" && ::geteuid() == 0) {
      continue;  // root reads any file
    }
    // An installer from an earlier run must survive a failed one untouched.
    write_file(f.output, "previous installer");
    try {
      f.pack(o);
      ADD_FAILURE() << "packed";
    } catch (const Error& e) {
      // Looks for a part only, as many messages begin with a path that differs on every run.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(f.output), "previous installer");
    EXPECT_EQ(f.output_dir_listing(), std::vector<std::string>{"SETUP.EXE"});
  }
}

TEST(Pack, AFileChangedAfterTheWalkStopsThePackAndWritesNothing) {
  // The walk's warnings come after it and before any file is read: the
  // moment to change a file under pack.
  const struct {
    const char* name;
    // Gets the path of Z.TXT and may be called more than once in a pack, so doing it again has to
    // leave the same result.
    std::function<void(const fs::path&)> change;
    const char* message;
  } cases[] = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 10); },
       "Z.TXT changed while it was being packed"},
      {"replaced by a FIFO",
       [](const fs::path& p) {
         // An ordinary open of a FIFO for reading waits for a writer, and none comes here. A pack
         // that opened the path without checking its kind would hang in this row instead of
         // failing.
         fs::remove(p);
         ::mkfifo(p.c_str(), 0644);
       },
       "Z.TXT changed while it was being packed (it is a FIFO now)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.product / "CONFIG.DAT", "c");
    // Its lower-case name causes a warning, and that warning is what calls the hook.
    write_file(f.product / "lower.txt", "warns: upper-cased");
    write_file(f.product / "Z.TXT", std::string(50000, 'z'));
    write_file(f.output, "previous installer");
    PackHooks hooks;
    // Uses the warning hook as a point in time: the walk has already noted the size and kind of
    // Z.TXT, and its contents have not been read. CONFIG.DAT can warn as well, since no keep
    // pattern is set.
    hooks.warning = [&](const std::string&) { c.change(f.product / "Z.TXT"); };
    try {
      kit::pack(f.options(), hooks);
      ADD_FAILURE() << "packed";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(f.output), "previous installer");
    EXPECT_EQ(f.output_dir_listing(), std::vector<std::string>{"SETUP.EXE"});
  }
}

// ---------------------------------------------------------------------------
// Stubs and product texts
// ---------------------------------------------------------------------------

TEST(Stub, APlainStubIsKeptWholeAndThePayloadFollowsIt) {
  Fixture f;
  write_file(f.product / "A.TXT", "a");
  PackOptions o = f.options();
  o.plain = true;  // the stub's payload_offset stays 0, as it is
  f.pack(o);
  auto stub = plain_stub();
  auto out = read_bytes(f.output);
  // Checked first because the comparison below reads as many bytes of the output as the stub has.
  ASSERT_GT(out.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), out.begin()));
  // The first record starts right behind the stub, with no gap or padding in between.
  EXPECT_EQ(read_payload(FileSource(f.output.string())).first_entry_offset, stub.size());
}

TEST(Stub, AnMzStubIsCutAtItsImageEnd) {
  struct Case {
    // The sizes cover a part-filled last page (1000 and 700), a full one (1024) and a single full
    // page (512), with and without bytes to drop.
    uint16_t image;
    size_t junk;
  } cases[] = {{1000, 300}, {1024, 5}, {700, 0}, {512, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "image " << c.image << ", junk " << c.junk);
    Fixture f;
    write_file(f.product / "A.TXT", "a");
    auto stub = mz_stub(c.image, c.junk);
    write_bytes(f.stub, stub);
    PackOptions o = f.options();
    o.plain = true;  // the stub's payload_offset stays 0, as it is
    PackSummary s = f.pack(o);
    // Counts the part that was kept, not the size of the stub file: for the first row 1000 and not
    // 1300.
    EXPECT_EQ(s.stub_bytes, c.image);
    auto out = read_bytes(f.output);
    EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + c.image, out.begin()));
    FileSource source(f.output.string());
    VerifyReport v = verify_installer(source, {});
    // The reader finds the payload by the same image end that pack cut at. If the two disagreed by
    // a byte, the records would not be found where they start.
    EXPECT_EQ(v.inspection.payload.first_entry_offset, c.image);
    EXPECT_EQ(v.inspection.stub.image_end, c.image);
    EXPECT_TRUE(v.warnings.empty()) << v.warnings.front();
    EXPECT_TRUE(v.errors.empty()) << v.errors.front();
  }
}

// A Windows program: an MZ header whose image is only the MS-DOS part in
// front (128 bytes here), and e_lfanew (0x3C) pointing at the PE headers
// behind it. Such a stub is kept whole, whatever the MZ header says, and
// named by the machine of its PE headers (or said to be unreadable); one
// that only looks like it is cut at its MZ image end as before.
TEST(Stub, AWindowsStubIsKeptWhole) {
  struct Case {
    const char* name;
    PeShape shape;
    // Counted in 16 bytes: 4 make a header of 64, which just holds the four bytes at 0x3C; 2 make
    // one of 32, which ends before them, so what stands there is not taken for an offset.
    uint16_t header_paragraphs;
    // 508 puts the 4-byte signature at the very end of the 512-byte file, so the file header that
    // should follow at 512 is missing. 100000 lies past the end.
    uint32_t new_header_at;
    const char* signature;
    // Whether the stub stays whole. It is true for headers that are cut off as well: the signature
    // alone decides that, and the trouble becomes a warning.
    bool kept;
    std::string target, warning;
  } cases[] = {
      {"PE headers behind the MS-DOS part", {}, 4, 128, "PE", true, "Windows x86", ""},
      {"an x86-64 program", {.machine = 0x8664}, 4, 128, "PE", true, "Windows x86-64", ""},
      {"an unknown machine", {.machine = 0x1C4}, 4, 128, "PE", true, "Windows machine 0x1C4", ""},
      {"PE headers cut off",
       {.raw_sizes = {}},
       4,
       508,
       "PE",
       true,
       "Windows",
       "the PE headers cannot be read: the PE file header at offset 512 is cut off"},
      {"a header too short to hold e_lfanew", {}, 2, 128, "PE", false, "", ""},
      {"e_lfanew past the end of the file", {}, 4, 100000, "PE", false, "", ""},
      {"no PE signature there", {}, 4, 128, "NE", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.product / "A.TXT", "a");
    // Starts from a complete PE program and then overwrites the MZ fields that decide the cut. One
    // page with 128 bytes in it gives an image end of 0 + 128.
    auto stub = make_pe_stub(c.shape);
    store_le16(&stub[2], 128);  // an MZ image of 128 bytes
    store_le16(&stub[4], 1);
    store_le16(&stub[8], c.header_paragraphs);
    store_le32(&stub[0x3C], c.new_header_at);
    if (c.shape.raw_sizes.empty()) {
      // The signature in the last 4 bytes; the block in front of it.
      stub.resize(512);
      // Written again because the resize may have cut off the one that the builder put in. At 256
      // it ends before the signature at 508.
      auto block = text_block("Windows title", "Windows notice");
      std::copy(block.begin(), block.end(), stub.begin() + 256);
    }
    // Leaves out the row whose offset lies past the end, where these writes would go outside the
    // vector. A signature is two letters and two zero bytes.
    if (c.new_header_at + 4 <= stub.size()) {
      stub[c.new_header_at] = uint8_t(c.signature[0]);
      stub[c.new_header_at + 1] = uint8_t(c.signature[1]);
      stub[c.new_header_at + 2] = stub[c.new_header_at + 3] = 0;
    }
    write_bytes(f.stub, stub);
    EXPECT_EQ(is_pe_image(stub), c.kept);
    PackOptions o = f.options();
    o.plain = true;  // the stub's payload_offset stays 0, as it is
    // For these rows the MZ count holds and 128 bytes remain. There is no block left in them to
    // name a target from, so the remaining checks are for kept stubs only.
    if (!c.kept) {
      // Cut at 128 bytes, the product text block goes with the rest.
      EXPECT_EQ(f.pack(o).stub_bytes, 128u);
      continue;
    }
    EXPECT_EQ(f.pack(o).stub_bytes, stub.size());
    auto out = read_bytes(f.output);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), out.begin()));
    // Named by its machine when the table of the kit's programs has it.
    const KnownProgram known[] = {{"windows", "9.9", *program_digest(stub)}};
    // The table has a single row, made from this very stub. The installer has to be recognised by
    // the digest of the program in front of its payload, and the description is put together from
    // that row's version and the machine in the PE headers.
    VerifyReport v = verify_installer(FileSource(f.output.string()), known);
    EXPECT_EQ(v.inspection.stub.target, c.target);
    EXPECT_EQ(v.inspection.stub.describe(), "the kit's installer program 9.9 for " + c.target);
    // A stub that is kept whole has no MZ image end to report, though its MZ header does give one.
    EXPECT_FALSE(v.inspection.stub.image_end);
    if (c.warning.empty()) {
      EXPECT_TRUE(v.warnings.empty()) << v.warnings.front();
    } else {
      ASSERT_EQ(v.warnings.size(), 1u);
      EXPECT_NE(v.warnings[0].find(c.warning), std::string::npos) << v.warnings[0];
    }
  }
}

// The end is (pages - 1) * 512 plus the last page's bytes: 2 * 512 + 100 = 1124 for the first row.
// With 0 in the last page it is full: 2 * 512 = 1024. A count of 512 is refused, as a full page is
// written as 0.
TEST(Stub, ImageEndFollowsTheHeaderFields) {
  struct Case {
    const char* name;
    uint16_t last_page, pages;
    size_t file_bytes;
    // No value in the rows that expect an error, where the call has to throw before there is
    // anything to compare.
    std::optional<uint64_t> end;
    const char* error;
  } cases[] = {
      {"partial last page", 100, 3, 2000, 1124, nullptr},
      {"full last page", 0, 2, 1024, 1024, nullptr},
      {"one page", 28, 1, 28, 28, nullptr},
      {"no pages", 0, 0, 1000, std::nullopt, "counts 0 pages"},
      {"last page too big", 512, 2, 2000, std::nullopt, "512 bytes in the last page"},
      {"image past the file", 0, 4, 2000, std::nullopt,
       "2048-byte image, but the file has only 2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeros apart from the fields set below. The size alone decides whether the image fits: 4 full
    // pages are 2048 bytes and do not fit in 2000.
    std::vector<uint8_t> file(c.file_bytes, 0);
    file[0] = 'M', file[1] = 'Z';
    store_le16(&file[2], c.last_page);
    store_le16(&file[4], c.pages);
    file[8] = 1;  // a 16-byte header
    try {
      // In a row that expects an error the comparison is never finished if the call throws as it
      // should; if it returns, the next line fails the test.
      EXPECT_EQ(mz_image_end(file, "stub"), c.end);
      EXPECT_FALSE(c.error);
    } catch (const Error& e) {
      // Stops on an unexpected error, because the search below cannot take a null pointer.
      ASSERT_TRUE(c.error) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Two different answers: a file that does not begin with MZ has no image end and that is no
  // error, while one that does but is too short for the header fields is refused.
  const std::vector<uint8_t> elf = {0x7F, 'E', 'L', 'F', 0, 0};
  EXPECT_FALSE(mz_image_end(elf, "stub"));
  const std::vector<uint8_t> short_mz = {'M', 'Z', 0, 0};
  EXPECT_THROW(mz_image_end(short_mz, "stub"), Error);
}

TEST(Stub, TitleAndNoticeArePatchedOrKept) {
  struct Case {
    const char* name;
    // No value leaves the stub's default in place. An empty string is a text like any other and
    // blanks the slot, which is why the row with the empty title expects "".
    std::optional<std::string> title, notice;
    std::string want_title, want_notice;
  } cases[] = {
      {"defaults stay", std::nullopt, std::nullopt, "Default title", "Default notice"},
      {"title only", "Example Product 1.0", std::nullopt, "Example Product 1.0", "Default notice"},
      {"notice only", std::nullopt, "(c) 2024", "Default title", "(c) 2024"},
      {"both, full length", std::string(PRODUCT_TITLE_MAX, 'T'),
       std::string(PRODUCT_NOTICE_MAX, 'N'), std::string(PRODUCT_TITLE_MAX, 'T'),
       std::string(PRODUCT_NOTICE_MAX, 'N')},
      {"empty title", "", std::nullopt, "", "Default notice"},
      {"shorter than the default", "T", "N", "T", "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.product / "A.TXT", "a");
    PackOptions o = f.options();
    o.title = c.title;
    o.notice = c.notice;
    f.pack(o);
    auto out = read_bytes(f.output);
    auto texts = find_product_text(out);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->title, c.want_title);
    EXPECT_EQ(texts->notice, c.want_notice);
    // Only the two slots change: the rest of the stub is as it was.
    auto stub = plain_stub();
    const std::string_view marker(PRODUCT_MARKER, PRODUCT_MARKER_BYTES);
    // Finds the block by searching, so the test does not depend on where plain_stub puts it.
    size_t at = std::search(stub.begin(), stub.end(), marker.begin(), marker.end()) - stub.begin();
    EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + at + PRODUCT_MARKER_BYTES, out.begin()));
    // The bytes between the marker and this point are left out of the comparison: besides the two
    // texts they hold payload_offset, which pack fills in when it writes integrity records.
    size_t block_end = at + sizeof(ProductText);
    EXPECT_TRUE(std::equal(stub.begin() + block_end, stub.end(), out.begin() + block_end));
    // A slot is NUL-padded to its end: no bytes of the longer default remain.
    if (c.title) {
      auto slot = out.begin() + at + offsetof(ProductText, title);
      // From the first byte behind the new title to the end of the slot. For "T" over the 13
      // letters of "Default title" that is bytes 1 to 66, so the other 12 letters have to be gone.
      EXPECT_TRUE(std::all_of(slot + c.title->size(), slot + PRODUCT_TITLE_MAX + 1,
                              [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST(Stub, TheMarkerInDroppedJunkDoesNotCount) {
  // The junk behind an MZ image is dropped before the marker is looked for.
  Fixture f;
  write_file(f.product / "A.TXT", "a");
  // The image is exactly 1000 bytes and has one block. The second is appended behind it and the
  // header does not count it, so the file holds two markers and the program only one.
  auto stub = mz_stub(1000, 0, /*with_text=*/true);
  auto extra = text_block("junk", "junk");
  stub.insert(stub.end(), extra.begin(), extra.end());
  write_bytes(f.stub, stub);
  PackOptions o = f.options();
  // Makes pack look for the block. If it searched the whole file it would find two markers and
  // refuse, as it does for a plain stub with two.
  o.title = "Patched";
  f.pack(o);
  auto texts = find_product_text(read_bytes(f.output));
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->title, "Patched");
}

TEST(Stub, WordsNameStubFilesNextToTheToolOrInItsLibDirectory) {
#if defined(__x86_64__)
  const std::string host = "stub-linux-x86_64";
#elif defined(__aarch64__)
  const std::string host = "stub-linux-aarch64";
#endif
  struct Case {
    const char* which;
    std::string file;
  } cases[] = {
      {"host", host},
      {"linux-x86_64", "stub-linux-x86_64"},
      {"linux-aarch64", "stub-linux-aarch64"},
      {"dos", "stub-dos.exe"},
      {"windows", "stub-windows.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    // The installed layout: PREFIX/bin/mkinstaller, PREFIX/lib/mkinstaller/STUB.
    TempDir prefix;
    // Only bin is handed to resolve_stub; the library directory has to be worked out from it, as
    // the tool can be installed under any prefix.
    fs::path bin = prefix / "bin", lib = prefix / "lib" / "mkinstaller";
    fs::create_directories(bin);
    try {
      // Nothing has been written yet, so neither place has the stub.
      resolve_stub(c.which, bin);
      ADD_FAILURE() << "resolved a stub that is not there";
    } catch (const Error& e) {
      // Both places are named.
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(bin.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(lib.string()), std::string::npos) << e.what();
    }
    // The order of the two writes matters. With only the library copy there it has to be found,
    // and once the copy in bin exists that one has to win.
    write_file(lib / c.file, "installed");
    EXPECT_EQ(resolve_stub(c.which, bin), lib / c.file);
    write_file(bin / c.file, "built");  // the build tree's: next to mkinstaller, found first
    EXPECT_EQ(resolve_stub(c.which, bin), bin / c.file);
    // A file is a file, even one that shares a word's stub name.
    EXPECT_EQ(resolve_stub((bin / c.file).string(), bin), bin / c.file);
  }
  // An argument that is no known word is taken as a path, and a path to nothing is an error.
  TempDir tools;
  EXPECT_THROW(resolve_stub((tools / "none").string(), tools.path()), Error);

  // dos+windows names both stubs, the MS-DOS one first; each is looked for
  // in both places, and a missing one is named.
  TempDir prefix;
  fs::path bin = prefix / "bin", lib = prefix / "lib" / "mkinstaller";
  // Just the first of the two is there, so the error has to name the second.
  write_file(bin / "stub-dos.exe", "built");
  try {
    resolve_stubs("dos+windows", bin);
    ADD_FAILURE() << "resolved without the Windows stub";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("stub-windows.exe"), std::string::npos) << e.what();
  }
  // The two stubs now lie in different places. Each is looked up on its own, so the result mixes
  // both directories.
  write_file(lib / "stub-windows.exe", "installed");
  EXPECT_EQ(resolve_stubs("dos+windows", bin),
            (std::vector<fs::path>{bin / "stub-dos.exe", lib / "stub-windows.exe"}));
  EXPECT_EQ(resolve_stubs("dos", bin), std::vector<fs::path>{bin / "stub-dos.exe"});
}

// ---------------------------------------------------------------------------
// Manifest
// ---------------------------------------------------------------------------

TEST(Pack, TheManifestChoosesSectionsCompressionAndTexts) {
  // One manifest sets everything at once: order of sections, files left out, compression for the
  // whole product and for single files, and both texts. The result is read back from the finished
  // installer and not from the parsed manifest.
  Fixture f;
  std::time_t t = local_time(2005, 5, 5, 5, 5, 4);
  write_file(f.product / "CONFIG.DAT", "cfg", t);
  write_file(f.product / "README.TXT", text_of(4000, 1), t);
  write_file(f.product / "PROG.EXE", noise_of(3000, 2), t);
  write_file(f.product / "SAVES/GAME1.SAV", noise_of(100, 3), t);
  // In lower case on purpose: the exclude pattern is in upper case and has to catch it. If it did
  // not, the pack would stop, because the file matches no section.
  write_file(f.product / "junk.bak", "x", t);
  write_file(f.tmp / "m.toml", R"(
title = "From the manifest"
notice = "Notice from the manifest"
exclude = ["*.BAK"]

[compression]
literals = "binary"
dictionary = 2048

[[section]]          # programs first, then the user's data
mode = "replace"
files = ["*.EXE", "*.TXT"]

[[section]]
mode = "keep"
files = ["CONFIG.DAT", "SAVES/**"]

[[override]]
files = ["*.TXT"]
literals = "ascii"
dictionary = 4096

[[override]]
files = ["**/*.SAV"]
dictionary = 1024
)");
  PackOptions o = f.options();
  o.manifest = f.tmp / "m.toml";
  o.notice = "Notice from the command line";  // beats the manifest's
  f.pack(o);

  FileSource source(f.output.string());
  Inspection in = inspect_installer(source, {});
  // The replace section comes first because the manifest lists it first, and each section names
  // its directories anew.
  EXPECT_EQ(
      kinds_and_names(in.payload),
      (std::vector<std::string>{"REPLACE", "DIR .", "FILE PROG.EXE", "FILE README.TXT", "KEEP",
                                "DIR .", "FILE CONFIG.DAT", "DIR SAVES", "FILE GAME1.SAV"}));
  struct Want {
    const char* name;
    // README.TXT gets ascii literals and 4096, which is 6 bits, from its override. GAME1.SAV gets
    // 1024, which is 4, but keeps the binary literals of the general table, since its override
    // does not name them. The other two use 2048, which is 5.
    uint8_t literal_mode, dict_bits;
  } want[] = {{"PROG.EXE", 0, 5}, {"README.TXT", 1, 6}, {"CONFIG.DAT", 0, 5}, {"GAME1.SAV", 0, 4}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    auto it = std::find_if(in.payload.entries.begin(), in.payload.entries.end(),
                           [&](const PayloadEntry& e) { return e.name == w.name; });
    ASSERT_NE(it, in.payload.entries.end());
    // The streams run parallel to the entries, so the position of an entry is also that of its
    // stream.
    const StreamCheck& s = in.streams[size_t(it - in.payload.entries.begin())];
    EXPECT_TRUE(s.ok()) << s.problem;
    EXPECT_EQ(s.literal_mode, w.literal_mode);
    EXPECT_EQ(s.dict_bits, w.dict_bits);
  }
  ASSERT_TRUE(in.stub.texts);
  EXPECT_EQ(in.stub.texts->title, "From the manifest");
  // The command line goes before the manifest for the notice; the title was given only in the
  // manifest and comes from there.
  EXPECT_EQ(in.stub.texts->notice, "Notice from the command line");
}

TEST(Pack, ASectionThatMatchesNothingIsLeftOutWithAWarning) {
  Fixture f;
  write_file(f.product / "CONFIG.DAT", "c");
  // Both sections are well formed, but the product has no .EXE file for the second.
  write_file(f.tmp / "m.toml",
             "[[section]]\nmode = \"keep\"\nfiles = [\"CONFIG.DAT\"]\n"
             "[[section]]\nmode = \"replace\"\nfiles = [\"*.EXE\"]\n");
  PackOptions o = f.options();
  o.manifest = f.tmp / "m.toml";
  f.pack(o);
  // Sections are counted from 1 in messages. The layout below shows that no empty replace marker
  // is written for it.
  EXPECT_TRUE(f.warned("section 2 (replace) of the manifest matches no file"));
  EXPECT_EQ(kinds_and_names(read_payload(FileSource(f.output.string()))),
            (std::vector<std::string>{"KEEP", "DIR .", "FILE CONFIG.DAT"}));
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// Parses and runs one mkinstaller command line in this process, as main()
// does, minus the printing of errors.
void run_cli(std::vector<std::string> args) {
  CLI::App app;
  app.require_subcommand(1);
  add_pack_command(app);
  add_inspect_commands(app);
  // The parser takes the first argument as the name of the program, so one has to stand in front.
  args.insert(args.begin(), "mkinstaller");
  // Pointers are taken only after the insertion above, which may move the strings. They point into
  // args, so args must not change until the parse is over.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  app.parse(int(argv.size()), argv.data());
}

// Goes through the real options from pack to extract, so it covers the way from a word on the
// command line to a field of the options, which the tests above skip.
TEST(PackCommand, RunsEndToEndAndRefusesBadArguments) {
  Fixture f;
  make_product(f.product);
  std::string out = f.output.string();
  // Each --keep takes one pattern: the product directory after it stays positional.
  run_cli({"pack",      "--keep", "CONFIG.DAT", "--keep",        "DATA/**",      f.product.string(),
           "-o",        out,      "--stub",     f.stub.string(), "--title",      "CLI title",
           "--level",   "fast",   "--literals", "binary",        "--dictionary", "1024",
           "--threads", "2",      "--quiet"});
  // The fixture's stub is none of the kit's: verify passes it only when told.
  EXPECT_THROW(run_cli({"verify", out, "--quiet"}), Error);
  run_cli({"verify", out, "--quiet", "--allow-unknown-program"});
  run_cli({"extract", out, "-C", (f.tmp / "x").string(), "--quiet"});
  // Compares the extracted tree with the product, so no file may be lost to an option that
  // swallowed the argument after it.
  EXPECT_EQ(snapshot(f.tmp / "x"), snapshot(f.product));
  FileSource source(out);
  Inspection in = inspect_installer(source, {});
  EXPECT_EQ(in.stub.texts->title, "CLI title");
  // The options --literals binary and --dictionary 1024 have to show in the streams, as 0 and as 4
  // bits. Streams marked too_short are left out.
  for (size_t i = 0; i < in.streams.size(); ++i) {
    if (in.payload.entries[i].kind == ENTRY_FILE && !in.streams[i].too_short) {
      EXPECT_EQ(in.streams[i].literal_mode, 0);
      EXPECT_EQ(in.streams[i].dict_bits, 4);
    }
  }

  // The option is known but its value is not, which is the tool's own usage error. A missing -o is
  // found by the command line library and has the library's type.
  EXPECT_THROW(run_cli({"pack", f.product.string(), "-o", out, "--stub", f.stub.string(), "--level",
                        "huge"}),
               UsageError);
  EXPECT_THROW(
      run_cli({"pack", f.product.string(), "-o", out, "--stub", f.stub.string(), "--threads", "0"}),
      UsageError);
  EXPECT_THROW(run_cli({"pack", f.product.string(), "--stub", f.stub.string()}),
               CLI::RequiredError);
  try {
    // Here the stub is given as a word and not as a path. The row counts on there being no MS-DOS
    // stub in the places that are searched, and the message has to name the file that was looked
    // for.
    run_cli({"pack", f.product.string(), "-o", out, "--stub", "dos", "--quiet"});
    ADD_FAILURE() << "packed without a DOS stub";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("stub-dos.exe"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kit::test
