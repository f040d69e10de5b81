// Fuzz target: random configuration text through the preprocessor and the
// configuration-file reader, driven by a script of reader calls.
//
// Input: parts separated by the byte 0x01. The first part is the script
// (each byte one reader call), the next ones are the texts of the files
// top.cfg, a.cfg, b.cfg and d/x.odb, d/y.odb of a scratch directory, so
// that the texts can include each other, include_many the directory d and
// include themselves. Files are served from the input through the reader's
// file hook; nothing outside the scratch directory is opened or listed.
//
// Every token handed out must keep its text until the reader may read the
// next line (it is compared after every call), and the reader must come to
// the end of its input. The same files are then parsed into an object
// database, with options taken from the script, and the tree is written in
// both forms.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/dir.h"
#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_configreader.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/fuzz_support.h"

namespace {

const char *const kFiles[] = {"top.cfg", "a.cfg", "b.cfg", "x.odb", "y.odb"};
constexpr int kFileCount = sizeof kFiles / sizeof kFiles[0];
const char *const kTexts[] = {"=", "{", "}", ",", ";", "a", "\"", "+=", "", "x y"};
constexpr int kTextCount = sizeof kTexts / sizeof kTexts[0];

FILE *g_sink = nullptr;
std::string g_files[kFileCount];

using fuzzsupport::check;
using fuzzsupport::insideScratch;

FILE *openFromInput(void *, const char *path, const char *) {
  if (!insideScratch(path)) return nullptr;
  const char *base = gen_basename(path);
  for (int i = 0; i < kFileCount; ++i) {
    if (std::strcmp(base, kFiles[i]) != 0) continue;
    FILE *f = std::tmpfile();
    if (!f) return nullptr;
    std::fwrite(g_files[i].data(), 1, g_files[i].size(), f);
    std::rewind(f);
    return f;
  }
  return nullptr;
}

bool hookHas(void *, const char *name) { return name && name[0] == 'H'; }
const char *hookGet(void *, const char *name) { return name && name[0] == 'H' ? "0x10 ${X}" : nullptr; }
char *hookRun(void *, const char *command) { return gen_strdup(command); }

// The tokens handed out since the reader last could read a line; the first
// few of a line only, which lie in the oldest part of the token store, so
// that a line of many tokens costs no quadratic time.
struct Held {
  static constexpr size_t kKept = 256;
  std::vector<std::pair<const char *, std::string>> tokens;
  void add(const char *t) {
    if (t && tokens.size() < kKept) tokens.emplace_back(t, t);
  }
  void verify() const {
    for (const auto &[pointer, copy] : tokens) check(copy == pointer);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::filesystem::path root = fuzzsupport::makeScratch("qvr_cfgfuzz_");
  std::error_code ec;
  std::filesystem::create_directories(root / "d" / "sub.odb", ec);
  for (const char *name : {"x.odb", "y.odb", "ignored.txt"}) {
    FILE *f = std::fopen((root / "d" / name).string().c_str(), "w");
    if (f) std::fclose(f);
  }
  g_sink = std::tmpfile();
  fuzzsupport::containRuns();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = input.find('\x01', start);
    parts.push_back(input.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos || parts.size() == 1 + kFileCount) break;
    start = at + 1;
  }
  if (parts.size() < 2) return 0;
  const std::string &script = parts[0];
  for (int i = 0; i < kFileCount; ++i) g_files[i] = i + 1 < static_cast<int>(parts.size()) ? parts[i + 1] : "";

  MacroTable shared;
  shared.define("X", "1 2", false);
  shared.define("Q", "a \"b\" ${X} $X", false);
  shared.define("R", "${R}", false);
  shared.define("E", "", false);
  ConfigIoHooks hooks(nullptr, nullptr, hookHas, hookGet, hookRun, nullptr, openFromInput, nullptr);
  bool errorMode = !script.empty() && (script[0] & 1);
  bool words = script.empty() || !(script[0] & 2);
  ConfigReader reader(errorMode, words, &shared, &hooks);
  std::string top = fuzzsupport::scratchRoot() + "/top.cfg";
  if (!reader.open(top.c_str())) return 0;

  Held held;
  char *last = nullptr;
  for (size_t i = 1; i < script.size(); ++i) {
    unsigned op = static_cast<unsigned char>(script[i]);
    const char *text = kTexts[(op / 16) % kTextCount];
    // A call that may look for a token beyond the current line may read the
    // next line, which ends the life of the line's tokens.
    if (reader.atEndOfLine()) held.tokens.clear();
    switch (op % 16) {
      case 0: case 1: case 2: case 3: case 4:
        last = reader.nextToken();
        held.add(last);
        break;
      case 5: reader.matchText(text); break;
      case 6: reader.matchEither(text, "="); break;
      case 7:
        last = reader.nextTokenUnless(text);
        held.add(last);
        break;
      case 8: {
        char *unquoted = reader.unquoteToken(last);
        if (unquoted)
          for (auto &entry : held.tokens)
            if (entry.first == unquoted) entry.second = unquoted;
        break;
      }
      case 9: {
        const char *rest = reader.restOfLine();
        if (rest) check(std::strlen(rest) < (1u << 30));
        break;
      }
      case 10:
        last = reader.readUntil(text);
        held.add(last);
        break;
      case 11: reader.expectNumber(); last = nullptr; break;
      case 12: reader.expectToken(text); last = nullptr; break;
      case 13: reader.discardLine(); break;
      case 14: check(std::strlen(reader.location()) < 100000); break;
      case 15: check(reader.includeDepth() <= ConfigReader::kMaxIncludeDepth); break;
    }
    held.verify();
  }
  // The rest of the input must come to an end.
  for (;;) {
    if (reader.atEndOfLine()) held.tokens.clear();
    char *t = reader.nextToken();
    if (!t) break;
    held.add(t);
    held.verify();
  }
  check(reader.includeDepth() <= ConfigReader::kMaxIncludeDepth);

  ConfigDatabase db("fuzz", &hooks, false);
  const unsigned options = script.size() > 1 ? static_cast<unsigned char>(script[1]) : 0;
  db.setIntegerLists(options & 1);
  db.setSizeSuffixes(options & 2);
  db.setFlatFormat(options & 4);
  db.setExportMacros(options & 8);
  db.defineMacro("X", "1 2");
  db.parseConfigFile(top.c_str());
  check(db.reader() == nullptr);
  if (g_sink) {
    std::rewind(g_sink);
    db.print(g_sink);
    db.setFlatFormat(!(options & 4));
    db.print(g_sink);
  }
  return 0;
}
