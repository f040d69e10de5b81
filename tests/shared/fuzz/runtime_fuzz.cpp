// Fuzz target: the runtime library's readers of files and arguments that
// come from outside: the switch file and the switch arguments, response
// files ("@@" arguments), the install-sequence marker files, and the
// archive and ELF probes with the line readers.
//
// Input: parts separated by the byte 0x01, every one optional:
//   0 control bytes (bit 0 of the first: the host hands the switch
//     arguments through GSwitch_SORegistrationCallback instead of
//     GSwitch_Initialize; the second: the size limit of the response file
//     that is written from part 2, in units of 8 bytes; the third: where in
//     part 7 the probes start)
//   1 the switch file beside the module
//   2 switch arguments, one per line ("-QVRXname", "-QVRArgZname", "--" ...),
//     also written to a response file and read back
//   3 and 4 the texts of two response files, named by "@@" arguments
//   5 and 6 the texts of the marker files ".comp_sequence" and ".sequence"
//     (a part the input does not reach leaves its file out)
//   7 bytes for the probes and the line readers (the rest of the input)
// The four switches of the target end with the value and the source that
// the rules of the switch file and of the switch arguments give them, the
// response-file writer and expander give the arguments back, and the probes
// put the stream position back. Everything lives in a scratch directory;
// nothing outside it is read, written or listed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "shared/gen_atat.h"
#include "shared/gen_dir.h"
#include "shared/gen_readers.h"
#include "shared/gen_string.h"
#include "shared/gen_switch.h"
#include "shared/gen_version.h"
#include "shared/indgen.h"
#include "support/fuzz_support.h"

// Switches of the target itself, in the section the registry walks. Names
// differ in case only where the registry must tell them apart by spelling.
GSWITCH(FuzzAlpha, 0);
GSWITCH(FuzzBeta, 1);
GSWITCH(fuzz_gamma, 0);
GSWITCH(FuzzDelta_Long_Name_Of_A_Switch, 1);

namespace {

using fuzzsupport::check;

std::string path(const char *name) { return fuzzsupport::scratchRoot() + "/" + name; }

void writeFile(const std::string &name, const std::string &text) {
  FILE *f = std::fopen(name.c_str(), "wb");
  check(f != nullptr);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void removeFile(const std::string &name) {
  std::error_code ignored;
  std::filesystem::remove(name, ignored);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // An argument is a C string: it ends at its first NUL.
    std::string line = text.substr(start, end - start);
    out.push_back(line.substr(0, line.find('\0')));
    start = end + 1;
  }
  return out;
}

// --- Switches ---------------------------------------------------------------------------

bool isSwitchArgument(const char *arg) {
  return gen_strprefix(arg, "-QVRX") || gen_strprefix(arg, "-QVRZ") || gen_strprefix(arg, "-QVRArgX") ||
         gen_strprefix(arg, "-QVRArgZ");
}

// The environment variables the last run recorded for children go, so that
// runs do not see each other and the environment does not grow.
void forgetRecordedArgs() {
  for (GSwitchArg *a = GSwitch_GetArgList(); a; a = a->next) {
    std::string variable = std::string("QVR_GSW_") + (a->text + 8);
    gen_setenv(variable.c_str(), nullptr);
  }
}

// What the four sources make of a switch, worked out from the rules of the
// switch file and the switch arguments: a source changes a switch only when
// its value differs, the later of two settings wins.
struct Expected {
  GSwitch *gsw;
  int value;
  GSwitchSource source;
};

bool sameName(const std::string &a, const char *b) { return gen_strequal(a.c_str(), b) != 0; }

void setExpected(std::vector<Expected> &expected, const std::string &name, int value, GSwitchSource source) {
  for (Expected &e : expected) {
    if (!sameName(name, e.gsw->name) || e.value == value) continue;
    e.value = value;
    e.source = source;
  }
}

bool isBlank(char c) { return gen_isspace(static_cast<unsigned char>(c)) != 0; }

// One line of the switch file: "name value", the value 0 or 1 in decimal
// without a sign, blanks around; '#' begins a comment line.
void expectLine(std::vector<Expected> &expected, const char *line) {
  const char *p = line;
  while (isBlank(*p)) ++p;
  if (!*p || *p == '#') return;
  const char *name = p;
  while (*p > ' ' && *p < 0x7f) ++p;
  std::string text(name, static_cast<size_t>(p - name));
  if (!isBlank(*p)) return;
  while (isBlank(*p)) ++p;
  if (*p < '0' || *p > '9') return;
  const char *digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  std::string number(digits, static_cast<size_t>(p - digits));
  while (isBlank(*p)) ++p;
  if (*p) return;
  size_t first = number.find_first_not_of('0');
  std::string significant = first == std::string::npos ? "0" : number.substr(first);
  if (significant != "0" && significant != "1") return;
  setExpected(expected, text, significant == "1", GSW_SRC_GSW_FILE);
}

// The lines as the line reader cuts them: LF, CR or CR LF ends one.
void expectFile(std::vector<Expected> &expected, const std::string &file) {
  std::string line;
  bool pending = false;
  for (size_t i = 0; i < file.size(); ++i) {
    char c = file[i];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ++i;
      expectLine(expected, line.c_str());
      line.clear();
      pending = false;
      continue;
    }
    line.push_back(c);
    pending = true;
  }
  if (pending) expectLine(expected, line.c_str());
}

void expectArguments(std::vector<Expected> &expected, const std::vector<std::string> &texts) {
  for (const std::string &arg : texts) {
    if (arg == "--") break;
    int value;
    GSwitchSource source;
    std::string name;
    if (arg.rfind("-QVRArgX", 0) == 0 || arg.rfind("-QVRArgZ", 0) == 0) {
      value = arg[7] == 'X';
      source = GSW_SRC_COMMAND_LINE_ARG;
      name = arg.substr(8);
    } else if (arg.rfind("-QVRX", 0) == 0 || arg.rfind("-QVRZ", 0) == 0) {
      value = arg[4] == 'X';
      source = GSW_SRC_COMMAND_LINE;
      name = arg.substr(5);
    } else {
      continue;
    }
    if (!name.empty() && name.find('=') == std::string::npos) setExpected(expected, name, value, source);
  }
}

void runSwitches(const std::string &control, const std::string &file, const std::string &arguments) {
  forgetRecordedArgs();
  std::string module = path("module.so");
  gen_switch_internal::reset(module.c_str());
  writeFile(path("module.gsw"), file);

  std::vector<std::string> texts = lines(arguments);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>("host"));
  for (std::string &t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size()) - 1;

  // Read once before initialisation, as a static initialiser would.
  GSwitch_IsOn(&gsw_FuzzBeta);
  if (!control.empty() && (control[0] & 1)) {
    GSwitch_SORegistrationCallback(module.c_str(), argc, argv.data());
  } else {
    GSwitch_Initialize(&argc, argv.data());
    // What is left ends with NULL, and no switch argument stays before "--".
    check(argc >= 1 && argv[static_cast<size_t>(argc)] == nullptr);
    for (int i = 0; i < argc; ++i) {
      check(argv[static_cast<size_t>(i)] != nullptr);
      if (strcmp(argv[static_cast<size_t>(i)], "--") == 0) break;
      check(!isSwitchArgument(argv[static_cast<size_t>(i)]));
    }
  }

  std::vector<Expected> expected;
  for (GSwitch *gsw : {&gsw_FuzzAlpha, &gsw_FuzzBeta, &gsw_fuzz_gamma, &gsw_FuzzDelta_Long_Name_Of_A_Switch}) {
    // The image's default, which reset put back.
    unsigned char dflt = gsw == &gsw_FuzzBeta || gsw == &gsw_FuzzDelta_Long_Name_Of_A_Switch ? 1 : 0;
    expected.push_back({gsw, dflt, GSW_SRC_COMPILED_IN});
  }
  expectFile(expected, file);
  expectArguments(expected, texts);
  // By name, with the names the arguments gave.
  for (size_t i = 0; i < texts.size() && i < 4; ++i) {
    bool known = texts[i].find('=') == std::string::npos && GSwitch_Find(texts[i].c_str());
    bool recorded = GSwitch_SetByName(texts[i].c_str(), i & 1, i & 2);
    check(recorded == (known || (!texts[i].empty() && (i & 2) && texts[i].find('=') == std::string::npos)));
    if (known) setExpected(expected, texts[i], i & 1, GSW_SRC_RUNTIME);
  }
  for (const Expected &e : expected) {
    check(GSwitch_Find(e.gsw->name) == e.gsw);
    check(GSwitch_IsOn(e.gsw) == (e.value != 0));
    check(e.gsw->source == e.source);
  }

  // Every recorded argument is one of the two forms a child understands.
  int recorded = 0;
  for (GSwitchArg *a = GSwitch_GetArgList(); a; a = a->next, ++recorded)
    check(gen_strprefix(a->text, "-QVRArgX") || gen_strprefix(a->text, "-QVRArgZ"));
  char *first[2] = {const_cast<char *>("child"), nullptr};
  char **childArgv = first;
  int childArgc = 1;
  int added = GSwitch_AddArgs(&childArgc, &childArgv, false);
  check(added == recorded && childArgc == 1 + recorded && childArgv[childArgc] == nullptr);
  for (int i = 1; i <= added; ++i) gen_free(childArgv[i]);
  gen_free(childArgv);

  int count = 0;
  GSwitch **all = nullptr;
  GSwitch_GetAll(&count, &all);
  for (int i = 0; i < count; ++i) check(all[i] && all[i]->real_switch_ptr == all[i]);
  gen_free(all);
}

// --- Response files -----------------------------------------------------------------------

// Expands a vector that names the two files, a missing one and one twice;
// the plain arguments keep their order around what was inserted.
void runExpansion(const std::string &first, const std::string &second) {
  std::string a = path("r1"), b = path("r2");
  writeFile(a, first);
  writeFile(b, second);
  std::string atA = "@@" + a, atB = "@@" + b, missing = "@@" + path("missing");
  char *vector[] = {const_cast<char *>("prog"), atA.data(), const_cast<char *>("x"), atB.data(),
                    missing.data(),             atA.data(), const_cast<char *>("y"), nullptr};
  const int count = 7;
  const bool withNul = first.find('\0') != std::string::npos || second.find('\0') != std::string::npos;
  int newCount = -1;
  char **out = gen_expand_atat(vector, count, &newCount);
  check(out != nullptr && newCount >= 0 && out[newCount] == nullptr);
  check(strcmp(out[0], "prog") == 0);
  int plain = 0;
  for (int i = 0; i < newCount; ++i) {
    check(out[i] != nullptr);
    bool original = false;
    for (char *v : vector) original = original || v == out[i];
    if (original) {
      if (out[i] == vector[2]) check(plain++ == 0);
      if (out[i] == vector[6]) check(plain++ == 1);
      continue;
    }
    // An inserted argument is one line of a file, never empty, without
    // leading white space, without the removal marker. (A line holding a
    // NUL ends there as a C string, so only texts without one are judged.)
    const char *arg = out[i];
    check(!strpbrk(arg, "\r\n"));
    if (!withNul) {
      check(*arg && !gen_isspace(static_cast<unsigned char>(*arg)));
      check(strcmp(arg, "-remove_atatfile") != 0);
    }
  }
  check(plain == 2);
  if (out != vector) {
    for (int i = 0; i < newCount; ++i) {
      bool original = false;
      for (char *v : vector) original = original || v == out[i];
      if (!original) gen_free(out[i]);
    }
    gen_free(out);
  }
  removeFile(a);
  removeFile(b);
}

// Arguments written to a response file come back unchanged, and the file
// made for one use is gone afterwards.
void runRoundTrip(const std::string &control, const std::string &arguments) {
  std::vector<std::string> texts = lines(arguments);
  std::vector<char *> vector;
  for (std::string &t : texts) vector.push_back(t.data());
  vector.push_back(nullptr);
  std::vector<char *> before = vector;
  intptr_t limit = control.size() > 1 ? static_cast<unsigned char>(control[1]) * 8 : 0;
  intptr_t result = gen_make_response_file(vector.data(), limit);
  if (result == limit) {
    check(vector == before);
    return;
  }
  check(texts.size() > 0 && result == reinterpret_cast<intptr_t>(vector[0]) && vector[1] == nullptr);
  char *atFile = vector[0];
  check(gen_strprefix(atFile, "@@"));
  char *call[] = {const_cast<char *>("prog"), atFile, nullptr};
  int newCount = 0;
  char **out = gen_expand_atat(call, 2, &newCount);
  check(newCount == static_cast<int>(texts.size()) + 1);
  for (size_t i = 0; i < texts.size(); ++i) check(texts[i] == out[i + 1]);
  check(!gen_file_exists(atFile + 2));
  for (int i = 1; i < newCount; ++i) gen_free(out[i]);
  gen_free(out);
  gen_free(atFile);
}

// --- Marker files ---------------------------------------------------------------------------

// The first line of a file is its text up to the first line end (LF, CR or
// CR LF), NULL for an empty file. An empty last line ended by a lone CR
// counts as the end of the file, so a file of one CR reads as empty too.
void checkFirstLine(const std::string &name, const std::string &text) {
  char *line = gen_read_first_line(name.c_str());
  if (text.empty() || text == "\r") {
    check(line == nullptr);
    return;
  }
  check(line != nullptr);
  size_t end = text.find_first_of("\r\n");
  if (end == std::string::npos) end = text.size();
  size_t n = strlen(line);
  check(n <= end && memcmp(line, text.data(), n) == 0);
  gen_free(line);
}

void runMarkers(const std::string &comp, const std::string &plain, bool withComp, bool withPlain) {
  std::string dir = path("seq");
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::string compName = dir + "/.comp_sequence", plainName = dir + "/.sequence";
  removeFile(compName);
  removeFile(plainName);
  if (withComp) writeFile(compName, comp);
  if (withPlain) writeFile(plainName, plain);
  check(gen_sequence_in_dir(dir.c_str()) > 0);
  if (withComp) checkFirstLine(compName, comp);
  if (withPlain) checkFirstLine(plainName, plain);
  char *line = gen_read_file_line(dir.c_str(), ".comp_sequence", nullptr, "none");
  check(line != nullptr);
  gen_free(line);
  int major = -1, minor = -1, micro = -1;
  gen_parse_version_text(comp.c_str(), &major, &minor, &micro);
  char buffer[128];
  const char *version = gen_version_string_of(comp.c_str(), plain.size() & 1, buffer, sizeof buffer);
  if (version) check(strlen(version) < (1u << 20));
}

// --- Probes and line readers -------------------------------------------------------------

void runProbes(const std::string &control, const std::string &bytes) {
  std::string name = path("probe.bin");
  writeFile(name, bytes);
  FILE *f = std::fopen(name.c_str(), "rb");
  check(f != nullptr);
  long at = control.size() > 2 ? static_cast<unsigned char>(control[2]) % (bytes.size() + 1) : 0;
  std::fseek(f, at, SEEK_SET);
  std::string rest = bytes.substr(static_cast<size_t>(at));

  int kind = gen_archive_kind(f, "probe.bin");
  check(std::ftell(f) == at);
  int elf = gen_is_elf_stream(f);
  check(std::ftell(f) == at);
  check(elf == (rest.compare(0, 4, "\x7f" "ELF", 4) == 0 ? 1 : 0));
  check(kind >= GEN_ARCHIVE_UNKNOWN && kind <= GEN_ARCHIVE_DAMAGED);
  struct Form {
    const char *magic;
    int kind;
  };
  for (const Form &form : {Form{"!<arch>\n", GEN_ARCHIVE_AR}, Form{"<aiaff>\n", GEN_ARCHIVE_AIAFF},
                           Form{"!<elfa>\n", GEN_ARCHIVE_ELFA}, Form{"!<arch64>\n", GEN_ARCHIVE_AR64}}) {
    if (rest.compare(0, strlen(form.magic), form.magic) == 0) check(kind == form.kind);
  }

  // The line readers over the same bytes: every line lies in the file.
  char *buffer = nullptr;
  int capacity = 0;
  int read = 0;
  while (char *line = gen_read_line(f, &buffer, &capacity)) {
    check(!strpbrk(line, "\r\n") && static_cast<int>(strlen(line)) < capacity);
    ++read;
  }
  std::rewind(f);
  while (char *line = gen_read_trimmed_line(f, &buffer, &capacity, read & 1, read & 2)) {
    size_t n = strlen(line);
    check(n == 0 || (line[0] != ' ' && line[0] != '\t' && line[n - 1] != ' ' && line[n - 1] != '\t'));
  }
  std::rewind(f);
  while (char *word = gen_read_word(f, &buffer, &capacity)) check(!gen_isspace(static_cast<unsigned char>(*word)));
  std::rewind(f);
  for (int i = 0; i < 4; ++i) {
    char *whole = gen_read_whole_line(f);
    check(whole != nullptr);
    bool end = *whole == '\0';
    gen_free(whole);
    if (end) break;
  }
  gen_free(buffer);
  std::fclose(f);
  check(gen_count_lines(name.c_str()) >= 0);
  int words = 0;
  char **array = gen_read_words(name.c_str(), &words);
  for (int i = 0; i < words; ++i) check(array[i] && *array[i]);
  if (array) gen_free_strings(array, words);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::makeScratch("qvr_rtfuzz_");
  // Response files are written to the temporary directory: the scratch one.
  gen_setenv("TMP", fuzzsupport::scratchRoot().c_str());
  gen_msg_hook = fuzzsupport::quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> parts;
  std::vector<bool> present;
  size_t start = 0;
  while (parts.size() < 8) {
    size_t at = parts.size() == 7 ? std::string::npos : input.find('\x01', start);
    bool found = start <= input.size();
    parts.push_back(found ? input.substr(start, at == std::string::npos ? std::string::npos : at - start) : "");
    present.push_back(found);
    start = at == std::string::npos ? input.size() + 1 : at + 1;
  }
  const std::string &control = parts[0];
  runSwitches(control, parts[1], parts[2]);
  runRoundTrip(control, parts[2]);
  runExpansion(parts[3], parts[4]);
  runMarkers(parts[5], parts[6], present[5], present[6]);
  runProbes(control, parts[7]);
  return 0;
}
