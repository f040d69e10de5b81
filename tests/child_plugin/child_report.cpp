// Writing and reading the child plugin's report.
#include "child_plugin/child_report.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/envvar.h"
#include "shared/gen_progdir.h"

namespace childplugin {

namespace {

// The percent sign is escaped too, so a literal "%0A" in the text becomes "%250A" and is not read
// back as a line feed.
std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '%')
      out += "%25";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the percent sign; with "a%2" the test fails and the text is kept
    // as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string code = s.substr(i + 1, 2);
      if (code == "25" || code == "0D" || code == "0A") {
        out += code == "25" ? '%' : (code == "0D" ? '\r' : '\n');
        // Together with the loop's own increment this passes all three characters, so the '%'
        // decoded from "%250A" is not decoded again and the result is "%0A".
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool writeLines(const std::string &path, const std::vector<std::string> &lines, const char *mode) {
  std::FILE *f = std::fopen(path.c_str(), mode);
  if (!f) return false;
  for (const std::string &line : lines) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
  }
  // Closing flushes buffered output, so a write that fails only at that point still makes the
  // result false.
  return std::fclose(f) == 0;
}

}  // namespace

bool writeChildReport(const std::string &path, int argc, const char *const *argv) {
  std::vector<std::string> lines;
  const char *cwd = gen_getcwd();
  lines.push_back("cwd " + escape(cwd ? cwd : ""));
  for (int i = 0; i < argc && argv[i]; ++i) lines.push_back("arg " + escape(argv[i]));
  for (char *const *e = plat_environment(); e && *e; ++e) lines.push_back("env " + escape(*e));
  return writeLines(path, lines, "w");
}

bool appendChildNote(const std::string &path, const std::string &note) {
  // Append mode keeps the lines already written, whereas writeChildReport's "w" replaces them.
  return writeLines(path, {"note " + escape(note)}, "a");
}

std::optional<ChildReport> readChildReport(const std::string &path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  ChildReport r;
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    // Only the first space separates, so later ones stay in the text; a line without a space is
    // all kind, with empty text.
    const std::string text = space == std::string::npos ? std::string() : unescape(line.substr(space + 1));
    if (kind == "cwd") {
      r.cwd = text;
    } else if (kind == "arg") {
      r.args.push_back(text);
    } else if (kind == "env") {
      const size_t eq = text.find('=');
      // Splitting at the first '=' keeps any others in the value: "A=b=c" gives A the value "b=c".
      // A repeated name keeps its last value.
      if (eq != std::string::npos) r.env[text.substr(0, eq)] = text.substr(eq + 1);
    } else if (kind == "note") {
      r.notes.push_back(text);
    }
  }
  return r;
}

}  // namespace childplugin
