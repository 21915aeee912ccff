// The listing of mkinstaller list (see listing.h).

#include "tools/mkinstaller/listing.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "format/payload.h"
#include "tools/mkinstaller/counted.h"

namespace kit {
namespace {

// Renders one Inspection either as a text table or as a JSON object, without touching the
// installer itself. Both forms walk payload.entries and take the stream check for entry i from
// in.streams[i], so the two vectors must stay parallel. Damage is put into the output as words or
// keys and never thrown; the caller decides whether it is a failure. Titles and notices from the
// program in front go through printable() in both forms.
std::string ratio(uint64_t packed, uint64_t expanded) {
  // An empty file has nothing to divide by. Otherwise 250 packed bytes of 1000 give "25.0%", and a
  // stream that grew shows more than 100%.
  if (expanded == 0) return "-";
  return fmt::format("{:.1f}%", 100.0 * double(packed) / double(expanded));
}

// The integrity records' check in one line: "payload info record at
// offset 1234: length 5678 as recorded, CRC-32 1A2B3C4D as recorded", or
// what differs.
std::string integrity(const Inspection& in) {
  const Payload& payload = in.payload;
  // The record is optional, and everything below dereferences it.
  if (!payload.info)
    return "none (no payload info record: the payload has no lengths or CRC-32s to check)";
  // read_payload refused a file of another length than the record's.
  std::string out = fmt::format("payload info record at offset {}: length {} as recorded",
                                payload.info->offset, payload.info->length);
  if (in.payload_crc_ok())
    return out + fmt::format(", CRC-32 {:08X} as recorded", payload.info->crc);
  // Reached only when the record exists and the check failed. It dereferences payload_crc, so the
  // inspection must have computed a CRC-32 whenever there is a record. The computed value comes
  // first, the recorded one second.
  return out + fmt::format(", but CRC-32 {:08X} where {:08X} is recorded: DAMAGED", *in.payload_crc,
                           payload.info->crc);
}

// Permission bits as ls shows them: "rwxr-xr-x".
std::string mode_text(uint16_t mode) {
  std::string out;
  // Shifts of 6, 3 and 0 pick the owner, group and other digits in turn. The shift binds tighter
  // than the mask: for octal 755 the first round tests 7 and gives "rwx", the next two test 5 and
  // give "r-x". Bits above the lowest nine are ignored.
  for (int shift = 6; shift >= 0; shift -= 3) {
    out += mode >> shift & 4 ? 'r' : '-';
    out += mode >> shift & 2 ? 'w' : '-';
    out += mode >> shift & 1 ? 'x' : '-';
  }
  return out;
}

}  // namespace

// The payload's problems get no row here; run_list prints them as warnings after the table. The
// label is only shown, never opened.
std::string format_listing(const Inspection& in, const std::string& label) {
  std::string out;
  const Payload& p = in.payload;
  out += fmt::format("{}: {} bytes; program {} bytes: {}; payload from offset {}\n", label,
                     p.file_size, in.stub.bytes, in.stub.describe(), p.first_entry_offset);
  if (in.stub.texts) {
    out += fmt::format("title:  {}\n", printable(in.stub.texts->title));
    out += fmt::format("notice: {}\n", printable(in.stub.texts->notice));
  }
  out += fmt::format("integrity: {}\n", integrity(in));
  // One row per record, but a file info record shows in its file's row
  // (mode and CRC-32).
  out += fmt::format("{:>10}  {:<7}  {:>10}  {:>10}  {:>6}  {:<19}  {:<9}  {:<8}  {}\n", "offset",
                     "entry", "size", "packed", "ratio", "date and time", "mode", "crc-32", "name");
  // Goes by index because the stream check of an entry is found at the same position in
  // in.streams.
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const PayloadEntry& e = p.entries[i];
    if (e.kind == ENTRY_FILE) {
      const StreamCheck& s = in.streams[i];
      // The expanded size of a stream that failed to decode means nothing, so the size shows as
      // "?" and the ratio as "-". The packed size comes from the entry and is shown either way.
      std::string size = s.ok() ? fmt::format("{}", s.expanded_bytes) : "?";
      // A file without a file info record has neither mode nor CRC-32, and both columns show "-".
      std::string mode = e.info ? mode_text(e.info->mode) : "-";
      std::string crc = e.info ? fmt::format("{:08X}", e.info->crc) : "-";
      out += fmt::format("{:>10}  {:<7}  {:>10}  {:>10}  {:>6}  {} {}  {:<9}  {:<8}  {}", e.offset,
                         "file", size, e.size, s.ok() ? ratio(e.size, s.expanded_bytes) : "-",
                         format_dos_date(e.stamp.date), format_dos_time(e.stamp.time), mode, crc,
                         e.path());
      // The problem goes behind the name, so that the columns before it stay aligned.
      if (!s.ok()) out += "  DAMAGED: " + s.problem;
      out += "\n";
    } else if (e.kind == ENTRY_DIR) {
      out += fmt::format("{:>10}  {:<7}  {:>10}  {:>10}  {:>6}  {:<19}  {:<9}  {:<8}  {}\n",
                         e.offset, "dir", "", "", "", "", "", "", e.name);
    } else if (e.kind == ENTRY_PAYLOAD_INFO) {
      // Reads the record through the payload, not through the entry: an entry of this kind
      // requires p.info to be set.
      out += fmt::format("{:>10}  {:<7}  -- integrity: {} bytes, CRC-32 {:08X} --\n", e.offset,
                         entry_kind_words(e.kind).word, p.info->length, p.info->crc);
    } else if (e.kind == ENTRY_KEEP || e.kind == ENTRY_REPLACE) {
      out += fmt::format("{:>10}  {:<7}  -- {} section --\n", e.offset,
                         entry_kind_words(e.kind).word, e.kind == ENTRY_KEEP ? "keep" : "replace");
    }
  }
  // The ratio is that of the two totals, not an average of the rows, so large files weigh more.
  out += fmt::format("{}, {} bytes -> {} bytes ({}); {}, {}\n", counted(in.files, "file", "files"),
                     in.bytes_expanded, in.bytes_packed, ratio(in.bytes_packed, in.bytes_expanded),
                     counted(in.directories, "directory entry", "directory entries"),
                     counted(in.sections, "section", "sections"));
  return out;
}

namespace {

using json = nlohmann::ordered_json;  // keys in the order written

// The verdict on the program in front: "kit" only for one of the table of
// the kit's programs (by its digest), "unknown" for any other, "none" when
// nothing is in front. `target` and `version` are the table's.
json program_json(const StubInfo& stub) {
  // A null C string cannot be made into a JSON string, so it has to become null explicitly.
  auto or_null = [](const char* text) { return text ? json(text) : json(nullptr); };
  return json{{"kind", stub.bytes == 0 ? "none"
                       : stub.kit()    ? "kit"
                                       : "unknown"},
              {"target", or_null(stub.known ? stub.known->word : nullptr)},
              {"version", or_null(stub.known ? stub.known->version : nullptr)},
              {"sha256", stub.digest ? json(digest_hex(*stub.digest)) : json(nullptr)},
              {"text_block", stub.text_block},
              {"description", stub.describe()}};
}

// Optional values are handled in two ways: here a missing one leaves its key out, while
// program_json keeps the key with null. Programs that read the JSON have to test for the presence
// of image_end, title, notice and program_end.
json stub_json(const StubInfo& stub) {
  json j{{"bytes", stub.bytes},
         {"mz", stub.mz},
         {"kit", stub.kit()},
         {"target", stub.target},
         {"program", program_json(stub)}};
  if (stub.image_end) j["image_end"] = *stub.image_end;
  if (stub.texts) {
    j["title"] = printable(stub.texts->title);
    j["notice"] = printable(stub.texts->notice);
  }
  // Each program with its own texts: two for dos+windows.
  json programs = json::array();
  // An entry's text_block says whether title, notice and payload_offset follow; without texts the
  // three keys are absent.
  for (const ProgramInfo& p : stub.programs) {
    json x{{"target", p.target},
           {"offset", p.offset},
           {"bytes", p.bytes},
           {"text_block", p.texts.has_value()}};
    if (p.texts) {
      x["title"] = printable(p.texts->title);
      x["notice"] = printable(p.texts->notice);
      x["payload_offset"] = p.texts->payload_offset;
    }
    programs.push_back(std::move(x));
  }
  j["programs"] = std::move(programs);
  if (stub.program_end) j["program_end"] = *stub.program_end;
  return j;
}

// One record; a file's with what its stream decoded to (`s`).
json entry_json(const PayloadEntry& e, const StreamCheck& s) {
  json x{{"offset", e.offset},
         {"kind", entry_kind_words(e.kind).word},
         {"section", e.keep ? "keep" : "replace"}};
  if (e.kind == ENTRY_DIR) x["name"] = e.name;
  // A file info record is dereferenced without a test, so e.info must be set on such an entry; on
  // a file it may be missing, and then both keys are left out.
  if (e.kind == ENTRY_FILE_INFO || (e.kind == ENTRY_FILE && e.info)) {
    // A string, because JSON has no octal numbers: mode 493 becomes "0755", and 8 becomes "0010"
    // through the padding to three digits.
    x["mode"] = fmt::format("0{:03o}", e.info->mode);
    x["crc32"] = fmt::format("{:08X}", e.info->crc);
  }
  if (e.kind == ENTRY_FILE_INFO) x["expanded_size"] = e.info->size;
  // Everything below belongs to files; for other kinds the stream check is never looked at.
  if (e.kind != ENTRY_FILE) return x;
  x["name"] = e.name;
  x["path"] = e.path();
  x["packed"] = e.size;
  x["date"] = format_dos_date(e.stamp.date);
  x["time"] = format_dos_time(e.stamp.time);
  x["ok"] = s.ok();
  if (s.ok()) {
    x["size"] = s.expanded_bytes;
    // A stream can be ok and still too_short; then the size is given but the two parameters are
    // left out.
    if (!s.too_short) {
      x["literal_mode"] = s.literal_mode;
      x["dict_bits"] = s.dict_bits;
    }
  } else {
    x["problem"] = s.problem;
  }
  return x;
}

}  // namespace

std::string format_listing_json(const Inspection& in, const std::string& label) {
  const Payload& p = in.payload;
  json j;
  j["installer"] = label;
  j["file_size"] = p.file_size;
  j["payload_offset"] = p.first_entry_offset;
  j["stub"] = stub_json(in.stub);
  if (p.info)
    j["integrity"] = {{"offset", p.info->offset},
                      {"length", p.info->length},
                      {"crc32", fmt::format("{:08X}", p.info->crc)},
                      {"crc32_ok", in.payload_crc_ok()}};
  else
    j["integrity"] = nullptr;
  json entries = json::array();
  // Unlike the table, file info records get an entry of their own here, besides the mode and crc32
  // repeated in their file's entry.
  for (size_t i = 0; i < p.entries.size(); ++i)
    entries.push_back(entry_json(p.entries[i], in.streams[i]));
  j["entries"] = std::move(entries);
  json problems = json::array();
  for (const auto& pr : p.problems)
    problems.push_back({{"offset", pr.offset}, {"message", pr.message}});
  j["problems"] = std::move(problems);
  j["totals"] = {{"files", in.files},         {"directories", in.directories},
                 {"sections", in.sections},   {"size", in.bytes_expanded},
                 {"packed", in.bytes_packed}, {"damaged", in.damaged}};
  // Indents by two and leaves UTF-8 unescaped. The replace handler matters: by default dump()
  // throws on a string that is not valid UTF-8, and one odd file name would cost the whole
  // listing.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kit
