// The dos+windows program: composed from an MS-DOS and a Windows stub, it
// must be, to each loader, exactly the program that stub is. A reader of
// the PE and MZ headers written here, apart from packer/pe_image.h, parses
// every composition back: the MS-DOS load module and its header fields as
// in the MS-DOS stub, the PE headers as in the Windows stub but for where
// the sections' data now lie, each section's data as in the stub, the
// layout as the PE format requires it. Then: the stubs that cannot be
// composed are refused with the reason, and an installer packed with both
// is read, listed, verified and extracted as one installer whose two
// programs agree on one payload.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/payload.h"
#include "format/product_text.h"
#include "packer/dual_stub.h"
#include "packer/error.h"
#include "packer/inspect.h"
#include "packer/pack.h"
#include "packer/payload_reader.h"
#include "packer/program_digest.h"
#include "packer/stub.h"
#include "tests/support/exe_builder.h"
#include "tests/support/product_tree.h"
#include "tools/mkinstaller/listing.h"

namespace kit::test {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// An independent reader of the headers
// ---------------------------------------------------------------------------

struct TestSection {
  std::string name;
  uint32_t va = 0, raw_size = 0, raw_at = 0;
  size_t header_at = 0;  // of its section header in the file
};

struct TestPe {
  uint32_t lfanew = 0;
  size_t optional_at = 0, headers_end = 0;
  uint32_t file_alignment = 0, size_of_headers = 0, checksum = 0;
  std::vector<TestSection> sections;
};

uint16_t u16(const Bytes& f, size_t at) {
  return uint16_t(f.at(at) | f.at(at + 1) << 8);
}
uint32_t u32(const Bytes& f, size_t at) {
  return uint32_t(u16(f, at) | uint32_t(u16(f, at + 2)) << 16);
}

// The PE headers by the offsets of the format; .at() throws on a field
// outside the file, which fails the test.
TestPe parse_pe(const Bytes& f) {
  TestPe pe;
  pe.lfanew = u32(f, 0x3C);
  EXPECT_EQ(std::string(f.begin() + pe.lfanew, f.begin() + pe.lfanew + 4),
            std::string("PE\0\0", 4));
  const size_t coff = pe.lfanew + 4;
  const uint16_t count = u16(f, coff + 2), optional_bytes = u16(f, coff + 16);
  pe.optional_at = coff + 20;
  EXPECT_EQ(u16(f, pe.optional_at), 0x10B) << "PE32";
  pe.file_alignment = u32(f, pe.optional_at + 36);
  pe.size_of_headers = u32(f, pe.optional_at + 60);
  pe.checksum = u32(f, pe.optional_at + 64);
  for (size_t i = 0; i < count; ++i) {
    TestSection s;
    s.header_at = pe.optional_at + optional_bytes + 40 * i;
    s.name = std::string(f.begin() + long(s.header_at), f.begin() + long(s.header_at) + 8);
    s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
    s.va = u32(f, s.header_at + 12);
    s.raw_size = u32(f, s.header_at + 16);
    s.raw_at = u32(f, s.header_at + 20);
    pe.sections.push_back(s);
  }
  pe.headers_end = pe.optional_at + optional_bytes + 40 * count;
  return pe;
}

Bytes slice(const Bytes& f, size_t at, size_t bytes) {
  EXPECT_LE(at + bytes, f.size());
  if (at + bytes > f.size()) return {};
  return Bytes(f.begin() + long(at), f.begin() + long(at + bytes));
}

// Where the MS-DOS loader's image ends by the MZ header.
size_t mz_end(const Bytes& f) {
  const size_t last = u16(f, 2), pages = u16(f, 4);
  return last ? (pages - 1) * 512 + last : pages * 512;
}

// The checks on a composition of `dos` (an MS-DOS stub's image) and
// `windows` (a Windows stub's file) that each loader sees its own program.
void expect_sound_dual(const Bytes& dual, const Bytes& dos, const Bytes& windows) {
  const TestPe win = parse_pe(windows);
  const size_t header = win.size_of_headers;
  const size_t dos_header = u16(dos, 8) * 16;
  const Bytes load_module(dos.begin() + long(dos_header), dos.end());

  // The MS-DOS loader: the header of SizeOfHeaders bytes, then the
  // MS-DOS stub's load module, loaded as from the stub itself.
  ASSERT_GE(dual.size(), header + load_module.size());
  EXPECT_EQ(dual[0], 'M');
  EXPECT_EQ(dual[1], 'Z');
  EXPECT_EQ(u16(dual, 8) * 16u, header) << "e_cparhdr";
  EXPECT_EQ(mz_end(dual), header + load_module.size()) << "e_cblp, e_cp";
  EXPECT_EQ(u16(dual, 6), 0) << "e_crlc";
  EXPECT_EQ(slice(dual, 0x0A, 8), slice(dos, 0x0A, 8)) << "e_minalloc, e_maxalloc, SS, SP";
  EXPECT_EQ(slice(dual, 0x14, 4), slice(dos, 0x14, 4)) << "IP, CS";
  EXPECT_EQ(u16(dual, 0x18), 0x40) << "e_lfarlc";
  EXPECT_EQ(slice(dual, header, load_module.size()), load_module) << "the MS-DOS load module";

  // The Windows loader: the PE headers at e_lfanew as in the stub, but
  // for the checksum and the sections' file offsets.
  const TestPe pe = parse_pe(dual);
  EXPECT_EQ(pe.lfanew, 0x40u);
  EXPECT_EQ(pe.checksum, 0u);
  EXPECT_LE(pe.headers_end, pe.size_of_headers) << "the headers fit in what is mapped";
  Bytes headers = slice(dual, pe.lfanew, pe.headers_end - pe.lfanew);
  Bytes want = slice(windows, win.lfanew, win.headers_end - win.lfanew);
  ASSERT_EQ(headers.size(), want.size());
  auto blank = [](Bytes& h, const TestPe& p) {
    std::fill_n(h.begin() + long(p.optional_at - p.lfanew + 64), 4, 0);  // CheckSum
    for (const TestSection& s : p.sections)
      std::fill_n(h.begin() + long(s.header_at - p.lfanew + 20), 4, 0);  // PointerToRawData
  };
  blank(headers, pe);
  blank(want, win);
  EXPECT_EQ(headers, want) << "the PE headers, but for the checksum and the sections' places";

  // Each section's data as in the stub, aligned, behind the MS-DOS image,
  // in order and apart; the program ends with the last.
  ASSERT_EQ(pe.sections.size(), win.sections.size());
  size_t end = header + load_module.size();
  for (size_t i = 0; i < pe.sections.size(); ++i) {
    const TestSection &s = pe.sections[i], &w = win.sections[i];
    SCOPED_TRACE(s.name);
    EXPECT_LE(pe.size_of_headers, s.va) << "the headers lie below every section";
    if (w.raw_size == 0) {
      EXPECT_EQ(s.raw_at, 0u);
      continue;
    }
    EXPECT_EQ(s.raw_at % pe.file_alignment, 0u);
    EXPECT_GE(s.raw_at, end) << "after the MS-DOS image and the section before";
    EXPECT_EQ(slice(dual, s.raw_at, s.raw_size), slice(windows, w.raw_at, w.raw_size));
    end = s.raw_at + s.raw_size;
  }
  EXPECT_EQ(dual.size(), end) << "the program ends with its last section's data";
}

// The MS-DOS stub's image as pack takes it, and the Windows stub's file.
struct StubPair {
  std::string name;
  Bytes dos, windows;
};

std::vector<StubPair> stub_pairs() {
  std::vector<StubPair> pairs = {
      {"made-up stubs", make_dos_stub(5000), make_pe_stub()},
      // 512 + 3584 bytes: the MS-DOS image ends on a page (e_cblp 0) and
      // at a multiple of the file alignment (no gap before the sections).
      {"an MS-DOS image ending on a page", make_dos_stub(3584), make_pe_stub()},
      {"sections with no data first and in between, headers of 1024", make_dos_stub(700),
       make_pe_stub(
           {.size_of_headers = 0x400, .raw_sizes = {0, 0x400, 0, 0x200}, .with_text = false})},
      {"file alignment 4096, headers of 4096", make_dos_stub(9000),
       make_pe_stub({.file_alignment = 0x1000,
                     .size_of_headers = 0x1000,
                     .raw_sizes = {0x1000, 0x1000, 0}})},
  };
  // The kit's own stubs, where the build made both.
  const fs::path dos = fs::path(KIT_STUB_DIR) / "stub-dos.exe";
  const fs::path windows = fs::path(KIT_STUB_DIR) / "stub-windows.exe";
  if (fs::exists(dos) && fs::exists(windows))
    pairs.push_back({"the kit's stubs", load_stub(dos).image, read_bytes(windows)});
  else
    std::printf("the kit's stubs are not both built; composed made-up stubs only\n");
  return pairs;
}

// ---------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------

TEST(DualStub, EachLoaderFindsItsOwnProgramUnchanged) {
  for (const StubPair& c : stub_pairs()) {
    SCOPED_TRACE(c.name);
    const DualLayout layout = lay_out_dual(c.dos, c.windows, "dos", "windows");
    const Bytes dual = compose_dual(c.dos, c.windows, layout);
    EXPECT_EQ(dual.size(), layout.program_bytes);
    expect_sound_dual(dual, c.dos, c.windows);

    // Recognised as what it is; neither stub alone is one.
    auto found = find_dual(dual);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->dos_bytes, mz_end(dual));
    EXPECT_EQ(found->end, dual.size());
    EXPECT_FALSE(find_dual(c.dos));
    EXPECT_FALSE(find_dual(c.windows));
    // Each program's product text block found in its own part.
    auto texts = program_texts(dual);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].has_value(), find_product_text(c.dos).has_value());
    EXPECT_EQ(texts[1].has_value(), find_product_text(c.windows).has_value());
    if (texts[0]) {
      EXPECT_EQ(texts[0]->title, find_product_text(c.dos)->title);
    }
    if (texts[1]) {
      EXPECT_EQ(texts[1]->title, find_product_text(c.windows)->title);
    }
  }
}

TEST(DualStub, RefusesStubsThatCannotBeComposedAndSaysWhy) {
  const Bytes dos = make_dos_stub(2000);
  struct Case {
    const char* name;
    Bytes dos, windows;
    std::vector<std::string> messages;  // one line each, in order
  } cases[] = {
      {"a certificate table",
       dos,
       make_pe_stub({.certificate_bytes = 64}),
       {"windows: a certificate table (64 bytes), which names file offsets"}},
      {"a debug directory",
       dos,
       make_pe_stub({.debug_bytes = 28}),
       {"windows: a debug directory (28 bytes), which names file offsets"}},
      {"a bound import table in the headers",
       dos,
       make_pe_stub({.bound_import_rva = 0x1C0}),
       {"windows: the bound import table lies in the PE headers (RVA 0x1C0)"}},
      {"a COFF symbol table",
       dos,
       make_pe_stub({.symbol_table_at = 0x800}),
       {"windows: a COFF symbol table at file offset 2048 (3 symbols)"}},
      {"data after the last section",
       dos,
       make_pe_stub({.overlay_bytes = 100}),
       {"windows: 100 bytes follow the last section's data"}},
      {"a section not a multiple of the file alignment",
       dos,
       make_pe_stub({.raw_size_excess = 8}),
       {"windows: PE section '.text' has 1544 bytes at offset 512, not multiples of the file "
        "alignment 512"}},
      {"COFF relocations",
       dos,
       make_pe_stub({.relocation_count = 2}),
       {"windows: PE section '.text' has COFF relocations or line numbers"}},
      {"SizeOfHeaders not a multiple of the file alignment",
       dos,
       make_pe_stub({.file_alignment = 0x400, .raw_sizes = {0x400, 0x400}}),
       {"windows: SizeOfHeaders is 512; it must be a multiple of the file alignment 1024"}},
      {"an MS-DOS program with relocations",
       make_dos_stub(2000, true, 3),
       make_pe_stub(),
       {"dos: the MS-DOS program has 3 relocations"}},
      {"the stubs swapped",
       make_pe_stub(),
       make_dos_stub(2000),
       {"dos: a Windows program; the MS-DOS part of dos+windows must be an MS-DOS program",
        "windows: not a Windows (PE) program"}},
      {"two reasons in one stub",
       dos,
       make_pe_stub({.certificate_bytes = 8, .debug_bytes = 28}),
       {"windows: a certificate table", "windows: a debug directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      lay_out_dual(c.dos, c.windows, "dos", "windows");
      ADD_FAILURE() << "composed";
    } catch (const Error& e) {
      ASSERT_EQ(e.lines().size(), c.messages.size()) << e.what();
      for (size_t i = 0; i < c.messages.size(); ++i)
        EXPECT_EQ(e.lines()[i].rfind(c.messages[i], 0), 0u) << e.lines()[i];
    }
  }
}

// ---------------------------------------------------------------------------
// An installer with both programs
// ---------------------------------------------------------------------------

// A product of three files, both stubs, and pack's options for dos+windows.
struct DualFixture {
  TempDir tmp;
  fs::path product = tmp / "product";
  fs::path output = tmp / "SETUP.EXE";

  explicit DualFixture(const Bytes& dos = make_dos_stub(3000),
                       const Bytes& windows = make_pe_stub()) {
    write_file(product / "CONFIG.DAT", "settings\r\n", local_time(1995, 6, 30, 12, 0, 0));
    write_file(product / "README.TXT", text_of(5000, 1), local_time(1996, 1, 2, 3, 4, 6));
    write_file(product / "DATA" / "TABLE.BIN", noise_of(3000, 2), local_time(1997, 7, 7, 7, 7, 8));
    write_bytes(tmp / "dos.exe", dos);
    write_bytes(tmp / "windows.exe", windows);
  }

  PackOptions options() const {
    PackOptions o;
    o.product_dir = product;
    o.output = output;
    o.stub = tmp / "dos.exe";
    o.windows_stub = tmp / "windows.exe";
    o.keep = {"CONFIG.DAT"};
    o.title = "Dual Product 2.0";
    o.notice = "One file for MS-DOS and Windows.";
    return o;
  }
};

TEST(DualStub, PackedInstallerNamesBothProgramsAndTheirPayload) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "without integrity records" : "with integrity records");
    DualFixture f;
    PackOptions o = f.options();
    o.plain = plain;
    const PackSummary summary = pack(o);
    const Bytes out = read_bytes(f.output);
    const Bytes dual(out.begin(), out.begin() + long(summary.stub_bytes));

    // The program in front is the composition of both stubs, each with the
    // texts and the payload's offset set.
    Bytes dos = make_dos_stub(3000), windows = make_pe_stub();
    for (Bytes* stub : {&dos, &windows}) {
      set_product_text(*stub, o.title, o.notice, "stub");
      set_payload_offset(*stub, plain ? 0 : uint32_t(summary.stub_bytes));
    }
    EXPECT_EQ(dual, compose_dual(dos, windows, lay_out_dual(dos, windows, "dos", "windows")));
    expect_sound_dual(dual, dos, windows);
    for (const auto& texts : program_texts(dual)) {
      ASSERT_TRUE(texts.has_value());
      EXPECT_EQ(texts->title, "Dual Product 2.0");
      EXPECT_EQ(texts->payload_offset, plain ? 0 : summary.stub_bytes);
    }

    // list, verify and extract take it as one installer of both programs,
    // the kit's when the table of its programs has the composition.
    FileSource source(f.output.string());
    const KnownProgram known[] = {{"dos+windows", "9.9", *program_digest(dual)}};
    const VerifyReport v = verify_installer(source, known);
    EXPECT_TRUE(v.errors.empty()) << v.errors.front();
    EXPECT_TRUE(v.warnings.empty()) << v.warnings.front();
    EXPECT_EQ(v.unknown_program, "");
    const StubInfo& stub = v.inspection.stub;
    EXPECT_EQ(v.inspection.payload.first_entry_offset, summary.stub_bytes);
    const std::string program =
        "the kit's installer programs 9.9 for MS-DOS (3512 bytes) and Windows x86 (2048 bytes "
        "from offset 3584)";
    EXPECT_EQ(stub.describe(), program);
    EXPECT_EQ(stub.target, "MS-DOS + Windows x86");
    EXPECT_NE(format_listing(v.inspection, "SETUP.EXE").find(program), std::string::npos);
    const auto json = nlohmann::json::parse(format_listing_json(v.inspection, "SETUP.EXE"));
    ASSERT_EQ(json["stub"]["programs"].size(), 2u);
    EXPECT_EQ(json["stub"]["programs"][0]["target"], "MS-DOS");
    EXPECT_EQ(json["stub"]["programs"][0]["bytes"], 3512);
    EXPECT_EQ(json["stub"]["programs"][1]["target"], "Windows x86");
    EXPECT_EQ(json["stub"]["programs"][1]["offset"], 3584);
    EXPECT_EQ(json["stub"]["programs"][1]["title"], "Dual Product 2.0");
    EXPECT_EQ(json["stub"]["program_end"], summary.stub_bytes);
    extract_installer(source, f.tmp / "x");
    EXPECT_EQ(snapshot(f.tmp / "x"), snapshot(f.product));
  }
}

// The two programs look for the payload where each says; the reader holds
// them to one place, and finds a cut installer by it as for one program.
TEST(DualStub, BothProgramsMustNameThePayloadAlike) {
  DualFixture f;
  const PackSummary summary = pack(f.options());
  const Bytes good = read_bytes(f.output);
  auto texts_at = [&](const Bytes& file, size_t program) {
    // Where the program's block lies: the MS-DOS one in the first part.
    const auto markers = find_product_text_markers(file);
    EXPECT_GE(markers.size(), 2u);
    return markers.at(program);
  };
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    std::string error;  // after "SETUP.EXE: "; empty: sound, with the warning
    std::string warning;
  };
  const size_t payload_at = summary.stub_bytes;
  const Case cases[] = {
      {"the Windows program names another offset",
       [&] {
         Bytes b = good;
         store_le32(&b[texts_at(b, 1) + offsetof(ProductText, payload_offset)],
                    uint32_t(payload_at + 26));
         return b;
       },
       "its MS-DOS program says that the payload starts at offset " + std::to_string(payload_at) +
           ", its Windows program at " + std::to_string(payload_at + 26),
       ""},
      {"cut short, the trailer gone", [&] { return Bytes(good.begin(), good.end() - 100); },
       "the file has " + std::to_string(good.size() - 100) +
           " bytes, but its payload info record at offset " + std::to_string(payload_at) +
           " says the installer has " + std::to_string(good.size()) +
           ": it is cut short by 100 bytes",
       ""},
      {"the programs show different titles",
       [&] {
         Bytes b = good;
         b[texts_at(b, 1) + offsetof(ProductText, title)] = 'X';
         return b;
       },
       "", "the MS-DOS program shows the title 'Dual Product 2.0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make();
    MemorySource source(file, "SETUP.EXE");
    try {
      const VerifyReport v = verify_installer(source, {});
      EXPECT_TRUE(c.error.empty()) << "verified";
      bool warned = std::any_of(v.warnings.begin(), v.warnings.end(), [&](const std::string& w) {
        return w.find(c.warning) != std::string::npos;
      });
      EXPECT_TRUE(warned) << (v.warnings.empty() ? "no warning" : v.warnings.front());
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "SETUP.EXE: " + c.error);
    }
  }
}

// A Windows stub of someone else (no product text block): packed all the
// same, as any stub, but named as not the kit's, and verify says what runs.
// The block of the MS-DOS part does not make it the kit's.
TEST(DualStub, AProgramWithoutTextsIsNamedAsUnknown) {
  DualFixture f(make_dos_stub(3000), make_pe_stub({.with_text = false}));
  PackOptions o = f.options();
  o.title.reset();
  o.notice.reset();
  pack(o);
  const VerifyReport v = verify_installer(FileSource(f.output.string()), {});
  EXPECT_TRUE(v.errors.empty()) << v.errors.front();
  EXPECT_TRUE(v.warnings.empty()) << v.warnings.front();
  const std::string program =
      "an unknown program (it carries the kit's product-text block but is not one of this kit's "
      "stubs): running this file runs that program: MS-DOS (3512 bytes) and Windows x86 (2048 "
      "bytes from offset 3584)";
  EXPECT_EQ(v.inspection.stub.describe(), program);
  EXPECT_EQ(v.unknown_program,
            f.output.string() + ": the program in front of the payload is " + program);
}

}  // namespace
}  // namespace kit::test
