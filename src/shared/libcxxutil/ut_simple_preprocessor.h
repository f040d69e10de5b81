// Configuration preprocessor: the directive lines of configuration files
// (those whose first non-blank character is the directive character).
//
// It handles file inclusion, conditional sections (if, ifdef, elif, else,
// endif), macro definitions (define, eval, undef) and messages (info,
// warning, error), keeps the stack of open conditional sections, evaluates
// conditions with the integer expression evaluator, and expands macro
// references in include names and file tests. After each directive the
// configuration reader asks it whether the current line lies in an inactive
// section and whether a file is to be included; the reader does the
// including itself.
//
// One preprocessor serves one reader's whole include stack: sections are not
// tied to files, and a macro defined in one file stays defined for all that
// the reader reads after it.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/rcstring.h"
#include "shared/libcxxutil/ut_simple_integer_evaluator.h"

class MacroTable;
struct ConfigIoHooks;

// What the reader knows of its preprocessor.
class ut_simple_preprocessor_interface {
 public:
  virtual ~ut_simple_preprocessor_interface() = default;
  // Defines or redefines the name in the preprocessor's own table.
  virtual void set_macro(const char *name, const char *value) = 0;
  // Handles one directive line, which starts at the directive character;
  // false for an illegal directive (reported).
  virtual bool process_directive(const char *line) = 0;
  // A section is open and the innermost one is not effective.
  virtual bool is_skipping() = 0;
  // Set by the last directive when it was include or include_many.
  virtual bool include_requested() = 0;
  virtual bool include_many_requested() = 0;
  // The expanded name of the last include directive, owned here and valid
  // until the next include directive; null before the first.
  virtual const char *include_name() = 0;
  // The text of the macro (own table, shared table, then the hooks), or
  // null; with report an undefined name is reported.
  virtual const char *lookup_macro(const char *name, bool report) = 0;
  virtual const char *lookup_macro_rc(const RcString &name, bool report) = 0;
  // The own table: the macros defined by the files read.
  virtual MacroTable *macro_table() = 0;
};

// One open if or ifdef.
struct conditional_frame {
  bool active = false;     // the condition of the branch now current
  bool effective = false;  // active, and the enclosing frame effective
  bool taken = false;      // some branch has had a true condition
  bool else_seen = false;
  conditional_frame *parent = nullptr;
  RcString line;  // the whole if or ifdef line

  void update(bool value);
};

class simple_preprocessor : public ut_simple_preprocessor_interface,
                            public ut_simple_integer_evaluator_client_interface {
 public:
  // Expansion of include names and file tests stops at these bounds: a
  // reference nested deeper, or one whose expansion would make the text
  // longer or take more steps, is left as written and reported once.
  static constexpr int kMaxExpansionDepth = 64;
  static constexpr int kMaxExpandedLength = 64 * 1024;
  static constexpr int kMaxExpansionSteps = 4096;

  simple_preprocessor(char directive, MacroTable *shared, ConfigIoHooks *hooks);
  ~simple_preprocessor() override;
  simple_preprocessor(const simple_preprocessor &) = delete;
  simple_preprocessor &operator=(const simple_preprocessor &) = delete;

  void set_macro(const char *name, const char *value) override;
  bool process_directive(const char *line) override;
  bool is_skipping() override;
  bool include_requested() override { return include_requested_; }
  bool include_many_requested() override { return include_many_requested_; }
  const char *include_name() override { return include_name_; }
  const char *lookup_macro(const char *name, bool report) override;
  const char *lookup_macro_rc(const RcString &name, bool report) override;
  MacroTable *macro_table() override { return own_macros_; }

  const char *get_variable(const char *name, bool skip) override;
  uint64_t call_function(const char *name, int count, const char *const *arguments, bool skip) override;

  // Takes an owned text and returns it (or its replacement) with the
  // built-in directory references and the ${name} references expanded.
  char *expand_macros(char *text);
  // The skip flag of an elif condition: the enclosing frame is not
  // effective or a branch has been taken.
  bool elif_skip_flag() const;
  // The innermost open frame, null when none is open.
  const conditional_frame *top_frame() const { return frames_; }

 private:
  struct ExpansionState;
  struct ActiveName;

  char *expandLevel(char *text, int depth, const ActiveName *active, ExpansionState *state);
  char *expandBuiltins(char *text, ExpansionState *state);
  static char *replaceAll(char *text, const char *pattern, const char *value, bool *tooLarge);
  char *replaceBuiltin(char *text, const char *pattern, const char *value, ExpansionState *state);
  void refuse(const char *reason, const char *name, int length, ExpansionState *state);
  void pushFrame(bool value, const char *line);

  char directive_;
  bool include_requested_ = false;
  bool include_many_requested_ = false;
  char *include_name_ = nullptr;
  conditional_frame *frames_ = nullptr;
  ut_simple_integer_evaluator *evaluator_;
  ConfigIoHooks *hooks_;
  MacroTable *own_macros_;
  MacroTable *shared_macros_;
};

extern "C" {

// A new preprocessor with no open section, no include request, an empty own
// table and its evaluator. The shared table and the hooks stay the caller's
// and may be null.
[[nodiscard]] ut_simple_preprocessor_interface *ut_create_simple_preprocessor(char directive, MacroTable *shared,
                                                                ConfigIoHooks *hooks);

// Where the built-in directory references of include names and file tests
// find their values when no macro of the name is defined: the current
// directory for ${__DIR__}, the target directory for ${__QUILN_TARGET_DIR__},
// the site-default directory and the install directory of install type 2 for
// ${__TOOLS_DEFAULTS_DIR__} and ${__TOOLS_DIR__}. A null answer leaves the
// reference as written. The defaults are gen_getcwd, gen_gettargetdir,
// gen_getdefaultsdir and gen_getinstalldir; tests may replace them.
struct ut_config_dir_source_table {
  const char *(*current_dir)(void);
  const char *(*target_dir)(void);
  const char *(*defaults_dir)(int32_t install_type);
  const char *(*install_dir)(int32_t install_type);
};
extern ut_config_dir_source_table ut_config_dir_sources;
// Puts the default entries back.
void ut_config_dir_sources_reset(void);

}  // extern "C"
