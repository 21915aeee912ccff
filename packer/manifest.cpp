// The pack manifest: parsing and the glob patterns it (and --keep) uses.

#include "packer/manifest.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <fmt/core.h>
#include <toml++/toml.h>

#include "packer/error.h"

namespace kit {

// ---------------------------------------------------------------------------
// Globs
// ---------------------------------------------------------------------------

namespace {

// Turns a TOML manifest into a Manifest and decides whether a path matches a glob pattern.
// load_manifest reads the file whole and hands it to parse_manifest, which checks keys and types
// through a Parser and throws kit::Error at the first mistake. Patterns are checked there but not
// matched; glob_match tokenizes its pattern anew on each call. Literals of the pattern and bytes
// of the path both pass through fold, so ASCII letters match in either case and other bytes must
// be equal.
char fold(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// star stops at a '/', any crosses it, and one takes a single byte other than '/'.
enum class Tok { literal, one, star, any, dirs };
struct Token {
  Tok kind;
  char c = 0;
};

std::vector<Token> tokenize(std::string_view p) {
  std::vector<Token> out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p.compare(i, 2, "**") == 0) {
      bool at_component_start = i == 0 || p[i - 1] == '/';
      if (at_component_start && i + 2 < p.size() && p[i + 2] == '/') {
        out.push_back({Tok::dirs});  // "**/": zero or more whole components
        i += 2;
      } else {
        out.push_back({Tok::any});
        i += 1;
      }
    } else if (p[i] == '*') {
      out.push_back({Tok::star});
    } else if (p[i] == '?') {
      out.push_back({Tok::one});
    } else {
      out.push_back({Tok::literal, fold(p[i])});
    }
  }
  return out;
}

}  // namespace

// Returns the first problem as words for the caller's message, or nullopt for a usable pattern.
// glob_match does not call this itself.
std::optional<std::string> glob_problem(std::string_view pattern) {
  if (pattern.empty()) return "the pattern is empty";
  if (pattern.find('\\') != std::string_view::npos)
    return "'\\' in a pattern (paths are written with '/')";
  if (pattern.front() == '/') return "the pattern starts with '/' (paths are relative)";
  return std::nullopt;
}

// The pattern must cover the whole path, not a part of it. The memo settles each pair of token and
// path position once; without it a pattern with several stars could retry the same tails
// exponentially often.
bool glob_match(std::string_view pattern, std::string_view path) {
  const std::vector<Token> toks = tokenize(pattern);
  const size_t n = toks.size(), m = path.size();
  // memo[t * (m + 1) + s]: 0 unknown, 1 no, 2 yes.
  std::vector<uint8_t> memo((n + 1) * (m + 1), 0);
  // True when the tokens from t on match the path from s on. Each call inside moves to t + 1, so
  // the depth is bounded by the token count and no pair is asked for again while still being
  // worked out.
  std::function<bool(size_t, size_t)> match = [&](size_t t, size_t s) -> bool {
    uint8_t& known = memo[t * (m + 1) + s];
    if (known) return known == 2;
    bool ok = false;
    if (t == n) {
      ok = s == m;
    } else {
      switch (toks[t].kind) {
        case Tok::literal:
          ok = s < m && fold(path[s]) == toks[t].c && match(t + 1, s + 1);
          break;
        case Tok::one:
          ok = s < m && path[s] != '/' && match(t + 1, s + 1);
          break;
        case Tok::star:
          // Tries the rest before looking at path[j], so the star may match nothing and may end
          // right before a '/'. For "*.c" on "a/b.c" it tries positions 0 and 1, then stops at the
          // '/' without a match.
          for (size_t j = s;; ++j) {
            if (match(t + 1, j)) {
              ok = true;
              break;
            }
            if (j == m || path[j] == '/') break;
          }
          break;
        case Tok::any:
          for (size_t j = s; j <= m && !ok; ++j) ok = match(t + 1, j);
          break;
        case Tok::dirs:
          ok = match(t + 1, s);
          for (size_t j = s; j < m && !ok; ++j)
            if (path[j] == '/') ok = match(t + 1, j + 1);
          break;
      }
    }
    known = ok ? 2 : 1;
    return ok;
  };
  return match(0, 0);
}

// ---------------------------------------------------------------------------
// The manifest
// ---------------------------------------------------------------------------

namespace {

class Parser {
 public:
  explicit Parser(std::string label) : label_(std::move(label)) {}

  // Nodes without a source position get a message with the label alone. It never returns, so
  // callers go on using a checked pointer or value without another test.
  [[noreturn]] void fail(const toml::node* node, const std::string& what) const {
    if (node && node->source().begin.line > 0)
      throw Error(fmt::format("{}:{}: {}", label_, node->source().begin.line, what));
    throw Error(fmt::format("{}: {}", label_, what));
  }

  // Makes a misspelled key an error instead of a setting silently ignored. Keys are compared
  // exactly, case included.
  void only_keys(const toml::table& t, std::initializer_list<std::string_view> allowed,
                 std::string_view where) const {
    for (auto&& [key, node] : t) {
      bool known = false;
      for (auto a : allowed) known = known || key.str() == a;
      if (!known) fail(&node, fmt::format("unknown key '{}' in {}", key.str(), where));
    }
  }

  // An absent key gives nullopt, while an empty string is returned as a value.
  std::optional<std::string> string(const toml::table& t, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (!n->is_string()) fail(n, fmt::format("'{}' must be a string", key));
    return n->as_string()->get();
  }

  // `required` asks only that the key be present: an empty array passes and gives no patterns.
  std::vector<std::string> patterns(const toml::table& t, std::string_view key,
                                    bool required) const {
    const toml::node* n = t.get(key);
    if (!n) {
      if (required) fail(&t, fmt::format("'{}' is missing", key));
      return {};
    }
    const toml::array* a = n->as_array();
    if (!a) fail(n, fmt::format("'{}' must be an array of patterns", key));
    std::vector<std::string> out;
    for (const toml::node& item : *a) {
      if (!item.is_string()) fail(&item, fmt::format("'{}' must hold strings", key));
      std::string p = item.as_string()->get();
      if (auto why = glob_problem(p)) fail(&item, fmt::format("pattern '{}': {}", p, *why));
      out.push_back(std::move(p));
    }
    return out;
  }

  CompressChoice choice(const toml::table& t) const {
    CompressChoice c;
    if (auto s = string(t, "level")) {
      c.level = parse_level(*s);
      if (!c.level)
        fail(t.get("level"), fmt::format("level '{}': {}", *s, join_words(LEVEL_WORDS)));
    }
    if (auto s = string(t, "literals")) {
      c.literals = parse_literals(*s);
      if (!c.literals)
        // pack's default first, as pack --help lists them.
        fail(t.get("literals"),
             fmt::format("literals '{}': {}", *s, join_words(LITERALS_WORDS, "auto")));
    }
    if (const toml::node* n = t.get("dictionary")) {
      // A number of bytes, read as the word the command line takes.
      auto v = n->value<int64_t>();
      // value() may convert a whole float such as 4096.0, so is_integer keeps to true integers.
      // Anything else ends in the error below.
      if (n->is_integer() && v) c.dict_bits = parse_dictionary(std::to_string(*v));
      if (!c.dict_bits) fail(n, fmt::format("dictionary must be {}", join_words(DICTIONARY_WORDS)));
    }
    return c;
  }

  // Null means the key is absent. The check of the elements is what lets parse_manifest
  // dereference as_table() for each one.
  const toml::array* array_of_tables(const toml::table& t, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    const toml::array* a = n->as_array();
    if (!a || !a->is_array_of_tables())
      fail(n, fmt::format("'{}' must be written as [[{}]] tables", key, key));
    return a;
  }

 private:
  std::string label_;
};

}  // namespace

// Sections and overrides keep the order in which the manifest lists them.
Manifest parse_manifest(std::string_view text, const std::string& label) {
  toml::table root;
  try {
    root = toml::parse(text, label);
  } catch (const toml::parse_error& e) {
    // Rethrown as kit::Error so that syntax errors reach the caller in the same form as those from
    // Parser.
    throw Error(fmt::format("{}:{}: {}", label, e.source().begin.line, e.description()));
  }
  Parser p(label);
  p.only_keys(root, {"title", "notice", "exclude", "compression", "section", "override"},
              "the manifest");

  Manifest m;
  m.title = p.string(root, "title");
  m.notice = p.string(root, "notice");
  m.exclude = p.patterns(root, "exclude", false);
  if (const toml::node* n = root.get("compression")) {
    const toml::table* t = n->as_table();
    if (!t) p.fail(n, "'compression' must be a table");
    p.only_keys(*t, {"level", "literals", "dictionary"}, "[compression]");
    m.compression = p.choice(*t);
  }
  if (const toml::array* a = p.array_of_tables(root, "section")) {
    for (const toml::node& n : *a) {
      const toml::table& t = *n.as_table();
      p.only_keys(t, {"mode", "files"}, "[[section]]");
      SectionSpec s;
      auto mode = p.string(t, "mode");
      if (!mode) p.fail(&t, "[[section]] needs a mode (keep or replace)");
      if (*mode != "keep" && *mode != "replace")
        p.fail(t.get("mode"), fmt::format("mode '{}': keep or replace", *mode));
      // Only the two exact words get this far, so false can only mean replace.
      s.keep = *mode == "keep";
      s.patterns = p.patterns(t, "files", true);
      m.sections.push_back(std::move(s));
    }
  }
  if (const toml::array* a = p.array_of_tables(root, "override")) {
    for (const toml::node& n : *a) {
      const toml::table& t = *n.as_table();
      p.only_keys(t, {"files", "level", "literals", "dictionary"}, "[[override]]");
      m.overrides.push_back({p.patterns(t, "files", true), p.choice(t)});
    }
  }
  return m;
}

// An empty file is no error here: it parses to a manifest without sections or overrides.
Manifest load_manifest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(fmt::format("{}: cannot open the manifest", path.string()));
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) throw Error(fmt::format("{}: read error", path.string()));
  return parse_manifest(text, path.string());
}

}  // namespace kit
