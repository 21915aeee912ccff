// The pack manifest: a TOML file that gives the vendor full control over an
// installer (section order, which files go where, compression per file, the
// product texts). docs/manifest.md describes it for vendors; in short:
//
//   title = "Example Product 1.0"          # optional, as --title
//   notice = "(c) Example Software"        # optional, as --notice
//   exclude = ["**/*.BAK"]                 # optional: files left out
//
//   [compression]                          # optional: defaults for every file
//   level = "default"                      # fast | default | best
//   literals = "auto"                      # auto | binary | ascii
//   dictionary = 4096                      # 1024, 2048 or 4096 bytes
//
//   [[section]]                            # sections, in payload order
//   mode = "keep"                          # keep | replace
//   files = ["CONFIG.DAT", "DATA/**"]      # a file goes to the first section
//                                          # whose patterns match it
//   [[override]]                           # compression for some files;
//   files = ["*.EXE"]                      # later overrides win
//   literals = "binary"
//
// Patterns are globs on the path below the product directory, with '/'
// between components, matched without regard to case: '*' matches within
// one component, '?' one character of a component, '**' any run of
// components ("DATA/**" is everything below DATA, "**/*.TXT" every .TXT
// file at any depth, the top level included).

#ifndef PACKER_MANIFEST_H
#define PACKER_MANIFEST_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/compress_settings.h"

namespace kit {

struct SectionSpec {
  bool keep = false;
  std::vector<std::string> patterns;
};

struct CompressOverride {
  std::vector<std::string> patterns;
  CompressChoice choice;
};

struct Manifest {
  std::optional<std::string> title;
  std::optional<std::string> notice;
  std::vector<std::string> exclude;
  CompressChoice compression;         // the [compression] defaults
  std::vector<SectionSpec> sections;  // empty: the default layout
  std::vector<CompressOverride> overrides;
};

// Parses a manifest; throws kit::Error naming `label`, the line and the
// problem (unknown keys and wrong types included, so that a typo is not
// silently ignored).
Manifest parse_manifest(std::string_view text, const std::string& label);
Manifest load_manifest(const std::filesystem::path& path);

// Why `pattern` is not a usable glob (empty, a backslash, a leading '/'),
// or nothing when it is.
std::optional<std::string> glob_problem(std::string_view pattern);

// Matches a glob against a relative path with '/' separators, ignoring the
// case of ASCII letters.
bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace kit

#endif  // PACKER_MANIFEST_H
