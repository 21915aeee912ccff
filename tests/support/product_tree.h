// Product trees on disk for the pack, list, extract and verify tests: a
// temporary directory that cleans up after itself, files with chosen
// contents and times, and a snapshot of a tree to compare two trees by.

#ifndef TESTS_SUPPORT_PRODUCT_TREE_H
#define TESTS_SUPPORT_PRODUCT_TREE_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kit_test_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Undo chmod 000 of test files so that the tree can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A local time with an even second, as the installer stores it.
inline std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

inline void set_mtime(const fs::path& path, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed on " + path.string());
}

inline void write_file(const fs::path& path, const std::string& contents, std::time_t mtime = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(contents.data(), std::streamsize(contents.size()));
  if (mtime) set_mtime(path, mtime);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Text that compresses like text: words from a small vocabulary.
inline std::string text_of(size_t bytes, unsigned seed) {
  static const char* words[] = {"the ",       "installer ", "writes ", "every ", "file ",
                                "of ",        "product ",   "into ",   "its ",   "directory ",
                                "update\r\n", "keeps ",     "data ",   "and ",   "settings "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < bytes) s += words[rng() % 15];
  s.resize(bytes);
  return s;
}

inline std::string noise_of(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

struct TreeEntry {
  bool dir = false;
  std::string contents;
  std::time_t mtime = 0;  // files only
  bool operator==(const TreeEntry&) const = default;
};

// Every file and directory below root by its '/' path.
inline std::map<std::string, TreeEntry> snapshot(const fs::path& root) {
  std::map<std::string, TreeEntry> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    TreeEntry t;
    t.dir = e.is_directory();
    if (!t.dir) {
      t.contents = read_file(e.path());
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      t.mtime = st.st_mtim.tv_sec;
    }
    out[rel] = t;
  }
  return out;
}

}  // namespace kit::test

#endif  // TESTS_SUPPORT_PRODUCT_TREE_H
