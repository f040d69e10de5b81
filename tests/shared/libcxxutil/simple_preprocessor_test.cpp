// Configuration preprocessor: the directive table (conditional sections,
// definitions, evaluation, includes, messages), macro lookup through the own
// table, the shared table and the hooks, the expression functions, the
// built-in directory references and the bounds on expansion.
#include "shared/libcxxutil/ut_simple_preprocessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/macrotable.h"
#include "shared/libcxxutil/ut_confighooks.h"
#include "support/message_capture.h"
#include "support/test_support.h"

namespace {

using testsupport::MessageCapture;

// A preprocessor with its own shared table, run over a list of lines.
struct Fixture {
  // The preprocessor receives the address of this table. The destructor body runs before members
  // are destroyed, so pp is deleted while the table still exists.
  MacroTable shared;
  simple_preprocessor *pp;
  explicit Fixture(ConfigIoHooks *hooks = nullptr) : pp(new simple_preprocessor('%', &shared, hooks)) {}
  // Deleting the preprocessor can itself emit a message: a conditional frame still open at this
  // point is reported. Tests that check messages therefore close their frames first, or end the
  // fixture's scope before reading the capture.
  ~Fixture() { delete pp; }

  // Return values are dropped, so a refused directive does not stop the list and the lines after
  // it still run. Tests that care about acceptance call process_directive themselves.
  void run(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) pp->process_directive(line.c_str());
  }
  // Looks the name up without reporting. The placeholder keeps an undefined name apart from one
  // defined with empty text, which comes back as "".
  std::string macro(const char *name) {
    const char *v = pp->lookup_macro(name, false);
    return v ? v : "<undefined>";
  }
  // Hands expand_macros a heap copy, because it takes a writable buffer and gives back the pointer
  // to go on with. The copy is not touched again here; the returned pointer alone is released with
  // gen_free.
  std::string expand(const char *text) {
    char *out = pp->expand_macros(gen_strdup(text));
    std::string result = out ? out : "<null>";
    gen_free(out);
    return result;
  }
  // Evaluates through the %eval directive and reads the result back from macro R. %eval stores
  // hexadecimal text, so 255 is kept as "0xff" and parsed in base 16, which accepts the 0x prefix.
  // With R undefined the result is all ones, which keeps a directive that stored nothing apart
  // from a real 0. An unquoted '#' in the expression would start a comment and cut it short.
  uint64_t eval(const char *expression) {
    std::string line = std::string("%eval R ") + expression;
    pp->process_directive(line.c_str());
    const char *v = pp->lookup_macro("R", false);
    return v ? std::strtoull(v, nullptr, 16) : ~0ull;
  }
};

// ---- Conditional sections --------------------------------------------------------

struct SectionCase {
  const char *what;
  std::vector<std::string> lines;
  // Expected is_skipping() after the last line has run, not after each one.
  bool skipping;
  // Expected reports in order, each with its severity letter in front. The trailing newline of the
  // "Unexpected token(s)" text is part of the message and must match.
  std::vector<std::string> messages;
};

// Each row runs in a fresh preprocessor, so definitions and open frames do not leak from one row
// to the next. A row checks the final state only: {"%if 0", "%else", "%elif 1"} ends skipping
// because the elif switches off the section that the else had opened.
TEST(SimplePreprocessor, ConditionalSectionsFollowTheDirectiveTable) {
  const SectionCase cases[] = {
      {"if true", {"%if 1"}, false, {}},
      {"if false", {"%if 0"}, true, {}},
      {"else of a false if", {"%if 0", "%else"}, false, {}},
      {"else of a true if", {"%if 1", "%else"}, true, {}},
      {"elif after a false if", {"%if 0", "%elif 2 > 1"}, false, {}},
      {"elsif spelling", {"%if 0", "%elsif 1"}, false, {}},
      {"elseif spelling", {"%if 0", "%elseif 1"}, false, {}},
      {"elif after a taken branch", {"%if 1", "%elif 1"}, true, {}},
      {"elif after else is never active", {"%if 0", "%else", "%elif 1"}, true, {}},
      {"second else is reported, frame unchanged", {"%if 0", "%else", "%else"}, false,
       {"E:unexpected directive: else"}},
      {"endif closes", {"%if 0", "%endif"}, false, {}},
      {"nested if in inactive section stays inactive", {"%if 0", "%if 1"}, true, {}},
      {"inner endif returns to the inactive outer", {"%if 0", "%if 1", "%endif"}, true, {}},
      {"else inside inactive outer stays inactive", {"%if 0", "%if 0", "%else"}, true, {}},
      {"unexpected elif", {"%elif 1"}, false, {"E:unexpected directive: elif"}},
      {"unexpected elsif", {"%elsif 1"}, false, {"E:unexpected directive: elif"}},
      {"unexpected elseif", {"%elseif 1"}, false, {"E:unexpected directive: elif"}},
      {"unexpected else", {"%else"}, false, {"E:unexpected directive: else"}},
      {"unexpected endif", {"%endif"}, false, {"E:unexpected directive: endif"}},
      {"ifdef of a defined name", {"%define A", "%ifdef A"}, false, {}},
      {"ifdef of an undefined name", {"%ifdef A"}, true, {}},
      {"ifdef with leading blanks", {"%define A", "%ifdef    A"}, false, {}},
      {"ifdef with extra text acts and reports", {"%define A", "%ifdef A B c"}, false,
       {"E:Unexpected token(s): B c\n"}},
      {"undef removes", {"%define A", "%undef A", "%ifdef A"}, true, {}},
      {"undef with extra text", {"%define A", "%undef A x", "%ifdef A"}, true, {"E:Unexpected token(s): x\n"}},
      {"blanks after the directive character", {"%   if 0"}, true, {}},
      {"if reads its condition with the evaluator", {"%define X 3", "%if X * 2 == 6"}, false, {}},
  };
  for (const SectionCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the fixture and so destroyed after it, which keeps the capture in place
    // while the preprocessor's destructor runs.
    MessageCapture capture;
    Fixture f;
    f.run(c.lines);
    EXPECT_EQ(f.pp->is_skipping(), c.skipping);
    EXPECT_EQ(capture.take(), c.messages);
    // Leave no open frame for the destructor to report.
    while (f.pp->top_frame()) f.pp->process_directive("%endif");
  }
}

// After "%if 1" and "%else" the frame has had its branch taken and sits in its inactive part. A
// repeated else must not flip it back.
TEST(SimplePreprocessor, SecondElseLeavesTheFrameAsItWas) {
  MessageCapture capture;
  Fixture f;
  f.run({"%if 1", "%else"});
  const conditional_frame *frame = f.pp->top_frame();
  ASSERT_NE(frame, nullptr);
  // The pointer refers to the live frame on the stack, so the flags are copied out before the
  // second else. Comparing through the pointer alone would compare the frame with itself.
  bool active = frame->active, effective = frame->effective, taken = frame->taken;
  f.pp->process_directive("%else");
  EXPECT_EQ(frame->active, active);
  EXPECT_EQ(frame->effective, effective);
  EXPECT_EQ(frame->taken, taken);
  EXPECT_TRUE(frame->else_seen);
  f.pp->process_directive("%endif");
}

TEST(SimplePreprocessor, InactiveSectionIgnoresDefinitionsAndMessagesButNotUnknownKeywords) {
  MessageCapture capture;
  Fixture f;
  // Everything after "%if 0" is inactive. The misspelled keyword is still checked, and the final
  // %ifdef still pushes a frame, so that its %endif can be paired correctly.
  f.run({"%define KEEP 1", "%if 0", "%define A 1", "%eval B 2", "%undef KEEP", "%info x", "%echo x",
         "%warning x", "%error x", "%bogus here", "%ifdef KEEP"});
  EXPECT_EQ(f.macro("A"), "<undefined>");
  EXPECT_EQ(f.macro("B"), "<undefined>");
  EXPECT_EQ(f.macro("KEEP"), "1");
  EXPECT_EQ(capture.take(), std::vector<std::string>{"E:illegal directive: \"%bogus here\""});
  // The ifdef pushed a frame that is not effective though its name is defined.
  const conditional_frame *frame = f.pp->top_frame();
  ASSERT_NE(frame, nullptr);
  // KEEP survived the skipped %undef, so the condition holds by itself and active is true. The
  // effective flag also depends on the enclosing "%if 0" frame, and that is the one that decides
  // whether lines count.
  EXPECT_TRUE(frame->active);
  EXPECT_FALSE(frame->effective);
  // Two closings are needed, one for the %ifdef frame and one for the outer %if.
  f.run({"%endif", "%endif"});
  EXPECT_FALSE(f.pp->is_skipping());
}

// Covers a wrong introducing character, a null line, a keyword in the wrong case and an introducer
// with nothing after it. A null line is reported like an empty one. The valid line at the end
// shows that earlier refusals leave the preprocessor usable.
TEST(SimplePreprocessor, IllegalDirectivesAreReportedWithTheWholeLine) {
  MessageCapture capture;
  Fixture f;
  EXPECT_FALSE(f.pp->process_directive("#define A"));
  EXPECT_FALSE(f.pp->process_directive(nullptr));
  EXPECT_FALSE(f.pp->process_directive("%Define A"));  // case-sensitive
  EXPECT_FALSE(f.pp->process_directive("%"));
  EXPECT_TRUE(f.pp->process_directive("%define A"));
  EXPECT_EQ(capture.take(), (std::vector<std::string>{"E:illegal directive: \"#define A\"", "E:illegal directive: \"\"",
                                                      "E:illegal directive: \"%Define A\"",
                                                      "E:illegal directive: \"%\""}));
}

TEST(SimplePreprocessor, UnclosedFrameIsReportedOnceWithTheInnermostLine) {
  MessageCapture capture;
  {
    // The inner scope makes the fixture's destructor run before the capture is read. Two frames
    // are open, yet a single report comes out, quoting the inner line with its blanks as written.
    Fixture f;
    f.run({"%if 1", "%ifdef  NOTHING  "});
  }
  EXPECT_EQ(capture.take(), std::vector<std::string>{"E:unclosed if or ifdef, opened on line:\n\t\"%ifdef  NOTHING  \"."});
}

// ---- Definitions ---------------------------------------------------------------------

TEST(SimplePreprocessor, DefineAndEvalCutCommentsAndTakeTheTextAfterTheName) {
  struct Case {
    const char *line;
    const char *name;
    const char *value;
  };
  // Quotes decide whether '#' starts a comment. In 'it''s # x' the doubled quote keeps the text
  // quoted, and in "a\"#" the backslash keeps the inner quote from ending it, so both '#' stay.
  // Values from %define keep their quotes, while %eval stores lowercase hexadecimal: 2+3 becomes
  // 0x5 and -1 becomes sixteen f digits.
  const Case cases[] = {
      {"%define X 5 # five", "X", "5"},
      {"%define X", "X", ""},
      {"%define X    a b  ", "X", "a b"},
      {"%define S \"a # b\" # real comment", "S", "\"a # b\""},
      {"%define T 'it''s # x' #c", "T", "'it''s # x'"},
      {"%define Q \"a\\\"#\" x", "Q", "\"a\\\"#\" x"},
      {"%eval N 2+3", "N", "0x5"},
      {"%eval N 255 # comment", "N", "0xff"},
      {"%eval N -1", "N", "0xffffffffffffffff"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    MessageCapture capture;
    Fixture f;
    EXPECT_TRUE(f.pp->process_directive(c.line));
    EXPECT_EQ(f.macro(c.name), c.value);
    EXPECT_TRUE(capture.messages().empty());
  }
}

// An own definition hides the shared one, and removing it uncovers the shared value again. The
// second %undef finds no own entry and must not fall through to the shared table, which this
// preprocessor does not own.
TEST(SimplePreprocessor, UndefTouchesOnlyTheOwnTable) {
  Fixture f;
  f.shared.define("S", "shared", false);
  f.run({"%define S own"});
  EXPECT_EQ(f.macro("S"), "own");
  f.run({"%undef S"});
  EXPECT_EQ(f.macro("S"), "shared");
  f.run({"%undef S"});
  EXPECT_EQ(f.macro("S"), "shared");
  EXPECT_EQ(f.shared.lookup("S"), std::string("shared"));
}

// The message text begins directly after the keyword, so "%info hello" yields " hello" and two
// blanks after %echo stay two. Trailing blanks are cut, as "careful  " shows. Both %info and %echo
// come out with the letter I.
TEST(SimplePreprocessor, MessagesCarryTheRestWithItsLeadingBlank) {
  MessageCapture capture;
  Fixture f;
  f.run({"%info hello", "%echo  two", "%warning careful  ", "%error bad", "%define AFTER 1"});
  EXPECT_EQ(capture.take(), (std::vector<std::string>{"I: hello", "I:  two", "W: careful", "E: bad"}));
  EXPECT_EQ(f.macro("AFTER"), "1");  // reading went on after the error
}

// ---- Includes --------------------------------------------------------------------------

TEST(SimplePreprocessor, IncludeNamesFollowTheDelimiterRules) {
  struct Case {
    const char *line;
    // Stands for both the return value and include_requested(), which must agree.
    bool ok;
    // Null for refused lines, where the name is not compared.
    const char *name;
    bool many;
  };
  // A name needs a matching pair of delimiters with something between them. Bare names, open
  // delimiters and empty pairs are refused and reported with the whole line.
  const Case cases[] = {
      {"%include \"a.cfg\"", true, "a.cfg", false},
      {"%include <b.cfg>", true, "b.cfg", false},
      {"%include_many \"d/*.odb\"", true, "d/*.odb", true},
      {"%include \"x\"", true, "x", false},
      {"%include <a> \"b\"", true, "b", false},  // a double quote wins over angles
      {"%include \"\"", false, nullptr, false},
      {"%include <>", false, nullptr, false},
      {"%include \"open", false, nullptr, false},
      {"%include <open", false, nullptr, false},
      {"%include name", false, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    MessageCapture capture;
    Fixture f;
    EXPECT_EQ(f.pp->process_directive(c.line), c.ok);
    EXPECT_EQ(f.pp->include_requested(), c.ok);
    // The "many" flag must stay off for a refused line too, hence the conjunction.
    EXPECT_EQ(f.pp->include_many_requested(), c.ok && c.many);
    if (c.ok) {
      ASSERT_NE(f.pp->include_name(), nullptr);
      EXPECT_STREQ(f.pp->include_name(), c.name);
      EXPECT_TRUE(capture.messages().empty());
    } else {
      EXPECT_EQ(capture.take(), std::vector<std::string>{std::string("E:illegal directive: \"") + c.line + "\""});
    }
  }
}

// The request flag is set without regard to the conditional state, so whoever acts on it has to
// consult is_skipping() as well. The next directive, here %endif, clears the flag but leaves the
// name string in place.
TEST(SimplePreprocessor, IncludeRequestLastsOneDirectiveAndActsInInactiveSections) {
  Fixture f;
  f.run({"%if 0", "%include \"x.cfg\""});
  EXPECT_TRUE(f.pp->include_requested());
  EXPECT_TRUE(f.pp->is_skipping());  // the reader ignores the request
  f.pp->process_directive("%endif");
  EXPECT_FALSE(f.pp->include_requested());
  EXPECT_STREQ(f.pp->include_name(), "x.cfg");  // kept until the next include
}

TEST(SimplePreprocessor, IncludeNameIsExpanded) {
  Fixture f;
  // Defining __DIR__ overrides the built-in current directory, so the expected path does not
  // depend on where the test runs.
  f.run({"%define SUB conf", "%define __DIR__ /base", "%include \"${__DIR__}/${SUB}/x.cfg\""});
  EXPECT_STREQ(f.pp->include_name(), "/base/conf/x.cfg");
}

// ---- Lookup -------------------------------------------------------------------------------

struct HookMacros {
  std::map<std::string, std::string> values;
  // Log of hook questions in order, as "has NAME" or "get NAME", from which a test can tell that
  // the hooks were not consulted.
  std::vector<std::string> asked;
  std::string command;
  // Null makes hookRun answer null, as for a command without a result.
  const char *commandOutput = nullptr;
};

// The user pointer is the HookMacros object given as the first ConfigIoHooks argument. A null name
// is accepted here, logged as "<null>" and answered with false.
bool hookHas(void *user, const char *name) {
  auto *h = static_cast<HookMacros *>(user);
  h->asked.push_back(std::string("has ") + (name ? name : "<null>"));
  return name && h->values.count(name) != 0;
}
// Needs a non-null name, since the name is appended to a string. The returned pointer refers to
// text inside the map and stays good until that entry is changed or removed.
const char *hookGet(void *user, const char *name) {
  auto *h = static_cast<HookMacros *>(user);
  h->asked.push_back(std::string("get ") + name);
  auto it = h->values.find(name);
  return it == h->values.end() ? nullptr : it->second.c_str();
}
// Keeps the last command for the test to inspect and answers with a fresh gen_strdup copy, so the
// receiver can release it without touching commandOutput.
char *hookRun(void *user, const char *command) {
  auto *h = static_cast<HookMacros *>(user);
  h->command = command;
  return h->commandOutput ? gen_strdup(h->commandOutput) : nullptr;
}

TEST(SimplePreprocessor, LookupTriesOwnThenSharedThenHooks) {
  HookMacros h;
  // Each name sits in a different set of places: O in all three, S in the shared table and the
  // hooks, H in the hooks alone. The value that comes back therefore tells which source answered.
  h.values = {{"H", "hook"}, {"S", "hook-s"}, {"O", "hook-o"}};
  ConfigIoHooks hooks(&h, nullptr, hookHas, hookGet, nullptr, nullptr, nullptr, nullptr);
  MessageCapture capture;
  Fixture f(&hooks);
  f.shared.define("S", "shared", false);
  f.shared.define("O", "shared-o", false);
  f.pp->set_macro("O", "own");
  EXPECT_EQ(f.macro("O"), "own");
  EXPECT_EQ(f.macro("S"), "shared");
  EXPECT_EQ(f.macro("H"), "hook");
  // Neither O nor S appears in the log, so the search stopped at the tables before reaching the
  // hooks. For H the existence question comes before the value. This is checked before the lookups
  // of unknown names, which may add entries.
  EXPECT_EQ(h.asked, (std::vector<std::string>{"has H", "get H"}));
  EXPECT_EQ(f.pp->lookup_macro_rc(RcString("S"), true), std::string("shared"));
  EXPECT_EQ(f.pp->lookup_macro("NONE", true), nullptr);
  EXPECT_EQ(f.pp->lookup_macro_rc(RcString("NONE2"), true), nullptr);
  EXPECT_EQ(f.pp->lookup_macro(nullptr, true), nullptr);
  // Only lookups that pass true report a missing name. A null name is reported with empty
  // parentheses.
  EXPECT_EQ(capture.take(), (std::vector<std::string>{"E:macro not defined(NONE) ...", "E:macro not defined(NONE2) ...",
                                                      "E:macro not defined() ..."}));
}

TEST(SimplePreprocessor, ConditionsThatCannotMatterReportNoUndefinedMacro) {
  MessageCapture capture;
  Fixture f;
  // defined(X) gives 0, so the right side of && is read in skip mode and X causes no report,
  // although the parser still has to go through it.
  f.run({"%if defined(X) && X > 2", "%endif"});
  EXPECT_TRUE(capture.messages().empty());
  f.run({"%if X > 2", "%endif"});
  // take() also empties the capture, so the emptiness checks further down see only what later
  // directives reported.
  EXPECT_EQ(capture.take(), std::vector<std::string>{"E:macro not defined(X) ..."});
  // An elif after a taken branch is read in skip mode.
  f.run({"%if 1", "%elif Y", "%endif"});
  EXPECT_TRUE(capture.messages().empty());
  // So is an if inside an inactive section.
  f.run({"%if 0", "%if Z", "%endif", "%endif"});
  EXPECT_TRUE(capture.messages().empty());
}

// The flag tells whether an elif coming next would have its condition read in skip mode. It is
// false with no frame at all, and false for an untaken frame at the outer level, whose elif may
// still become active.
TEST(SimplePreprocessor, ElifSkipFlagFollowsTheEnclosingFrameAndTheTakenBranch) {
  Fixture f;
  EXPECT_FALSE(f.pp->elif_skip_flag());
  f.run({"%if 0"});
  EXPECT_FALSE(f.pp->elif_skip_flag());
  f.run({"%if 0"});
  EXPECT_TRUE(f.pp->elif_skip_flag());  // the enclosing frame is not effective
  // The %endif removes the inner frame, so the %elif belongs to the outer "%if 0" and takes its
  // branch. A further elif could no longer matter, which turns the flag on.
  f.run({"%endif", "%elif 1"});
  EXPECT_TRUE(f.pp->elif_skip_flag());  // taken
  f.run({"%endif"});
}

// ---- Expression functions --------------------------------------------------------------------

TEST(SimplePreprocessor, ExpressionFunctionsGiveTheirValues) {
  testsupport::TempDir dir;
  std::string file = dir.write("present.txt", "x");
  HookMacros h;
  h.values = {{"NUM", "0x10"}, {"EMPTY", ""}};
  h.commandOutput = "42";
  // The existence hook is left null here. The value hook alone is enough for env().
  ConfigIoHooks hooks(&h, nullptr, nullptr, hookGet, hookRun, nullptr, nullptr, nullptr);
  Fixture f(&hooks);
  // E is defined with empty text, which separates defined(E), giving 1, from notempty(E), giving
  // 0. HERE carries the temporary directory into the quoted file names below.
  f.run({"%define ONE 1", "%define ZERO 0", "%define HEX 0x1f", "%define E", "%define OS linux-x",
         "%define linux linux-x", "%define W hello", "%define HERE " + dir.path()});
  struct Case {
    const char *expression;
    uint64_t value;
  };
  // Arguments arrive as text. A number is passed on in decimal, so 0x1f and 31 both reach
  // definedtoval as "31" and match the macro value 0x1f. An undefined name does not count as zero:
  // definedtoval(NOPE, 0) is 0. With several candidates one match is enough, as in streq(W, a, b,
  // hello). The command text needs its quotes, since a blank would otherwise separate two
  // arguments.
  const Case cases[] = {
      {"defined(ONE)", 1},
      {"defined(NOPE)", 0},
      {"defined(E)", 1},
      {"definedtoval(HEX, 31)", 1},
      {"defined_to_val(HEX, 0x1f)", 1},
      {"definedtoval(HEX, 30)", 0},
      {"definedtoval(NOPE, 0)", 0},
      {"env(NUM)", 16},
      {"env(EMPTY)", 0},
      {"env(MISSING)", 0},
      {"eval_cmd(\"count lines\")", 42},
      {"fileexists(\"${HERE}/present.txt\")", 1},
      {"file_exists(\"${HERE}/absent.txt\")", 0},
      {"istrue(ONE)", 1},
      {"is_true(ZERO)", 0},
      {"istrue(NOPE)", 0},
      {"istrue(HEX)", 1},
      {"notempty(ONE)", 1},
      {"notempty(E)", 0},
      {"notempty(NOPE)", 0},
      {"streq(OS, linux)", 1},     // linux is a macro whose value is linux-x
      {"streq(W, hello)", 1},      // no macro hello: the text itself
      {"streq(W, a, b, hello)", 1},
      {"streq(W, hell)", 0},
      {"strpref(W, he)", 1},
      {"strprefix(W, a, hel)", 1},
      {"strpref(W, lo)", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    MessageCapture capture;
    EXPECT_EQ(f.eval(c.expression), c.value);
    EXPECT_TRUE(capture.messages().empty());
  }
  // The hook receives the command without the quotes that surrounded it in the expression.
  EXPECT_EQ(h.command, "count lines");
}

// The result must be a stored 0, not the all-ones value that eval() gives when R was never set.
TEST(SimplePreprocessor, ExpressionFunctionsWithoutHooksGiveZero) {
  Fixture f;
  EXPECT_EQ(f.eval("env(X)"), 0u);
  EXPECT_EQ(f.eval("eval_cmd(x)"), 0u);
}

// The value is 0 whether or not the name is reported. The same call is tried through %eval,
// through %if, and behind "0 &&", where skip mode silences the report.
TEST(SimplePreprocessor, StreqReportsAnUndefinedFirstArgumentOnlyOutsideSkipMode) {
  MessageCapture capture;
  Fixture f;
  EXPECT_EQ(f.eval("streq(NOPE, x)"), 0u);
  EXPECT_EQ(capture.take(), std::vector<std::string>{"E:macro not defined(NOPE) ..."});
  f.run({"%if streq(NOPE, x)", "%endif"});
  EXPECT_EQ(capture.take(), std::vector<std::string>{"E:macro not defined(NOPE) ..."});
  f.run({"%if 0 && streq(NOPE, x)", "%endif"});
  EXPECT_TRUE(capture.messages().empty());
}

TEST(SimplePreprocessor, BadFunctionCallsAreReportedAndGiveZero) {
  struct Case {
    const char *expression;
    const char *message;
  };
  // A wrong argument count and an unknown name are reported by the preprocessor, after the
  // evaluator has accepted the syntax. The wording depends on the function and not on the
  // direction of the mismatch: defined() and defined(A, B) give the same text. Function names are
  // case-sensitive.
  const Case cases[] = {
      {"defined(A, B)", "E:too many arguments defined"},
      {"defined()", "E:too many arguments defined"},
      {"env(A, B)", "E:too many arguments env"},
      {"eval_cmd()", "E:too many arguments eval_cmd"},
      {"fileexists(a, b)", "E:too many arguments fileexists"},
      {"istrue(a, b)", "E:too many arguments istrue"},
      {"notempty(a, b)", "E:too many arguments notempty"},
      {"definedtoval(A)", "E:too many arguments definedtoval"},
      {"streq(A)", "E:too few arguments streq"},
      {"strpref(A)", "E:too few arguments strpref"},
      {"frobnicate(A)", "E:unknown function: frobnicate"},
      {"Defined(A)", "E:unknown function: Defined"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    MessageCapture capture;
    Fixture f;
    // A is defined so that the bad call is the sole cause of a message.
    f.run({"%define A 1"});
    EXPECT_EQ(f.eval(c.expression), 0u);
    EXPECT_EQ(capture.take(), std::vector<std::string>{c.message});
  }
}

// ---- Expansion and the built-in directory references ---------------------------------------

const char *fakeTarget() { return "/install/target"; }
// Answers for type 2 alone. A request with another type gets null, and the expected directory text
// would then be missing from the result.
const char *fakeDefaults(int32_t type) { return type == 2 ? "/install/defaults" : nullptr; }
const char *fakeInstall(int32_t type) { return type == 2 ? "/install" : nullptr; }
const char *fakeCwd() { return "/cwd"; }

// Replaces the process-wide directory sources for the length of a test. The destructor puts the
// defaults back, so that later tests do not see the fake paths.
struct DirSources {
  DirSources() {
    ut_config_dir_sources.current_dir = fakeCwd;
    ut_config_dir_sources.target_dir = fakeTarget;
    ut_config_dir_sources.defaults_dir = fakeDefaults;
    ut_config_dir_sources.install_dir = fakeInstall;
  }
  ~DirSources() { ut_config_dir_sources_reset(); }
};

TEST(SimplePreprocessor, BuiltInDirectoryReferencesExpandToTheirTexts) {
  DirSources sources;
  struct Case {
    const char *text;
    const char *expected;
  };
  // The __QUILN_DIR__ markers are fixed texts that use none of the fake directories, and
  // _QUILN_DIR is replaced even without "${" and "}". Every occurrence of a reference is replaced,
  // so ${__DIR__}${__DIR__} gives /cwd/cwd.
  const Case cases[] = {
      {"${__DIR__}/a", "/cwd/a"},
      {"${__QUILN_TARGET_DIR__}/t", "/install/target/t"},
      {"${__QUILN_DEFAULTS_DIR__}/d", "MACRO_QUILN_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/d"},
      {"${__QUILN_DIR__}/x", "QUILN_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/x"},
      {"${_QUILN_DIR}/x", "QUILN_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/x"},
      {"_QUILN_DIR/x", "QUILN_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/x"},
      {"${__TOOLS_DEFAULTS_DIR__}/f", "/install/defaults/f"},
      {"${__TOOLS_DIR__}/bin", "/install/bin"},
      // _QUILN texts take the place of the _TOOLS ones.
      {"${__QUILN_DIR__}${__TOOLS_DIR__}", "QUILN_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS${__TOOLS_DIR__}"},
      // Without a value the reference stays.
      {"${__OS_DIR__}/o", "${__OS_DIR__}/o"},
      {"${__TARGET_DIR__}/t", "${__TARGET_DIR__}/t"},
      {"${__DIR__}${__DIR__}", "/cwd/cwd"},
      {"plain", "plain"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    EXPECT_EQ(f.expand(c.text), c.expected);
  }
}

// __DIR__ comes from the own table and the others from the shared one, and both go before the
// sources. __QUILN_DIR__ is the exception: its marker text appears although the name is defined.
TEST(SimplePreprocessor, DefinedMacrosGoBeforeTheDirectorySources) {
  DirSources sources;
  Fixture f;
  f.shared.define("__TOOLS_DIR__", "/tools", false);
  f.shared.define("__TARGET_DIR__", "/target", false);
  f.shared.define("__OS_DIR__", "/os", false);
  f.shared.define("__QUILN_TARGET_DIR__", "/qt", false);
  f.shared.define("__QUILN_DIR__", "/never", false);
  f.pp->set_macro("__DIR__", "/here");
  EXPECT_EQ(f.expand("${__DIR__}|${__OS_DIR__}|${__TARGET_DIR__}"), "/here|/os|/target");
  // Values are joined as plain text without tidying the path. "/tools", the slash from the input
  // and "/install/defaults" give the double slash.
  EXPECT_EQ(f.expand("${__TOOLS_DIR__}/${__TOOLS_DEFAULTS_DIR__}"), "/tools//install/defaults");
  EXPECT_EQ(f.expand("${__QUILN_TARGET_DIR__}:${__QUILN_DIR__}"),
            "/qt:QUILN_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS");
}

TEST(SimplePreprocessor, DefaultDirectorySourcesKnowOnlyTheCurrentDirectory) {
  // Resets first, so the outcome does not depend on what an earlier test installed.
  ut_config_dir_sources_reset();
  Fixture f;
  std::string cwd = f.expand("${__DIR__}");
  EXPECT_FALSE(cwd.empty());
  // The real directory differs between machines, so only its being an absolute path is checked.
  // Indexing an empty string at 0 reads its terminator, so this line is well defined even after
  // the check above has failed.
  EXPECT_EQ(cwd[0], '/');
  EXPECT_EQ(f.expand("${__TOOLS_DIR__}"), "${__TOOLS_DIR__}");
  EXPECT_EQ(f.expand("${__QUILN_TARGET_DIR__}"), "${__QUILN_TARGET_DIR__}");
}

TEST(SimplePreprocessor, ReferencesExpandToTheirExpandedValues) {
  struct Case {
    std::vector<std::string> defines;
    const char *text;
    const char *expected;
  };
  // In the ${P}Q} row P turns the text into ${Q}, which was not in the input and is found because
  // scanning starts again, giving q. Undefined, empty or unfinished references stay as written and
  // cause no message, whereas a macro with empty text disappears: a${E}b gives ab.
  const Case cases[] = {
      {{"%define A ${B}"}, "x${A}y", "x${B}y"},                  // B undefined: left in the result
      {{"%define A 1", "%define B <${A}>"}, "${B}${B}", "<1><1>"},  // every occurrence
      {{"%define A ${"}, "${A}}", "${}"},                          // a reference made of two parts
      {{"%define P ${", "%define Q q"}, "${P}Q}", "q"},  // the restart sees what the replacement made
      {{}, "${", "${"},
      {{}, "${U} ${", "${U} ${"},
      {{"%define E"}, "a${E}b", "ab"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    MessageCapture capture;
    Fixture f;
    f.run(c.defines);
    EXPECT_EQ(f.expand(c.text), c.expected);
    EXPECT_TRUE(capture.messages().empty());
  }
}

TEST(SimplePreprocessor, SelfReferenceIsReportedOnceAndLeftUnexpanded) {
  struct Case {
    std::vector<std::string> defines;
    const char *text;
    const char *expected;
    const char *message;
  };
  // On recursion the outermost reference is put back whole, so "${A}/f" does not become "x${A}/f".
  // In the last row A still expands to ok, and although ${B} occurs twice there is a single
  // report.
  const Case cases[] = {
      {{"%define A x${A}"}, "${A}/f", "${A}/f", "E:macro recursion detected for: \"A\""},
      {{"%define A ${B}", "%define B ${A}"}, "${A}", "${A}", "E:macro recursion detected for: \"A\""},
      {{"%define A ok", "%define B ${C}", "%define C ${B}"}, "${A}-${B}-${B}", "ok-${B}-${B}",
       "E:macro recursion detected for: \"B\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    MessageCapture capture;
    Fixture f;
    f.run(c.defines);
    EXPECT_EQ(f.expand(c.text), c.expected);
    EXPECT_EQ(capture.take(), std::vector<std::string>{c.message});
  }
}

TEST(SimplePreprocessor, GrowingAndDeepChainsStopWithinTheBounds) {
  // A doubling chain: D40 would be 2^40 characters long.
  {
    MessageCapture capture;
    Fixture f;
    f.pp->set_macro("D0", "xx");
    // Each level holds the one below twice. D0 has 2 characters, so Dk would have 2^(k+1), and
    // D15, the name in the report, 65536. The outer reference ${D40} is then returned unexpanded.
    for (int i = 1; i <= 40; ++i) {
      std::string prev = "${D" + std::to_string(i - 1) + "}";
      f.pp->set_macro(("D" + std::to_string(i)).c_str(), (prev + prev).c_str());
    }
    // The time limit is generous, since its purpose is to tell bounded work from exponential work.
    // A steady clock is not disturbed by changes to the system time.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.expand("${D40}"), "${D40}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(capture.take(), std::vector<std::string>{"E:macro expansion too large for: \"D15\""});
  }
  // Two names per level with empty leaves: no text grows, but the work would
  // double with every level.
  {
    MessageCapture capture;
    Fixture f;
    f.pp->set_macro("A0", "");
    f.pp->set_macro("B0", "");
    // A and B at each level both refer to both names one level down, so a plain expansion of A40
    // would visit 2^40 leaves. A bound on text length alone would not stop this, because the
    // leaves are empty.
    for (int i = 1; i <= 40; ++i) {
      std::string refs = "${A" + std::to_string(i - 1) + "}${B" + std::to_string(i - 1) + "}";
      f.pp->set_macro(("A" + std::to_string(i)).c_str(), refs.c_str());
      f.pp->set_macro(("B" + std::to_string(i)).c_str(), refs.c_str());
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.expand("${A40}"), "${A40}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::vector<std::string> messages = capture.take();
    // Stops the test here on a mismatch, because the next line reads the first element. That line
    // compares only the beginning of the message, leaving open at which name the work bound is
    // reached.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("E:macro expansion too large for: ", 0), 0u);
  }
  // A chain of distinct names deeper than the nesting bound.
  {
    MessageCapture capture;
    Fixture f;
    // N0 leads through N1, N2 and so on to Nn, ten levels past the bound. The report names the
    // macro whose number equals the bound, so N0 counts as depth 0. Starting at N(n - 20) leaves
    // twenty steps to the end, which fits, and reusing the same preprocessor shows that the
    // refusal leaves no lasting effect.
    const int n = simple_preprocessor::kMaxExpansionDepth + 10;
    f.pp->set_macro(("N" + std::to_string(n)).c_str(), "end");
    for (int i = 0; i < n; ++i)
      f.pp->set_macro(("N" + std::to_string(i)).c_str(), ("${N" + std::to_string(i + 1) + "}").c_str());
    EXPECT_EQ(f.expand("${N0}"), "${N0}");
    EXPECT_EQ(capture.take(), std::vector<std::string>{"E:macro expansion nested too deeply for: \"N" +
                                                       std::to_string(simple_preprocessor::kMaxExpansionDepth) +
                                                       "\""});
    // Within the bound the chain expands.
    EXPECT_EQ(f.expand(("${N" + std::to_string(n - 20) + "}").c_str()), "end");
  }
}

// The file is empty, so existence alone decides the result. The second call differs only in the
// file name, which shows that the 1 does not come from the directory being found.
TEST(SimplePreprocessor, FileTestExpandsItsArgument) {
  testsupport::TempDir dir;
  dir.write("conf/a.cfg", "");
  Fixture f;
  f.pp->set_macro("__DIR__", dir.path().c_str());
  EXPECT_EQ(f.eval("fileexists(\"${__DIR__}/conf/a.cfg\")"), 1u);
  EXPECT_EQ(f.eval("fileexists(\"${__DIR__}/conf/b.cfg\")"), 0u);
}

// Uses nothing but the interface, with '!' in place of '%' to show that the introducing character
// is a parameter. S comes from the shared table as 1, so "S == 0" is false and the section is
// skipped.
TEST(SimplePreprocessor, CreatedThroughTheFactoryAsTheInterface) {
  MacroTable shared;
  shared.define("S", "1", false);
  ut_simple_preprocessor_interface *pp = ut_create_simple_preprocessor('!', &shared, nullptr);
  EXPECT_FALSE(pp->include_requested());
  // No name exists before the first include, so callers must expect null here.
  EXPECT_EQ(pp->include_name(), nullptr);
  EXPECT_FALSE(pp->is_skipping());
  EXPECT_TRUE(pp->process_directive("!if S == 0"));
  EXPECT_TRUE(pp->is_skipping());
  EXPECT_TRUE(pp->process_directive("!endif"));
  pp->set_macro("M", "v");
  EXPECT_STREQ(pp->macro_table()->lookup("M"), "v");
  // set_macro writes to the own table, which leaves other users of the shared table unaffected.
  EXPECT_EQ(shared.lookup("M"), nullptr);
  // The caller owns the created object and deletes it through the interface pointer, while the
  // shared table is still alive.
  delete pp;
}

}  // namespace
