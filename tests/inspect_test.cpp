// mkinstaller list, extract and verify on damaged, hostile and unusual
// installers: every damage gives a clear error naming the entry and its
// offset, nothing is written by a refused extract, and nothing ever lands
// outside the extraction directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "format/product_text.h"
#include "packer/compress.h"
#include "packer/error.h"
#include "packer/inspect.h"
#include "packer/pack.h"
#include "packer/payload_reader.h"
#include "packer/program_digest.h"
#include "tests/support/product_tree.h"
#include "tools/mkinstaller/listing.h"

namespace kit::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Installers record by record, with streams from the compressor.
class Builder {
 public:
  // The stub is filler of 0xCC bytes without an executable header. Its length is kept in stub_
  // because build() uses it as the default trailer value, the offset at which the payload starts.
  // With the default of 64, the first record is at offset 64 and the second at 90 if no stream
  // lies between them.
  explicit Builder(size_t stub_bytes = 64) : bytes_(stub_bytes, 0xCC), stub_(stub_bytes) {}

  // The size goes into the record as given and is not compared with what follows. A caller that
  // passes a nonzero size has to append that many stream bytes with raw(), or the next record is
  // looked for at the wrong place. Returning the builder lets the calls be chained in payload
  // order.
  Builder& record(uint16_t kind, const std::string& name = "", DosStamp stamp = {},
                  uint32_t size = 0) {
    EntryRecord r = make_entry_record(kind, name, stamp, size);
    bytes_.insert(bytes_.end(), r.bytes, r.bytes + ENTRY_RECORD_BYTES);
    return *this;
  }
  Builder& keep() { return record(ENTRY_KEEP); }
  Builder& replace() { return record(ENTRY_REPLACE); }
  Builder& dir(const std::string& name) { return record(ENTRY_DIR, name); }
  // The size field holds the length of the compressed stream, not of the contents, and the stream
  // has to follow its record at once, since readers find the next record by adding that size. The
  // default stamp is 1993-05-20 02:32:00: 0x1AB4 is 13 << 9 | 5 << 5 | 20 with years counted from
  // 1980, and 0x1400 is 2 << 11 | 32 << 5.
  Builder& file(const std::string& name, const std::string& contents,
                DosStamp stamp = {0x1AB4, 0x1400}) {
    Bytes stream = compress({reinterpret_cast<const uint8_t*>(contents.data()), contents.size()},
                            CompressOptions{});
    record(ENTRY_FILE, name, stamp, uint32_t(stream.size()));
    return raw(stream);
  }
  Builder& raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // Works on a copy, so the builder itself stays without a trailer and can be extended or built
  // again. The trailer is the last four bytes, little-endian, and holds the offset of the first
  // record. Pass a value when the program was added with raw() to an empty stub, because stub_ is
  // then 0.
  Bytes build(std::optional<uint32_t> trailer = std::nullopt) const {
    Bytes out = bytes_;
    uint32_t t = trailer.value_or(uint32_t(stub_));
    out.resize(out.size() + TRAILER_BYTES);
    store_le32(out.data() + out.size() - TRAILER_BYTES, t);
    return out;
  }

 private:
  Bytes bytes_;
  size_t stub_;
};

// Overwrites two bytes in place, little-endian, so no other offset in the installer moves. There
// is no bounds check: the caller has to keep at + 2 within the buffer.
void put16(Bytes& b, uint64_t at, uint16_t v) {
  store_le16(b.data() + at, v);
}
void put32(Bytes& b, uint64_t at, uint32_t v) {
  store_le32(b.data() + at, v);
}
// Writes the whole name field and fills the rest with zeros, so nothing of the previous name stays
// behind. A name of exactly 14 characters leaves no room for a NUL, which is how the case "name
// without NUL" is made; a longer one is cut at the field's end.
void put_name(Bytes& b, uint64_t record_at, const std::string& name) {
  for (size_t i = 0; i < ENTRY_NAME_BYTES; ++i)
    b[record_at + ENTRY_NAME_AT + i] = i < name.size() ? uint8_t(name[i]) : 0;
}

// Returns the first entry that matches, as a reference into p.entries, so the payload has to
// outlive it. A name that is not there throws instead of giving a null, which ends the test at
// once rather than letting it damage bytes at a wrong offset.
const PayloadEntry& entry(const Payload& p, uint16_t kind, const std::string& name) {
  for (const auto& e : p.entries)
    if (e.kind == kind && e.name == name) return e;
  throw std::runtime_error("no entry " + name);
}

// The good installer that the damages are applied to: packed from a small
// product with a keep and a replace section.
// With `kit_stub`, the stub carries a product text block, so pack tells it
// where the payload starts (payload_offset); otherwise the installer can
// only be read from its trailer. `plain`: without integrity records.
struct Good {
  // Holds the product tree, the stub and the packed file for as long as the object lives. The
  // integrity test still needs the tree after packing, when it compares a listed mode with that of
  // the file on disk.
  TempDir tmp;
  Bytes bytes;
  // Parsed from the undamaged bytes. Its offsets also hold in a copy of them as long as a damage
  // leaves the length alone or changes it only behind the offset that is used.
  Payload payload;

  // Goes through the real packer, unlike Builder, so the records, their order and the integrity
  // data are what pack() produces. Each step needs the one before: the product and the stub have
  // to be on disk for pack(), and its output has to be there before the bytes are read and parsed.
  explicit Good(bool kit_stub, bool plain) {
    fs::path product = tmp / "product";
    write_file(product / "CONFIG.DAT", "settings\r\n");
    write_file(product / "DATA/ADDRESS.DBF", text_of(3000, 1));
    write_file(product / "README.TXT", text_of(9000, 2));
    write_file(product / "PROG.EXE", noise_of(500, 3) + text_of(2000, 4));
    // The block is all zeros but for its marker and is put in at offset 20, inside the filler. The
    // stub thereby grows from 100 bytes to 100 + sizeof(ProductText), and the payload starts that
    // much later.
    Bytes stub(100, 0xCC);
    if (kit_stub) {
      Bytes block(sizeof(ProductText), 0);
      std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES, block.begin());
      stub.insert(stub.begin() + 20, block.begin(), block.end());
    }
    write_bytes(tmp / "stub", stub);
    PackOptions o;
    o.product_dir = product;
    o.output = tmp / "GOOD.EXE";
    o.stub = tmp / "stub";
    // These two patterns put CONFIG.DAT and everything under DATA into the keep section, which
    // leaves README.TXT and PROG.EXE for the replace section.
    o.keep = {"CONFIG.DAT", "DATA/**"};
    o.plain = plain;
    pack(o);
    bytes = read_bytes(o.output);
    payload = read_payload(MemorySource(bytes, "GOOD.EXE"));
  }
};

// What each command makes of a damaged installer.
struct Outcome {
  std::string error;                  // verify's first error, or what it threw
  std::vector<std::string> warnings;  // verify's
  bool list_ok = true;                // inspect_installer succeeded without damaged streams
  std::string extract_error;          // its first line
  std::vector<std::string> extract_warnings;
  bool extract_wrote = false;
};

// Runs verify, list and extract on the same bytes, each with its own catch, so that a refusal by
// one does not hide what the others do. Only Error is caught; another exception type leaves the
// function and fails the test. The directory need not exist beforehand, but it has to be empty or
// absent, since extract_wrote is judged by what is in it at the end.
Outcome run_all(const Bytes& bytes, const fs::path& dir) {
  Outcome o;
  MemorySource source(bytes, "SETUP.EXE");
  try {
    VerifyReport r = verify_installer(source, {});
    if (!r.errors.empty()) o.error = r.errors.front();
    o.warnings = r.warnings;
  } catch (const Error& e) {
    o.error = e.what();
  }
  try {
    Inspection in = inspect_installer(source, {});
    // Both conditions are needed: the count covers streams that do not decode properly, and the
    // CRC covers damage outside them, such as a changed bit in a file's time. An installer without
    // a payload info record has to count as passing the CRC, which the tests with Builder rely on.
    o.list_ok = in.damaged == 0 && in.payload_crc_ok();
  } catch (const Error&) {
    o.list_ok = false;
  }
  try {
    extract_installer(source, dir, [&](const std::string& w) { o.extract_warnings.push_back(w); });
  } catch (const Error& e) {
    // An Error can carry several lines. The first is the one that has to agree with the first
    // error of verify.
    o.extract_error = e.lines().front();
  }
  // A directory that was created but left empty does not count as written; a single entry in it
  // does.
  o.extract_wrote = fs::exists(dir) && !fs::is_empty(dir);
  return o;
}

bool has_line(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// ---------------------------------------------------------------------------
// Damages
// ---------------------------------------------------------------------------

TEST(Inspect, DamagedInstallersFailCleanly) {
  // Without integrity records: what is checked of every payload.
  Good good(/*kit_stub=*/false, /*plain=*/true);
  // All offsets below come from the sound payload, while each damage works on a fresh copy of the
  // bytes. The lambdas capture these names by reference, which is fine because they run within
  // this test.
  const Payload& p = good.payload;
  const uint64_t trailer_at = good.bytes.size() - 4;
  const PayloadEntry& config = entry(p, ENTRY_FILE, "CONFIG.DAT");
  const PayloadEntry& readme = entry(p, ENTRY_FILE, "README.TXT");
  const PayloadEntry& data = entry(p, ENTRY_DIR, "DATA");
  // The case "size reaches past the trailer" needs the file whose stream ends right at the
  // trailer. Adding 1 to the size of an earlier entry would merely swallow the first byte of the
  // next record and give a different error. Hence the check that the last entry is a file.
  const PayloadEntry& last = p.entries.back();
  ASSERT_EQ(last.kind, ENTRY_FILE);

  // An empty message matches any error text, because find("") gives 0. Two cases use that: a
  // trailer that points into a stream and an installer cut in half, where the bytes that happen to
  // be read as a record decide which complaint comes first. The test still demands that there is
  // an error.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string message;                  // part of the error
    const PayloadEntry* entry = nullptr;  // its offset must be named
  } cases[] = {
      {"trailer points past itself",
       [&](Bytes& b) { put32(b, trailer_at, uint32_t(trailer_at + 1)); },
       fmt::format("bad trailer: it points at offset {}, past the trailer itself at {}",
                   trailer_at + 1, trailer_at)},
      {"trailer points far beyond the file", [&](Bytes& b) { put32(b, trailer_at, 0xFFFFFFF0); },
       "bad trailer"},
      {"shorter than a trailer", [](Bytes& b) { b.resize(3); }, "too short to hold a payload"},
      {"trailer points into a stream",
       [&](Bytes& b) { put32(b, trailer_at, uint32_t(readme.data_offset() + 7)); }, ""},
      {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }, ""},
      {"size reaches past the trailer",
       [&](Bytes& b) { put32(b, last.offset + ENTRY_SIZE_AT, last.size + 1); },
       "reaches past the trailer", &last},
      {"size of 2 GiB", [&](Bytes& b) { put32(b, config.offset + ENTRY_SIZE_AT, 0x80000000u); },
       "its size 2147483648 reaches past the trailer", &config},
      {"bytes left over before the trailer",
       [&](Bytes& b) { b.insert(b.begin() + long(trailer_at), 10, 0); },
       "only 10 bytes are left before the trailer; a record needs 26"},
      {"unknown kind", [&](Bytes& b) { put16(b, data.offset + ENTRY_KIND_AT, 3); },
       "unknown kind 3", &data},
      {"kind 0", [&](Bytes& b) { put16(b, data.offset + ENTRY_KIND_AT, 0); }, "unknown kind 0",
       &data},
      {"file named ..", [&](Bytes& b) { put_name(b, config.offset, ".."); }, "bad file name '..'",
       &config},
      {"file name with a path", [&](Bytes& b) { put_name(b, config.offset, "A\\B.TXT"); },
       "separator", &config},
      {"file name with a drive", [&](Bytes& b) { put_name(b, config.offset, "C:AUTOEXEC"); },
       "drive letter", &config},
      {"file name with escape codes", [&](Bytes& b) { put_name(b, config.offset, "\x1b[2J"); },
       "bad file name '\\x1B[2J'", &config},
      {"empty file name", [&](Bytes& b) { put_name(b, config.offset, ""); }, "the name is empty",
       &config},
      {"device as file name", [&](Bytes& b) { put_name(b, config.offset, "CON"); }, "MS-DOS device",
       &config},
      {"name without NUL", [&](Bytes& b) { put_name(b, config.offset, "ABCDEFGHIJKLMN"); },
       "has no NUL in its 14 bytes", &config},
      {"directory out of the installation", [&](Bytes& b) { put_name(b, data.offset, "..\\EVIL"); },
       "'..' leads out", &data},
      {"directory with a drive", [&](Bytes& b) { put_name(b, data.offset, "C:\\DOS"); },
       "drive letter", &data},
      {"absolute directory", [&](Bytes& b) { put_name(b, data.offset, "\\DOS"); }, "absolute path",
       &data},
      {"directory with a slash", [&](Bytes& b) { put_name(b, data.offset, "DATA/X"); }, "'/'",
       &data},
      {"lower-case directory", [&](Bytes& b) { put_name(b, data.offset, "data"); }, "lower-case",
       &data},
      {"empty directory name", [&](Bytes& b) { put_name(b, data.offset, ""); }, "the path is empty",
       &data},
      {"dictionary byte 7", [&](Bytes& b) { b[readme.data_offset() + 1] = 7; },
       "bad stream header: dictionary size byte 7", &readme},
      {"literal mode byte 2", [&](Bytes& b) { b[readme.data_offset()] = 2; },
       "bad stream header: literal mode byte 2", &readme},
      {"end code destroyed", [&](Bytes& b) { b[readme.data_offset() + readme.size - 1] = 0; },
       "the stream is cut short: no end code", &readme},
      {"stream one byte short",
       [&](Bytes& b) {
         // Removing the byte alone would shift every later record against the sizes, and the error
         // would be about a record. With the size lowered by one as well, the next record is found
         // where it should be and the only thing wrong is the missing end of the stream. The
         // trailer's value stays right because the payload's start does not move.
         b.erase(b.begin() + long(readme.data_offset() + readme.size - 1));
         put32(b, readme.offset + ENTRY_SIZE_AT, readme.size - 1);
       },
       "the stream is cut short: no end code", &readme},
      {"stream half as long",
       [&](Bytes& b) {
         // The same pairing for a larger cut: the stream keeps its first half and the size field
         // is set to just that, so the records behind it still line up.
         uint32_t half = readme.size / 2;
         b.erase(b.begin() + long(readme.data_offset() + half),
                 b.begin() + long(readme.data_offset() + readme.size));
         put32(b, readme.offset + ENTRY_SIZE_AT, half);
       },
       "the stream is cut short", &readme},
      {"spare byte after the end code",
       [&](Bytes& b) {
         // The opposite of the shortened streams: the added zero is counted in the size, so the
         // record chain holds and the decoder meets the end code one byte before the stream's
         // stated end.
         b.insert(b.begin() + long(readme.data_offset() + readme.size), 0);
         put32(b, readme.offset + ENTRY_SIZE_AT, readme.size + 1);
       },
       "the stream's end code comes before the end of its", &readme},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good.bytes;
    c.damage(bytes);
    TempDir out;
    Outcome o = run_all(bytes, out / "x");
    // An assertion and not an expectation: if verify finds nothing, the checks of the message
    // below have nothing to look at.
    ASSERT_FALSE(o.error.empty()) << "verify passed";
    EXPECT_NE(o.error.find(c.message), std::string::npos) << o.error;
    EXPECT_EQ(o.error.find('\n'), std::string::npos) << o.error;  // one line
    if (c.entry) {
      // The offset to be named is that of the entry's record, not of its stream, even if the
      // damage is inside the stream.
      EXPECT_NE(o.error.find(fmt::format("offset {}", c.entry->offset)), std::string::npos)
          << o.error;
    }
    EXPECT_FALSE(o.list_ok);
    EXPECT_FALSE(o.extract_error.empty()) << "extract passed";
    EXPECT_FALSE(o.extract_wrote) << "extract wrote files of a damaged installer";
  }
}

TEST(Inspect, EveryTruncationFailsCleanly) {
  // A download cut short at any byte: never a crash, never a pass, never a file.
  Good good(/*kit_stub=*/false, /*plain=*/true);
  TempDir out;
  // The lengths are sampled in steps of 97, which has no factor in common with the 26 bytes of a
  // record, so the cuts fall at varying places within records and streams. The loop stops below
  // the full size, where the installer would be whole and pass.
  for (size_t n = 0; n < good.bytes.size(); n += 97) {
    SCOPED_TRACE(testing::Message() << "cut to " << n << " bytes");
    Bytes bytes(good.bytes.begin(), good.bytes.begin() + long(n));
    // All lengths share one directory. That works because nothing may be written into it; once one
    // length leaves a file there, every later one reports it too.
    Outcome o = run_all(bytes, out / "x");
    EXPECT_FALSE(o.error.empty());
    EXPECT_FALSE(o.extract_wrote);
  }
}

// ---------------------------------------------------------------------------
// Integrity records
// ---------------------------------------------------------------------------

TEST(Integrity, DamageIsNamedPreciselyByVerifyAndExtract) {
  // The product text block in the stub tells where the payload starts, independent of the trailer.
  // The cases that cut, extend or redirect the installer depend on it: their last four bytes are
  // no longer a right trailer, yet the payload info record has to be found for a precise message.
  Good good(/*kit_stub=*/true, /*plain=*/false);
  const Payload& p = good.payload;
  ASSERT_TRUE(p.info);
  // The payload info record is the first record, so this is also the offset at which the payload
  // starts. Some messages below name it in the one role, some in the other.
  const uint64_t info_at = p.info->offset;
  const uint64_t size = good.bytes.size();
  const uint64_t trailer_at = size - TRAILER_BYTES;
  const PayloadEntry& readme = entry(p, ENTRY_FILE, "README.TXT");
  const PayloadEntry& data = entry(p, ENTRY_DIR, "DATA");
  ASSERT_TRUE(readme.info);
  // A file info record stands directly before the record of its file. That is why turning
  // README.TXT into a directory makes the info record the one that is complained about.
  const uint64_t readme_info_at = readme.info->offset;

  // A bit flip inside README.TXT's stream that still decodes soundly, to
  // other bytes: only the file's CRC-32 can tell.
  uint64_t silent_flip = 0;
  // Tries one flipped bit per byte, from the middle of the stream to its end, until check_stream
  // complains about the CRC-32 and not about the coding. The entry is that of the sound payload,
  // so its CRC is still the right one. Zero can stand for "not found" because offset 0 lies in the
  // stub and is no position in a stream.
  for (uint64_t at = readme.data_offset() + readme.size / 2;
       at < readme.data_offset() + readme.size; ++at) {
    Bytes b = good.bytes;
    b[at] ^= 0x20;
    StreamCheck c = check_stream(MemorySource(b, "x"), readme);
    if (c.problem.find("CRC-32") != std::string::npos) {
      silent_flip = at;
      break;
    }
  }
  ASSERT_NE(silent_flip, 0u) << "no bit flip that decodes";

  // A message may be just a part of the line. Those made with fmt carry the exact offsets and
  // sizes, so they also fail if the right problem is reported for the wrong record. For instance,
  // the size case expects the decoded 9000 bytes to be set against the 9001 written into the info
  // record.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string message;  // verify's first error, and extract's, hold it
  } cases[] = {
      {"a stream that still decodes, to other bytes", [&](Bytes& b) { b[silent_flip] ^= 0x20; },
       fmt::format("file README.TXT at offset {}: the decoded bytes have CRC-32 ", readme.offset)},
      {"a record field no stream check sees (a file's time)",
       [&](Bytes& b) { b[readme.offset + ENTRY_TIME_AT] ^= 1; },
       fmt::format("but its payload info record at offset {} says", info_at)},
      {"a file info record's size",
       [&](Bytes& b) { put32(b, readme_info_at + FILE_INFO_SIZE_AT, 9001); },
       fmt::format("file README.TXT at offset {}: it decodes to 9000 bytes, but its file info "
                   "record at offset {} says 9001",
                   readme.offset, readme_info_at)},
      {"a file info record's mode with the setuid bit",
       [&](Bytes& b) { put16(b, readme_info_at + FILE_INFO_MODE_AT, 04755); },
       fmt::format("entry at offset {}: file info record: mode 04755 is more than permission bits",
                   readme_info_at)},
      {"a file info record's filler", [&](Bytes& b) { b[readme_info_at + 20] = 1; },
       fmt::format("entry at offset {}: file info record: its last 12 bytes are not zero",
                   readme_info_at)},
      {"a file info record before a directory",
       [&](Bytes& b) { put16(b, readme.offset + ENTRY_KIND_AT, ENTRY_DIR); },
       fmt::format("entry at offset {}: a file info record followed by a directory at offset {} "
                   "instead of a file record",
                   readme_info_at, readme.offset)},
      {"the payload info record's magic", [&](Bytes& b) { b[info_at + 4] = 'X'; },
       fmt::format("entry at offset {}: payload info record: magic 'XITP', not 'KITP'", info_at)},
      {"the payload info record's version",
       [&](Bytes& b) { put16(b, info_at + PAYLOAD_INFO_VERSION_AT, 2); },
       "payload info record: version 2; this mkinstaller reads version 1"},
      {"the payload info record's flags",
       [&](Bytes& b) { put16(b, info_at + PAYLOAD_INFO_FLAGS_AT, 1); },
       "payload info record: flags 0x0001; none is defined"},
      {"a second payload info record",
       [&](Bytes& b) {
         // The record is laid over the directory record of DATA, which has the same length, so no
         // later offset moves. It has a valid magic and version, which leaves its position as what
         // is wrong with it.
         EntryRecord r = make_payload_info(uint32_t(size), 0);
         std::copy_n(r.bytes, ENTRY_RECORD_BYTES, b.begin() + long(data.offset));
       },
       fmt::format("entry at offset {}: a payload info record that is not the payload's first",
                   data.offset)},
      {"a file named as the installer's temporary file",
       [&](Bytes& b) { put_name(b, readme.offset, "~KITTMP.$$$"); },
       fmt::format("entry at offset {}: file ~KITTMP.$$$ has the name of a file the installer "
                   "makes while it decodes",
                   readme.offset)},
      {"cut short", [](Bytes& b) { b.resize(b.size() - 1000); },
       fmt::format("the file has {} bytes, but its payload info record at offset {} says the "
                   "installer has {}: it is cut short by 1000 bytes",
                   size - 1000, info_at, size)},
      {"extended", [](Bytes& b) { b.insert(b.end(), 17, 'x'); },
       fmt::format("it is extended by 17 bytes")},
      {"cut before the payload", [&](Bytes& b) { b.resize(info_at + 10); },
       fmt::format("the program says that the payload starts at offset {}, but the file ends at "
                   "{}: it is cut short",
                   info_at, info_at + 10)},
      {"a trailer that points elsewhere",
       [&](Bytes& b) { put32(b, trailer_at, uint32_t(data.offset)); },
       fmt::format("bad trailer: it points at offset {}, but the payload starts at {}", data.offset,
                   info_at)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good.bytes;
    c.damage(bytes);
    TempDir out;
    Outcome o = run_all(bytes, out / "x");
    EXPECT_NE(o.error.find(c.message), std::string::npos) << o.error;
    // Damage to an installer that can still be recognised must not be reported as if the file were
    // something else altogether.
    EXPECT_EQ(o.error.find("not an installer"), std::string::npos) << o.error;
    // Whole lines are compared here: extract has to refuse with the very words that verify uses,
    // so the two cannot drift apart.
    EXPECT_EQ(o.extract_error, o.error);
    EXPECT_FALSE(o.extract_wrote);
    EXPECT_FALSE(o.list_ok);
  }

  // And the sound installer passes, its records shown by list.
  TempDir out;
  // The counterpart to the cases above: without it, checks that refuse every installer would pass
  // this test.
  Outcome o = run_all(good.bytes, out / "x");
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.list_ok);
  auto j = nlohmann::json::parse(
      format_listing_json(inspect_installer(MemorySource(good.bytes, "GOOD.EXE"), {}), "GOOD.EXE"));
  EXPECT_EQ(j["integrity"]["offset"], info_at);
  // The recorded length is that of the whole file, with the stub in front and the trailer at the
  // end, not of the payload alone.
  EXPECT_EQ(j["integrity"]["length"], size);
  EXPECT_EQ(j["integrity"]["crc32_ok"], true);
  EXPECT_EQ(j["entries"][0]["kind"], "info");
  // The expected mode is read from the product file, because the mode it was created with can
  // depend on the umask of whoever runs the tests. Masking with 0777 drops the file type bits;
  // permissions of rw-r--r-- are listed as "0644".
  struct stat st {};
  ASSERT_EQ(::stat((good.tmp / "product" / "README.TXT").c_str(), &st), 0);
  for (const auto& x : j["entries"]) {
    if (x["kind"] == "file" && x["name"] == "README.TXT") {
      EXPECT_EQ(x["mode"], fmt::format("0{:03o}", st.st_mode & 0777)) << x.dump();
      EXPECT_EQ(x["crc32"], fmt::format("{:08X}", readme.info->crc)) << x.dump();
    }
  }
}

TEST(Integrity, TheLengthIsCheckedAlsoWhenOnlyTheTrailerFindsThePayload) {
  // A stub that does not say where the payload is: the payload info record
  // is found through the trailer, and its length still has to be the file's.
  Good good(/*kit_stub=*/false, /*plain=*/false);
  ASSERT_TRUE(good.payload.info);
  const uint64_t info_at = good.payload.info->offset;
  Bytes bytes = good.bytes;
  // Only the recorded length is changed, to one more than the file has. The file keeps its size,
  // so the trailer is still its last four bytes and leads to the payload info record.
  put32(bytes, info_at + PAYLOAD_INFO_LENGTH_AT, uint32_t(bytes.size() + 1));
  TempDir out;
  Outcome o = run_all(bytes, out / "x");
  // The whole line is compared, unlike in the cases above. It therefore also fixes that no "cut
  // short by" ending is added when the payload was found through the trailer.
  EXPECT_EQ(o.error, fmt::format("SETUP.EXE: the file has {} bytes, but its payload info record at "
                                 "offset {} says the installer has {}",
                                 bytes.size(), info_at, bytes.size() + 1));
  EXPECT_EQ(o.extract_error, o.error);
  EXPECT_FALSE(o.extract_wrote);
  EXPECT_FALSE(o.list_ok);
  // Every truncation, too: never a pass, never a file.
  for (size_t n = 0; n < good.bytes.size(); n += 101) {
    SCOPED_TRACE(testing::Message() << "cut to " << n << " bytes");
    Outcome cut = run_all(Bytes(good.bytes.begin(), good.bytes.begin() + long(n)), out / "y");
    EXPECT_FALSE(cut.error.empty());
    EXPECT_FALSE(cut.extract_wrote);
  }
}

// ---------------------------------------------------------------------------
// Layout problems the installer does not check
// ---------------------------------------------------------------------------

TEST(Inspect, LayoutProblemsAreReportedAlikeByVerifyAndExtract) {
  // An error: verify fails and extract refuses, with the same line, before
  // writing anything. A warning: both go on and both say it.
  struct Case {
    const char* name;
    // These have no integrity records and their streams are sound, so layout alone is at issue. An
    // update installation passes over keep sections together with their directory entries. In the
    // fourth case it therefore sees ".", A.EXE and then B.EXE, and would put B.EXE into "."
    // although a full installation puts it into DATA.
    Bytes installer;
    // Numbers in the messages follow from the builder. The first A.TXT is at offset 90, behind 64
    // stub bytes and one 26-byte directory record. The date 0x145E is 10 << 9 for 1990, plus 2 <<
    // 5 for February, plus 30.
    const char* message;
    bool error;
  } cases[] = {
      {"file before any directory", Builder().file("A.TXT", "a").build(),
       "file A.TXT comes before any directory entry", true},
      {"directory before its parent", Builder().dir("A\\B").file("X.TXT", "x").build(),
       "directory A\\B comes before any entry for its parent A", true},
      {"replace section without its own directory",
       Builder().keep().dir(".").file("CONFIG.DAT", "c").replace().file("PROG.EXE", "p").build(),
       "file PROG.EXE: an update installation would put it into no directory instead of .", true},
      {"replace section relying on a keep section's directory",
       Builder()
           .replace()
           .dir(".")
           .file("A.EXE", "a")
           .keep()
           .dir("DATA")
           .file("U.DAT", "u")
           .replace()
           .file("B.EXE", "b")
           .build(),
       "file DATA\\B.EXE: an update installation would put it into . instead of DATA", true},
      {"date that is none",
       Builder().dir(".").file("A.TXT", "a", {dos_pack_date(1990, 2, 30), 0}).build(),
       "file A.TXT: date 0x145E has day 30 in 1990-02", true},
      {"file stored twice", Builder().dir(".").file("A.TXT", "1").file("A.TXT", "2").build(),
       "file A.TXT is stored twice (also at offset 90); the installer writes both, in order",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    Outcome o = run_all(c.installer, out / "x");
    EXPECT_TRUE(o.list_ok);  // list still shows such an installer
    if (c.error) {
      EXPECT_NE(o.error.find(c.message), std::string::npos) << o.error;
      EXPECT_EQ(o.extract_error, o.error);
      EXPECT_FALSE(o.extract_wrote);
    } else {
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(has_line(o.warnings, c.message));
      EXPECT_EQ(o.extract_error, "");
      // Equality in both directions: extract may neither drop a warning that verify gives nor add
      // one of its own.
      EXPECT_EQ(o.extract_warnings, o.warnings);
    }
  }
}

TEST(Extract, AFileStoredTwiceEndsAsTheInstallerLeavesIt) {
  // The installer writes both copies in order: in a replace section the
  // later one wins; in a keep section the later one is passed over once the
  // first has given the file data.
  struct Case {
    const char* name;
    // In the keep case the directory starts empty, so the first copy is written; when the second
    // comes, the file has 5 bytes and is left alone. In the last case the second copy is in a
    // replace section, where existing contents do not protect the file.
    Bytes installer;
    std::string contents;
  } cases[] = {
      {"replace section", Builder().dir(".").file("A.TXT", "first").file("A.TXT", "second").build(),
       "second"},
      {"keep section",
       Builder().keep().dir(".").file("A.TXT", "first").file("A.TXT", "second").build(), "first"},
      {"keep, then replace",
       Builder()
           .keep()
           .dir(".")
           .file("A.TXT", "first")
           .replace()
           .dir(".")
           .file("A.TXT", "second")
           .build(),
       "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    extract_installer(MemorySource(c.installer, "SETUP.EXE"), out.path());
    EXPECT_EQ(read_file(out / "A.TXT"), c.contents);
  }
}

TEST(Inspect, UnusualButSoundPayloads) {
  Bytes junk_after_nul = Builder().dir(".").file("A.TXT", "a").build();
  // The file record is at 64 + 26, behind the stub and the directory record. The five characters
  // of "A.TXT" take positions 0 to 4 of the name field and the NUL position 5, so position 6 is
  // the first one that a reader has to ignore.
  junk_after_nul[64 + 26 + ENTRY_NAME_AT + 6] = 'J';  // after "A.TXT\0"
  // A size of 0 means that the next record, or here the trailer, follows at once. There is not
  // even a stream header, and the result still has to be an empty file.
  Bytes empty_stream = Builder().dir(".").record(ENTRY_FILE, "E.TXT", {0x1AB4, 0}, 0).build();
  // The other form of an empty file: a complete stream of literal mode byte, dictionary size byte
  // and end code that decodes to nothing. The size of 4 has to match the bytes given to raw().
  Bytes four_byte_stream = Builder()
                               .dir(".")
                               .record(ENTRY_FILE, "E.TXT", {0x1AB4, 0}, 4)
                               .raw({0x00, 0x06, 0x01, 0xFF})  // the end code alone
                               .build();
  struct Case {
    const char* name;
    Bytes installer;
    std::vector<std::string> files;     // as extracted: "PATH=contents"
    std::vector<std::string> warnings;  // besides the one every case has (below)
  } cases[] = {
      {"no entries at all", Builder().build(), {}, {"the payload is empty"}},
      {"no marker: a replace section",
       Builder().dir(".").file("A.TXT", "a").build(),
       {"A.TXT=a"},
       {}},
      {"bytes after the name's NUL", junk_after_nul, {"A.TXT=a"}, {}},
      {"a 13-character directory path",
       Builder().dir("ABCDEFGH").dir("ABCDEFGH\\ABCD").file("F.TXT", "f").build(),
       {"ABCDEFGH/ABCD/F.TXT=f"},
       {}},
      {"two markers in a row",
       Builder().keep().replace().dir(".").file("A.TXT", "a").build(),
       {"A.TXT=a"},
       {}},
      {"an empty file without a stream", empty_stream, {"E.TXT="}, {}},
      {"an empty file with a 4-byte stream", four_byte_stream, {"E.TXT="}, {}},
      {"an MZ stub whose image is not where the payload starts",
       [] {
         // In an MZ header the word at 2 is the number of bytes used in the last page and the word
         // at 4 the number of 512-byte pages; 0 in the first means a full page. One full page ends
         // at 512, while the payload starts at 600. The word at 8 is the header size in 16-byte
         // paragraphs; only its bytes and those before it are set, the rest stays filler.
         Bytes b = Builder(600).dir(".").file("A.TXT", "a").build();
         b[0] = 'M', b[1] = 'Z', b[2] = 0, b[3] = 0, b[4] = 1, b[5] = 0, b[8] = 2,
         b[9] = 0;  // 512 bytes
         return b;
       }(),
       {"A.TXT=a"},
       {"the MZ header says the program image ends at offset 512, but the payload starts at 600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.installer, "SETUP.EXE");
    VerifyReport r = verify_installer(source, {});
    // The text behind << is evaluated only if the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    // The builder's stub is no program of the kit's: said apart from the
    // warnings, which verify fails on and extract passes over.
    EXPECT_NE(r.unknown_program.find("not one of the kit's installer programs"), std::string::npos);
    // The count is needed beside the search below, which would not notice an extra warning.
    EXPECT_EQ(r.warnings.size(), c.warnings.size());
    for (const auto& w : c.warnings) EXPECT_TRUE(has_line(r.warnings, w)) << w;
    TempDir out;
    extract_installer(source, out.path());
    std::vector<std::string> files;
    // Directories are left out, so only files are compared. The paths are relative to the
    // extraction directory and use '/', although the installer stores '\\'.
    for (const auto& [rel, e] : snapshot(out.path()))
      if (!e.dir) files.push_back(rel + "=" + e.contents);
    EXPECT_EQ(files, c.files);
  }
}

TEST(Verify, TheKitsProgramIsKnownByItsDigestAlone) {
  // A program in front of a one-file payload: its first bytes as given,
  // then 0x90 up to 300 bytes, with the product text block at 100 or
  // without.
  auto program = [](Bytes head, bool text_block) {
    // The resize pads a short head up to 300 bytes. The case "the block alone" uses this: its
    // extra 0xC3 lands at offset 20, where the kit's program has 0x90, so the two differ in a
    // single byte.
    head.resize(300, 0x90);
    if (text_block) {
      // Cases below rely on where the block ends: byte 280 has to lie behind it, as code, and a
      // cut at 200 has to fall inside it. ProductText therefore has to be larger than 100 bytes
      // and not larger than 180. If it outgrows that, those offsets and the program's length have
      // to change with it.
      std::fill_n(head.begin() + 100, sizeof(ProductText), 0);
      std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES, head.begin() + 100);
    }
    return head;
  };
  auto installer = [](const Bytes& head) {
    // The head is added as raw bytes to an empty stub, so the builder does not know its length.
    // build() has to be given that length, or the trailer would point at offset 0, into the
    // program.
    Builder b(0);
    b.raw(head);
    Bytes out = b.dir(".").file("A.TXT", "a").build(uint32_t(head.size()));
    return out;
  };
  // 512-byte pages in the MZ header cover the 300 bytes: a sound header.
  const Bytes mz = {'M', 'Z', 44, 1, 1, 0, 0, 0, 2, 0};
  // Makes the first 20 bytes of a 64-bit ELF header, up to the end of the machine field. The data
  // byte selects the byte order: 1 is little-endian, 2 is big-endian.
  auto elf = [](uint8_t data, uint16_t machine) {
    Bytes h = {0x7F, 'E', 'L', 'F', 2, data, 1, 0};
    h.resize(20, 0);
    // The machine field has to be written in the order that the data byte announces. Machine 40 is
    // stored as 0, 40 in the big-endian case; a reader that took it for little-endian would get
    // 10240, and the expected "ELF machine 40" would not appear.
    if (data == 2)
      h[18] = uint8_t(machine >> 8), h[19] = uint8_t(machine);
    else
      store_le16(&h[18], machine);
    return h;
  };
  // Takes the program by value and returns the altered copy, so the programs whose digests are in
  // the table stay as they are for the other cases.
  auto changed = [](Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
  };
  const Bytes dos = program(mz, true), x86_64 = program(elf(1, 62), true),
              aarch64 = program(elf(1, 183), true), elf40 = program(elf(2, 40), true);
  // The table of the kit's programs these installers are checked against.
  const KnownProgram known[] = {{"dos", "9.9", *program_digest(dos)},
                                {"linux-x86_64", "9.9", *program_digest(x86_64)},
                                {"linux-aarch64", "9.9", *program_digest(aarch64)},
                                {"elf40", "9.9", *program_digest(elf40)}};
  const std::string carries =
      "an unknown program (it carries the kit's product-text block but is not one of this kit's "
      "stubs): running this file runs that program";
  // The cases mark out what the digest covers. New product texts leave the program known, so the
  // texts do not count. A changed code byte or pad byte makes it unknown, and so does a second
  // marker or a block that is cut off, even though the marker alone is found.
  struct Case {
    const char* name;
    Bytes installer;
    std::string program;   // describe()
    // Null means that the program is not expected to be recognised, and it selects the expected
    // values throughout the loop.
    const char* word;      // the table's row, for the kit's
    // Tells the two kinds of unknown program apart. Only one without a recognisable block gets the
    // longer ending in the report, because the description of one with a block already says that
    // running the file runs that program.
    bool foreign = false;  // without the block: said as before
  } cases[] = {
      {"the kit's MS-DOS stub", installer(dos), "the kit's installer program 9.9 for MS-DOS",
       "dos"},
      {"the kit's x86-64 stub", installer(x86_64),
       "the kit's installer program 9.9 for Linux x86-64", "linux-x86_64"},
      {"the kit's aarch64 stub", installer(aarch64),
       "the kit's installer program 9.9 for Linux aarch64", "linux-aarch64"},
      {"a big-endian ELF of the table", installer(elf40),
       "the kit's installer program 9.9 for ELF machine 40", "elf40"},
      {"the kit's stub with other texts",
       installer(changed(
           x86_64, [](Bytes& b) { set_product_text(b, "Other title", "Other notice", "x"); })),
       "the kit's installer program 9.9 for Linux x86-64", "linux-x86_64"},
      {"the block alone, in another program",
       installer(program(changed(elf(1, 62), [](Bytes& b) { b.push_back(0xC3); }), true)), carries,
       nullptr},
      {"the kit's stub with one code byte flipped",
       installer(changed(x86_64, [](Bytes& b) { b[280] ^= 1; })), carries, nullptr},
      {"the kit's stub with its block's pad byte set",
       installer(changed(x86_64, [](Bytes& b) { b[100 + offsetof(ProductText, pad)] = 1; })),
       carries, nullptr},
      {"the kit's stub with a second block over its first",
       installer(changed(
           x86_64,
           [](Bytes& b) { std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES, b.begin() + 20); })),
       carries, nullptr},
      {"the kit's stub with its block cut off at the payload",
       installer(Bytes(x86_64.begin(), x86_64.begin() + 200)), carries, nullptr},
      {"the kit's stub with its marker changed",
       installer(changed(x86_64, [](Bytes& b) { b[100] = 'k'; })),
       "an unknown program (Linux x86-64)", nullptr, true},
      {"an MS-DOS program of someone else", installer(program(mz, false)),
       "an unknown program (MS-DOS)", nullptr, true},
      {"no executable header", installer(program({'#', '!'}, false)),
       "an unknown program (no MZ or ELF header)", nullptr, true},
      {"nothing in front", Builder(0).dir(".").file("A.TXT", "a").build(), "no program at all",
       nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.installer, "SETUP.EXE");
    VerifyReport r = verify_installer(source, known);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    // A reference into the report, which stays alive until the end of the loop body.
    const StubInfo& stub = r.inspection.stub;
    EXPECT_EQ(stub.describe(), c.program);
    EXPECT_EQ(stub.kit(), c.word != nullptr);
    if (c.word) {
      EXPECT_STREQ(stub.known->word, c.word);
    }
    // Without the table, nothing is the kit's.
    EXPECT_FALSE(inspect_installer(source, {}).stub.kit());
    const std::string line = "SETUP.EXE: the program in front of the payload is " + c.program;
    // Three outcomes: nothing is reported for a known program, the line with the added ending for
    // a foreign one, and the bare line for one that carries the block. The whole string is
    // compared, so the ending cannot be said twice.
    EXPECT_EQ(r.unknown_program,
              c.word ? ""
              : c.foreign
                  ? line + ", not one of the kit's installer programs: running the file runs it"
                  : line);
    EXPECT_NE(format_listing(r.inspection, "SETUP.EXE").find(c.program), std::string::npos);

    // The same verdict as JSON fields.
    const auto j = nlohmann::json::parse(format_listing_json(r.inspection, "SETUP.EXE"));
    const auto& p = j["stub"]["program"];
    EXPECT_EQ(j["stub"]["kit"], c.word != nullptr);
    // "none" depends on there being no bytes in front of the payload. A program without a known
    // header has bytes and is therefore "unknown".
    EXPECT_EQ(p["kind"], c.word ? "kit" : stub.bytes ? "unknown" : "none");
    EXPECT_EQ(p["target"], c.word ? nlohmann::json(c.word) : nlohmann::json(nullptr));
    EXPECT_EQ(p["version"], c.word ? nlohmann::json("9.9") : nlohmann::json(nullptr));
    EXPECT_EQ(p["description"], c.program);
    // The digest is optional and becomes a JSON null when absent. It does not depend on the
    // program being known.
    EXPECT_EQ(p["sha256"], stub.digest ? nlohmann::json(digest_hex(*stub.digest)) : nullptr);
  }
}

// ---------------------------------------------------------------------------
// Extraction: the installer's rules, and nothing outside the directory
// ---------------------------------------------------------------------------

TEST(Extract, KeepsNonEmptyKeepFilesAndReplacesTheRest) {
  Bytes installer = Builder()
                        .keep()
                        .dir(".")
                        .file("CONFIG.DAT", "shipped config")
                        .file("EMPTY.DAT", "shipped data")
                        .replace()
                        .dir(".")
                        .file("PROG.EXE", "new")
                        .build();
  TempDir out;
  // Three states of an existing file are prepared: a keep file with data, a keep file of length 0,
  // and a replace file longer than the new contents. An empty keep file is treated like a missing
  // one and gets the shipped data.
  write_file(out / "CONFIG.DAT", "the user's config");
  write_file(out / "EMPTY.DAT", "");
  write_file(out / "PROG.EXE", "a much longer old program");
  ExtractSummary s = extract_installer(MemorySource(installer, "SETUP.EXE"), out.path());
  // CONFIG.DAT is the one file kept. The other count is of files written, EMPTY.DAT and PROG.EXE,
  // and does not include it.
  EXPECT_EQ(s.kept, 1u);
  EXPECT_EQ(s.files, 2u);
  EXPECT_EQ(read_file(out / "CONFIG.DAT"), "the user's config");
  EXPECT_EQ(read_file(out / "EMPTY.DAT"), "shipped data");
  EXPECT_EQ(read_file(out / "PROG.EXE"), "new");  // cut to length 0 first
}

// A directory on the way that is a symbolic link is refused; a link, a
// second hard link or a FIFO under a file's name is replaced by the file,
// never written through or waited on, as the installer does.
TEST(Extract, NeverWritesOutsideItsDirectoryNorWaits) {
  struct Case {
    const char* name;
    // Runs before the extraction, with both directories already there. What it puts into dir has
    // to be at DATA or DATA/A.TXT, the two paths that the installer below uses.
    std::function<void(const fs::path& dir, const fs::path& outside)> plant;
    bool refused;
  } cases[] = {
      {"directory is a symbolic link",
       [](const fs::path& dir, const fs::path& outside) {
         fs::create_directory_symlink(outside, dir / "DATA");
       },
       true},
      {"file is a symbolic link",
       [](const fs::path& dir, const fs::path& outside) {
         write_file(outside / "VICTIM", "untouched");
         fs::create_directories(dir / "DATA");
         fs::create_symlink(outside / "VICTIM", dir / "DATA" / "A.TXT");
       },
       false},
      {"file is a dangling symbolic link",
       [](const fs::path& dir, const fs::path& outside) {
         fs::create_directories(dir / "DATA");
         // The target does not exist, so a write through the link would create NEW outside. The
         // comparison of the outside directory then shows a file that was not there before.
         fs::create_symlink(outside / "NEW", dir / "DATA" / "A.TXT");
       },
       false},
      {"file is a second name of a file outside",
       [](const fs::path& dir, const fs::path& outside) {
         write_file(outside / "LINKED", "untouched");
         fs::create_directories(dir / "DATA");
         // A hard link cannot be told from an ordinary file by its type. Truncating the existing
         // file and writing into it would change LINKED too, so the old name has to be removed and
         // a new file made.
         fs::create_hard_link(outside / "LINKED", dir / "DATA" / "A.TXT");
       },
       false},
      {"file is a FIFO",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directories(dir / "DATA");
         // Nobody reads from this FIFO, so opening it for writing in the usual blocking way would
         // hang the test instead of failing it. The assertion returns from this lambda alone, not
         // from the test.
         ASSERT_EQ(::mkfifo((dir / "DATA" / "A.TXT").c_str(), 0644), 0);
       },
       false},
  };
  Bytes installer = Builder().dir("DATA").file("A.TXT", "payload").build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path dir = tmp / "dir", outside = tmp / "outside";
    fs::create_directories(dir);
    fs::create_directories(outside);
    c.plant(dir, outside);
    // Taken after the planting, so that the files the case itself puts outside are part of the
    // expected state.
    auto before = snapshot(outside);
    if (c.refused) {
      EXPECT_THROW(extract_installer(MemorySource(installer, "SETUP.EXE"), dir), Error);
    } else {
      extract_installer(MemorySource(installer, "SETUP.EXE"), dir);
      // symlink_status looks at the name itself and does not follow it. A link to a regular file
      // would satisfy a check that follows links, even if it had not been replaced.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "DATA" / "A.TXT")));
      EXPECT_EQ(read_file(dir / "DATA" / "A.TXT"), "payload");
      // A count of 1 shows that the file is a new one and no longer shares its data with the name
      // outside.
      EXPECT_EQ(fs::hard_link_count(dir / "DATA" / "A.TXT"), 1u);
    }
    EXPECT_EQ(snapshot(outside), before);
  }
}

TEST(Extract, SetsTheStoredTimes) {
  // The stored stamp has no time zone, so the expected value is built as local time. MS-DOS keeps
  // seconds in steps of two; 0 is a value that survives the packing unchanged.
  DosStamp stamp{dos_pack_date(1993, 5, 20), dos_pack_time(2, 32, 0)};
  Bytes installer =
      Builder().dir(".").file("A.TXT", "a", stamp).dir("SUB").file("B.TXT", "b", stamp).build();
  TempDir out;
  extract_installer(MemorySource(installer, "SETUP.EXE"), out.path());
  auto tree = snapshot(out.path());
  EXPECT_EQ(tree["A.TXT"].mtime, local_time(1993, 5, 20, 2, 32, 0));
  EXPECT_EQ(tree["SUB/B.TXT"].mtime, local_time(1993, 5, 20, 2, 32, 0));
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------

TEST(List, JsonHasEveryRecordInOrder) {
  Bytes installer = Builder()
                        .keep()
                        .dir(".")
                        .file("CONFIG.DAT", "cfg", {dos_pack_date(1993, 5, 20), 0x1400})
                        .replace()
                        .dir("BIN")
                        .file("PROG.EXE", std::string(1000, 'x'))
                        .build();
  MemorySource source(installer, "SETUP.EXE");
  auto j = nlohmann::json::parse(format_listing_json(inspect_installer(source, {}), "SETUP.EXE"));
  EXPECT_EQ(j["payload_offset"], 64);
  EXPECT_EQ(j["file_size"], installer.size());
  const auto& e = j["entries"];
  // The indexes up to 5 used below depend on this count, so the test stops here if it is wrong.
  // Section markers are entries of the list as well: 0 and 3 are markers, 1 and 4 directories, 2
  // and 5 files.
  ASSERT_EQ(e.size(), 6u);
  std::vector<std::string> kinds;
  for (const auto& x : e) kinds.push_back(x["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"keep", "dir", "file", "replace", "dir", "file"}));
  EXPECT_EQ(e[2]["path"], "CONFIG.DAT");
  // This is the length of the decoded contents "cfg". The stream's length is listed separately as
  // "packed".
  EXPECT_EQ(e[2]["size"], 3);
  EXPECT_EQ(e[2]["section"], "keep");
  EXPECT_EQ(e[2]["date"], "1993-05-20");
  EXPECT_EQ(e[2]["time"], "02:32:00");
  EXPECT_EQ(e[5]["path"], "BIN\\PROG.EXE");
  EXPECT_EQ(e[5]["size"], 1000);
  EXPECT_EQ(e[5]["section"], "replace");
  EXPECT_LT(e[5]["packed"].get<int>(), 100);
  // In front of this record are the stub, the four records keep, dir, file and replace, the stream
  // of CONFIG.DAT, and the record of BIN. That makes 64 + 104 + 26 = 194 plus the packed size of
  // CONFIG.DAT.
  EXPECT_EQ(e[5]["offset"], 64 + 4 * 26 + e[2]["packed"].get<int>() + 26);
  EXPECT_EQ(j["totals"]["files"], 2);
  EXPECT_EQ(j["totals"]["sections"], 2);
  // The sum of the decoded sizes, 3 + 1000, not of the packed ones.
  EXPECT_EQ(j["totals"]["size"], 1003);
}

TEST(List, MarksDamagedStreamsAndGoesOn) {
  Bytes installer = Builder().dir(".").file("A.TXT", "aaaa").file("B.TXT", "bbbb").build();
  // A.TXT's stream starts behind the stub, the directory record and its own record, at offset 116.
  // The dictionary size is the second byte of a stream, here at 117.
  uint64_t a_data = 64 + 26 + 26;
  installer[a_data + 1] = 9;  // A.TXT: bad dictionary byte
  MemorySource source(installer, "SETUP.EXE");
  // A damaged stream does not make the listing throw; it is counted and noted with its entry. The
  // records themselves are intact, so the size of A.TXT still leads to the record of B.TXT.
  Inspection in = inspect_installer(source, {});
  EXPECT_EQ(in.damaged, 1u);
  std::string text = format_listing(in, "SETUP.EXE");
  EXPECT_NE(text.find("A.TXT  DAMAGED: bad stream header: dictionary size byte 9"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("B.TXT"), std::string::npos) << text;
}

}  // namespace
}  // namespace kit::test
