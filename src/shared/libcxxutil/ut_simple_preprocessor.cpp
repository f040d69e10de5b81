// Configuration preprocessor: directives, conditional sections, macro
// lookup and expansion, and the expression functions.
#include "shared/libcxxutil/ut_simple_preprocessor.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/gen_number.h"
#include "shared/gen_progdir.h"
#include "shared/gen_string.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/stringlist.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "shared/libcxxutil/ut_scan.h"

// ---- Directory sources -------------------------------------------------------

namespace {

// The install and target directories are not known here: by default they
// answer as the install lookups do for an installation they cannot find.
const char *unknownDir(void) { return nullptr; }
const char *unknownInstallDir(int32_t) { return nullptr; }

constexpr ut_config_dir_source_table kDefaultDirSources = {gen_getcwd, unknownDir, unknownInstallDir,
                                                           unknownInstallDir};

const char kQuilnDefaultsText[] = "MACRO_QUILN_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";
const char kQuilnDirText[] = "QUILN_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";

// A value text read as a number, as gen_strtoull reads it in base 0.
uint64_t numberOf(const char *text) { return text ? gen_strtoull(text, nullptr, 0) : 0; }

}  // namespace

extern "C" {

ut_config_dir_source_table ut_config_dir_sources = kDefaultDirSources;

void ut_config_dir_sources_reset(void) { ut_config_dir_sources = kDefaultDirSources; }

ut_simple_preprocessor_interface *ut_create_simple_preprocessor(char directive, MacroTable *shared,
                                                                ConfigIoHooks *hooks) {
  return new simple_preprocessor(directive, shared, hooks);
}

}  // extern "C"

// ---- Frames ------------------------------------------------------------------

void conditional_frame::update(bool value) {
  active = value;
  effective = parent ? value && parent->effective : value;
  taken = taken || value;
}

// ---- Construction ------------------------------------------------------------

simple_preprocessor::simple_preprocessor(char directive, MacroTable *shared, ConfigIoHooks *hooks)
    : directive_(directive),
      evaluator_(new ut_simple_integer_evaluator(this)),
      hooks_(hooks),
      own_macros_(new MacroTable),
      shared_macros_(shared) {}

simple_preprocessor::~simple_preprocessor() {
  gen_free_hook(include_name_);
  if (frames_) gen_error("unclosed if or ifdef, opened on line:\n\t\"%s\".", frames_->line.c_str());
  while (frames_) {
    conditional_frame *parent = frames_->parent;
    delete frames_;
    frames_ = parent;
  }
  delete evaluator_;
  delete own_macros_;
}

void simple_preprocessor::set_macro(const char *name, const char *value) { own_macros_->define(name, value, false); }

bool simple_preprocessor::is_skipping() { return frames_ && !frames_->effective; }

bool simple_preprocessor::elif_skip_flag() const {
  if (!frames_) return false;
  return (frames_->parent && !frames_->parent->effective) || frames_->taken;
}

void simple_preprocessor::pushFrame(bool value, const char *line) {
  conditional_frame *frame = new conditional_frame;
  frame->parent = frames_;
  frame->line = line;
  frame->update(value);
  frames_ = frame;
}

// ---- Macro lookup ------------------------------------------------------------

const char *simple_preprocessor::lookup_macro(const char *name, bool report) {
  if (!name) {
    if (report) gen_error("macro not defined(%s) ...", "");
    return nullptr;
  }
  const char *value = own_macros_->lookup(name);
  if (!value && shared_macros_) value = shared_macros_->lookup(name);
  if (!value && hooks_ && ConfigIoHooks::hasMacro(hooks_, name)) value = ConfigIoHooks::getMacro(hooks_, name);
  if (!value && report) gen_error("macro not defined(%s) ...", name ? name : "");
  return value;
}

const char *simple_preprocessor::lookup_macro_rc(const RcString &name, bool report) {
  const char *value = own_macros_->lookupRc(name);
  if (!value && shared_macros_) value = shared_macros_->lookupRc(name);
  if (!value && hooks_ && ConfigIoHooks::hasMacro(hooks_, name.c_str()))
    value = ConfigIoHooks::getMacro(hooks_, name.c_str());
  if (!value && report) gen_error("macro not defined(%s) ...", name.c_str());
  return value;
}

const char *simple_preprocessor::get_variable(const char *name, bool skip) { return lookup_macro(name, !skip); }

// ---- Directives --------------------------------------------------------------

namespace {

enum class Directive {
  Include,
  IncludeMany,
  If,
  Ifdef,
  Elif,
  Else,
  Endif,
  Define,
  Eval,
  Undef,
  Info,
  Warning,
  Error,
};

struct DirectiveName {
  const char *name;
  Directive directive;
};

constexpr DirectiveName kDirectives[] = {
    {"include", Directive::Include}, {"include_many", Directive::IncludeMany},
    {"if", Directive::If},           {"ifdef", Directive::Ifdef},
    {"elif", Directive::Elif},       {"elsif", Directive::Elif},
    {"elseif", Directive::Elif},     {"else", Directive::Else},
    {"endif", Directive::Endif},     {"define", Directive::Define},
    {"eval", Directive::Eval},       {"undef", Directive::Undef},
    {"info", Directive::Info},       {"echo", Directive::Info},
    {"warning", Directive::Warning}, {"error", Directive::Error},
};

bool findDirective(const char *keyword, Directive *out) {
  for (const DirectiveName &d : kDirectives) {
    if (std::strcmp(d.name, keyword) == 0) {
      *out = d.directive;
      return true;
    }
  }
  return false;
}

// The name of an include directive: between the first double quote of the
// rest and the next one, or, without a double quote, between the first '<'
// and the next '>'. Null when a delimiter is missing or nothing stands
// between them.
char *includeNameOf(const char *rest) {
  const char *open = std::strchr(rest, '"');
  const char *close = nullptr;
  if (open) {
    close = std::strchr(open + 1, '"');
  } else {
    open = std::strchr(rest, '<');
    if (open) close = std::strchr(open + 1, '>');
  }
  if (!open || !close || close == open + 1) return nullptr;
  return gen_strndup(open + 1, close - open - 1);
}

}  // namespace

bool simple_preprocessor::process_directive(const char *line) {
  include_requested_ = false;
  include_many_requested_ = false;
  if (!line || line[0] != directive_) {
    gen_error("illegal directive: \"%s\"", line ? line : "");
    return false;
  }

  char *after = nullptr;
  char *keyword = ut_copy_ident(ut_skip_blanks(line + 1), &after);
  char *restEnd = ut_trim_end(after);
  char *rest = gen_strndup(after, restEnd - after);

  Directive directive;
  bool known = findDirective(keyword, &directive);
  gen_free_hook(keyword);
  if (!known) {
    gen_error("illegal directive: \"%s\"", line);
    gen_free_hook(rest);
    return false;
  }

  bool skipping = is_skipping();
  bool result = true;
  switch (directive) {
    case Directive::Include:
    case Directive::IncludeMany: {
      char *name = includeNameOf(rest);
      if (!name) {
        gen_error("illegal directive: \"%s\"", line);
        result = false;
        break;
      }
      gen_free_hook(include_name_);
      include_name_ = expand_macros(name);
      include_requested_ = true;
      include_many_requested_ = directive == Directive::IncludeMany;
      break;
    }
    case Directive::If: {
      uint64_t value = ut_simple_integer_evaluate(evaluator_, rest, skipping);
      pushFrame(value != 0, line);
      break;
    }
    case Directive::Ifdef:
    case Directive::Undef: {
      char *nameEnd = nullptr;
      char *name = ut_copy_ident(ut_skip_blanks(rest), &nameEnd);
      const char *extra = ut_skip_blanks(nameEnd);
      if (directive == Directive::Ifdef) {
        if (*extra) gen_error("Unexpected token(s): %s\n", extra);
        pushFrame(lookup_macro(name, false) != nullptr, line);
      } else if (!skipping) {
        if (*extra) gen_error("Unexpected token(s): %s\n", extra);
        own_macros_->undefine(name);
      }
      gen_free_hook(name);
      break;
    }
    case Directive::Elif: {
      if (!frames_) {
        gen_error("unexpected directive: elif");
        break;
      }
      uint64_t value = ut_simple_integer_evaluate(evaluator_, rest, elif_skip_flag());
      frames_->update(value != 0 && !frames_->taken);
      break;
    }
    case Directive::Else:
      if (!frames_ || frames_->else_seen) {
        gen_error("unexpected directive: else");
        break;
      }
      frames_->update(!frames_->taken);
      frames_->else_seen = true;
      break;
    case Directive::Endif: {
      if (!frames_) {
        gen_error("unexpected directive: endif");
        break;
      }
      conditional_frame *parent = frames_->parent;
      delete frames_;
      frames_ = parent;
      break;
    }
    case Directive::Define:
    case Directive::Eval: {
      if (skipping) break;
      *ut_strip_comment(rest) = '\0';
      char *nameEnd = nullptr;
      char *name = ut_copy_ident(ut_skip_blanks(rest), &nameEnd);
      const char *value = ut_skip_blanks(nameEnd);
      if (directive == Directive::Define) {
        set_macro(name, value);
      } else {
        char text[32];
        gen_snprintf(text, sizeof text, "0x%llx",
                     static_cast<unsigned long long>(ut_simple_integer_evaluate(evaluator_, value, false)));
        set_macro(name, text);
      }
      gen_free_hook(name);
      break;
    }
    case Directive::Info:
      if (!skipping) gen_info("%s", rest);
      break;
    case Directive::Warning:
      if (!skipping) gen_warning("%s", rest);
      break;
    case Directive::Error:
      if (!skipping) gen_error("%s", rest);
      break;
  }
  gen_free_hook(rest);
  return result;
}

// ---- Expansion -----------------------------------------------------------------
//
// A reference is replaced by its macro's value, itself expanded first; the
// scan then starts again at the beginning of the new text. Left alone, a
// macro that refers to itself (directly or through others) would recurse
// without end and a chain of doubling macros would grow without end. So each
// nested expansion knows the names being expanded around it, the nesting is
// bounded, and one top-level expansion may produce only so much text in so
// many steps. A reference that meets one of these bounds, or whose value
// contains such a reference, is left as written; the first such case of an
// expansion is reported.

struct simple_preprocessor::ExpansionState {
  int steps = 0;
  bool failed = false;    // a reference was left alone at a bound
  bool reported = false;  // the one report of this expansion was made
};

struct simple_preprocessor::ActiveName {
  const char *name;
  int length;
  const ActiveName *outer;
};

void simple_preprocessor::refuse(const char *reason, const char *name, int length, ExpansionState *state) {
  state->failed = true;
  if (state->reported) return;
  state->reported = true;
  gen_error("%s: \"%.*s\"", reason, length, name);
}

// Every occurrence of pattern, left to right, by value; what is inserted is
// not scanned again. A null value changes nothing; so does a result that
// would pass the length bound, which sets *tooLarge.
char *simple_preprocessor::replaceAll(char *text, const char *pattern, const char *value, bool *tooLarge) {
  if (!value) return text;
  const char *hit = std::strstr(text, pattern);
  if (!hit) return text;
  size_t patternLength = std::strlen(pattern);
  size_t valueLength = std::strlen(value);
  size_t count = 0;
  for (const char *p = hit; p; p = std::strstr(p + patternLength, pattern)) ++count;
  size_t length = std::strlen(text) - count * patternLength + count * valueLength;
  if (length > static_cast<size_t>(kMaxExpandedLength)) {
    *tooLarge = true;
    return text;
  }
  char *out = static_cast<char *>(gen_calloc_hook(length + 1, 1));
  char *w = out;
  const char *from = text;
  for (const char *p = hit; p; p = std::strstr(from, pattern)) {
    std::memcpy(w, from, static_cast<size_t>(p - from));
    w += p - from;
    std::memcpy(w, value, valueLength);
    w += valueLength;
    from = p + patternLength;
  }
  std::strcpy(w, from);
  gen_free_hook(text);
  return out;
}

// One built-in reference; a result too long leaves it as written.
char *simple_preprocessor::replaceBuiltin(char *text, const char *pattern, const char *value,
                                          ExpansionState *state) {
  bool tooLarge = false;
  text = replaceAll(text, pattern, value, &tooLarge);
  if (tooLarge) refuse("macro expansion too large for", pattern, static_cast<int>(std::strlen(pattern)), state);
  return text;
}

char *simple_preprocessor::expandBuiltins(char *text, ExpansionState *state) {
  if (!std::strstr(text, "_DIR")) return text;
  const char *dir = lookup_macro("__DIR__", false);
  text = replaceBuiltin(text, "${__DIR__}", dir ? dir : ut_config_dir_sources.current_dir(), state);
  text = replaceBuiltin(text, "${__OS_DIR__}", lookup_macro("__OS_DIR__", false), state);
  if (std::strstr(text, "_QUILN")) {
    const char *target = lookup_macro("__QUILN_TARGET_DIR__", false);
    text = replaceBuiltin(text, "${__QUILN_TARGET_DIR__}", target ? target : ut_config_dir_sources.target_dir(), state);
    text = replaceBuiltin(text, "${__QUILN_DEFAULTS_DIR__}", kQuilnDefaultsText, state);
    text = replaceBuiltin(text, "${__QUILN_DIR__}", kQuilnDirText, state);
    text = replaceBuiltin(text, "${_QUILN_DIR}", kQuilnDirText, state);
    text = replaceBuiltin(text, "_QUILN_DIR", kQuilnDirText, state);
  } else if (std::strstr(text, "_TOOLS")) {
    const char *defaults = lookup_macro("__TOOLS_DEFAULTS_DIR__", false);
    text = replaceBuiltin(text, "${__TOOLS_DEFAULTS_DIR__}", defaults ? defaults : ut_config_dir_sources.defaults_dir(2),
                      state);
    const char *tools = lookup_macro("__TOOLS_DIR__", false);
    text = replaceBuiltin(text, "${__TOOLS_DIR__}", tools ? tools : ut_config_dir_sources.install_dir(2), state);
  }
  text = replaceBuiltin(text, "${__TARGET_DIR__}", lookup_macro("__TARGET_DIR__", false), state);
  return text;
}

char *simple_preprocessor::expandLevel(char *text, int depth, const ActiveName *active, ExpansionState *state) {
  text = expandBuiltins(text, state);
  // Names left alone at this level, so that a restart does not try them
  // again.
  StringList refused;
  size_t position = 0;
  for (;;) {
    char *at = std::strstr(text + position, "${");
    if (!at) break;
    position = static_cast<size_t>(at - text) + 1;
    char *close = std::strchr(at + 2, '}');
    if (!close) break;  // no later "${" has a '}' either
    const char *name = at + 2;
    int length = static_cast<int>(close - name);
    RcString key(name, length);
    const char *value = lookup_macro(key.c_str(), false);
    if (!value) continue;
    if (refused.find(key.c_str())) continue;

    bool recursive = false;
    for (const ActiveName *a = active; a; a = a->outer)
      if (a->length == length && std::memcmp(a->name, name, static_cast<size_t>(length)) == 0) recursive = true;
    const char *reason = nullptr;
    if (recursive)
      reason = "macro recursion detected for";
    else if (depth >= kMaxExpansionDepth)
      reason = "macro expansion nested too deeply for";
    else if (++state->steps > kMaxExpansionSteps)
      reason = "macro expansion too large for";
    if (reason) {
      refuse(reason, name, length, state);
      refused.append(key);
      continue;
    }

    // The value is expanded with this name among the active ones; the
    // value text lives in a macro table, which the expansion does not
    // change, and the name is held by key.
    ActiveName inner = {key.c_str(), length, active};
    bool failedBefore = state->failed;
    state->failed = false;
    char *expanded = expandLevel(gen_strdup(value), depth + 1, &inner, state);
    bool innerFailed = state->failed;
    state->failed = failedBefore || innerFailed;
    RcString reference = "${" + key + "}";
    bool tooLarge = false;
    char *replaced = innerFailed ? text : replaceAll(text, reference.c_str(), expanded, &tooLarge);
    gen_free_hook(expanded);
    if (tooLarge) refuse("macro expansion too large for", name, length, state);
    if (replaced == text) {
      refused.append(key);
      continue;
    }
    text = replaced;
    position = 0;
  }
  return text;
}

char *simple_preprocessor::expand_macros(char *text) {
  if (!text) return nullptr;
  ExpansionState state;
  return expandLevel(text, 0, nullptr, &state);
}

// ---- Expression functions --------------------------------------------------------

namespace {

bool isOneOf(const char *name, const char *a, const char *b = nullptr) {
  return std::strcmp(name, a) == 0 || (b && std::strcmp(name, b) == 0);
}

}  // namespace

uint64_t simple_preprocessor::call_function(const char *name, int count, const char *const *arguments, bool skip) {
  if (!name) name = "";
  bool single = isOneOf(name, "defined") || isOneOf(name, "env") || isOneOf(name, "eval_cmd") ||
                isOneOf(name, "fileexists", "file_exists") || isOneOf(name, "istrue", "is_true") ||
                isOneOf(name, "notempty");
  bool pair = isOneOf(name, "definedtoval", "defined_to_val");
  bool list = isOneOf(name, "streq") || isOneOf(name, "strpref", "strprefix");
  if (!single && !pair && !list) {
    gen_error("unknown function: %s", name);
    return 0;
  }
  if ((single && count != 1) || (pair && count != 2)) {
    gen_error("too many arguments %s", name);
    return 0;
  }
  if (list && count < 2) {
    gen_error("too few arguments %s", name);
    return 0;
  }
  const char *first = arguments[0] ? arguments[0] : "";

  if (isOneOf(name, "defined")) return lookup_macro(first, false) ? 1 : 0;
  if (pair) {
    const char *value = lookup_macro(first, false);
    if (!value) return 0;
    return numberOf(value) == numberOf(arguments[1]) ? 1 : 0;
  }
  if (isOneOf(name, "env")) {
    const char *text = ConfigIoHooks::getMacro(hooks_, first);
    return text && *text ? numberOf(text) : 0;
  }
  if (isOneOf(name, "eval_cmd")) {
    char *text = ConfigIoHooks::runCommand(hooks_, first);
    uint64_t value = text && *text ? numberOf(text) : 0;
    gen_free_hook(text);
    return value;
  }
  if (isOneOf(name, "fileexists", "file_exists")) {
    char *path = expand_macros(gen_strdup(first));
    uint64_t value = path && V_access(path, 4) == 0 ? 1 : 0;
    gen_free_hook(path);
    return value;
  }
  if (isOneOf(name, "istrue", "is_true")) {
    const char *value = lookup_macro(first, false);
    return value && numberOf(value) != 0 ? 1 : 0;
  }
  if (isOneOf(name, "notempty")) {
    const char *value = lookup_macro(first, false);
    return value && *value ? 1 : 0;
  }

  // streq and strpref: the first argument names a macro; each further one
  // stands for the value of the macro of its name when there is one.
  const char *value = lookup_macro(first, !skip);
  if (!value) return 0;
  bool prefix = !isOneOf(name, "streq");
  for (int i = 1; i < count; ++i) {
    const char *candidate = lookup_macro(arguments[i], false);
    if (!candidate) candidate = arguments[i] ? arguments[i] : "";
    if (prefix ? gen_strprefix(value, candidate) != 0 : std::strcmp(value, candidate) == 0) return 1;
  }
  return 0;
}
