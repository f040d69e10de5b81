// Switches: the order of the sources (compiled-in default, environment,
// switch file, command line, run-time changes), the switch-file and
// command-line warnings, the arguments recorded for children, the one-time
// initialisation and the registration export, and the fatal ends of
// duplicate declarations.
//
// The libraries linked into this binary bring their own switches, among
// them ReportQVRLogStats (on) and SampleGSwitch (off); each test starts from
// a registry reset as at load, with a module file in a temporary directory
// so that its switch file is the test's own.
#include "shared/gen_switch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/image.h"
#include "shared/indgen.h"
#include "support/message_capture.h"
#include "support/program_path.h"
#include "support/test_support.h"

// Records in sections of their own: the registry of this binary walks only
// "gswitch", so these are registered only where a test asks for it.
#define TEST_GSW_RECORD(switch_name, dflt, file, line)                              \
  {                                                                                 \
    switch_name, dflt, {}, nullptr, 0, 0, 0, 0, GSW_SRC_COMPILED_IN, file, line, {} \
  }
// Each section name used here is a plain C identifier, so the linker defines __start_ and __stop_
// symbols around the section, and the tests can walk it like an array. `used` keeps the records in
// the object file even where no code refers to them by name.
#define TEST_GSW_SECTION(name) __attribute__((used, section(name), aligned(8)))

extern "C" {
// The linker supplies these bounds. They are declared as arrays so that the bare name is the
// address, and the stop symbol lies one past the last record, which makes each pair a half-open
// range.
extern GSwitch __start_gswitch[], __stop_gswitch[];
extern GSwitch __start_gsw_test_lines[], __stop_gsw_test_lines[];
extern GSwitch __start_gsw_test_files[], __stop_gsw_test_files[];
extern GSwitch __start_gsw_test_same[], __stop_gsw_test_same[];
}

// One name on two lines of one file.
GSwitch g_dup_lines[2] TEST_GSW_SECTION("gsw_test_lines") = {TEST_GSW_RECORD("DupLines", 1, "src/a/one.cpp", 10),
                                                             TEST_GSW_RECORD("duplines", 0, "src/a/one.cpp", 20)};
// One name in two files.
GSwitch g_dup_files[2] TEST_GSW_SECTION("gsw_test_files") = {TEST_GSW_RECORD("DupFiles", 1, "src/a/one.cpp", 10),
                                                             TEST_GSW_RECORD("DupFiles", 1, "src/b/two.cpp", 10)};
// One declaration reached twice, its file spelt two ways.
GSwitch g_same_decl[2] TEST_GSW_SECTION("gsw_test_same") = {TEST_GSW_RECORD("SameDecl", 1, "Src\\A\\One.cpp", 7),
                                                            TEST_GSW_RECORD("SameDecl", 1, "src/a/one.cpp", 7)};
// Never registered.
GSWITCH_IN_SECTION("gsw_test_stray", Stray, 0);

namespace {

using testsupport::MessageCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr int kError = 3;
constexpr int kWarning = 4;

// Follows the list of arguments recorded for children from its head and copies each text, so the
// result keeps the order of recording and can be compared with a literal vector.
std::vector<std::string> argList() {
  std::vector<std::string> out;
  for (GSwitchArg *a = GSwitch_GetArgList(); a; a = a->next) out.push_back(a->text);
  return out;
}

// Tells an unset variable (nullopt) from one set to an empty string. The text is copied because
// the pointer from getenv may not survive a later change of the environment.
std::optional<std::string> env(const char *name) {
  const char *v = getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A reset does not read the switch file, so a test may write it after SetUp, as long as that
// happens before the first registration or initialisation. TearDown runs before the members are
// destroyed, so the registry has let go of the test's module name before the directory is removed
// and the environment is put back.
class GenSwitch : public ::testing::Test {
 protected:
  // module_ is a member, so the characters behind this pointer live for the whole test.
  void SetUp() override { gen_switch_internal::reset(module_.c_str()); }
  // Resetting without a path drops the test's module name. The image table is reset as well
  // because some tests replace its image_path function.
  void TearDown() override {
    gen_switch_internal::reset();
    plat_image_reset();
  }

  // The switch file takes the module's name with the extension exchanged: mod.so in module_ leads
  // to mod.gsw. Another stem here would leave the file unread.
  void writeGsw(const std::string &text) { dir_.write("mod.gsw", text); }
  // The first record of the name, registering the section first.
  static GSwitch *sw(const char *name) {
    // Tests call this repeatedly, before and after initialisation, and rely on a repeated
    // registration of the section leaving the values and sources already set as they are.
    GSwitch_RegisterSection();
    GSwitch *gsw = GSwitch_Find(name);
    // EXPECT and not ASSERT, because the fatal gtest assertions return without a value and so do
    // not compile in a function that returns a pointer.
    EXPECT_NE(gsw, nullptr) << name;
    return gsw;
  }
  // Initialisation with the arguments given (argv[0] "prog" in front).
  static std::vector<std::string> initialize(std::vector<std::string> args) {
    // This must come before the pointers are gathered: inserting moves the strings, and a short
    // string holds its characters inside the object, so pointers taken earlier would dangle.
    args.insert(args.begin(), "prog");
    std::vector<char *> argv;
    // The pointers lead into the strings of args, the function's own copy, which stays unchanged
    // until the return.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Counts the program name but not the closing null pointer: two arguments give 3, and argv
    // then has four entries.
    int argc = static_cast<int>(args.size());
    GSwitch_Initialize(&argc, argv.data());
    // Initialisation lowers argc by the arguments it takes out and has to close the shortened
    // vector with a null pointer again.
    EXPECT_EQ(argv[argc], nullptr);
    // Copies the remaining texts while args still owns them.
    return std::vector<std::string>(argv.begin(), argv.begin() + argc);
  }

  TempDir dir_;
  // Built from dir_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  std::string module_ = dir_.file("mod.so");
  // Whatever the environment of the test run holds, and whatever a test
  // records, is put back.
  ScopedEnv report_{"QVR_GSW_ReportQVRLogStats", std::nullopt};
  ScopedEnv sample_{"QVR_GSW_SampleGSwitch", std::nullopt};
  ScopedEnv nosuch_{"QVR_GSW_NoSuch", std::nullopt};
};

// ---- Sources and their order ------------------------------------------------------

TEST_F(GenSwitch, CompiledInDefaultsWithoutOtherSources) {
  // The capture starts before the first sw(), so a complaint made during registration would be
  // seen too.
  MessageCapture messages;
  EXPECT_TRUE(GSwitch_IsOn(sw("ReportQVRLogStats")));
  EXPECT_STREQ(GSwitch_SourceName(sw("ReportQVRLogStats")), "Compiled In");
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));
  EXPECT_TRUE(messages.messages().empty());
}

// Each case checks value and source together, because the value alone can mislead:
// ReportQVRLogStats is on by default, so "1" and an ignored text such as "00" both read as on.
TEST_F(GenSwitch, EnvironmentCountsOnlyForExactlyZeroOrOne) {
  struct Case {
    const char *variable;
    std::optional<std::string> value;
    const char *name;
    bool on;
    const char *source;
  } cases[] = {
      {"QVR_GSW_ReportQVRLogStats", "0", "ReportQVRLogStats", false, "Environment Variable"},
      {"QVR_GSW_SampleGSwitch", "1", "SampleGSwitch", true, "Environment Variable"},
      // The default again is no change of source.
      {"QVR_GSW_ReportQVRLogStats", "1", "ReportQVRLogStats", true, "Compiled In"},
      {"QVR_GSW_ReportQVRLogStats", "false", "ReportQVRLogStats", true, "Compiled In"},
      {"QVR_GSW_ReportQVRLogStats", "00", "ReportQVRLogStats", true, "Compiled In"},
      {"QVR_GSW_ReportQVRLogStats", "", "ReportQVRLogStats", true, "Compiled In"},
      {"QVR_GSW_ReportQVRLogStats", "0 ", "ReportQVRLogStats", true, "Compiled In"},
      // The variable's name keeps the declared case.
      {"QVR_GSW_reportqvrlogstats", "0", "ReportQVRLogStats", true, "Compiled In"},
  };
  for (const Case &c : cases) {
    // Set before the registry is reset and filled again, since the environment is consulted for a
    // record when it is registered. The object ends with the iteration, so the next case does not
    // see this variable.
    ScopedEnv variable(c.variable, c.value);
    gen_switch_internal::reset(module_.c_str());
    GSwitch *gsw = sw(c.name);
    EXPECT_EQ(GSwitch_IsOn(gsw), c.on) << c.variable << "='" << c.value.value_or("") << "'";
    EXPECT_STREQ(GSwitch_SourceName(gsw), c.source) << c.variable << "='" << c.value.value_or("") << "'";
  }
}

TEST_F(GenSwitch, SwitchFileOverridesTheEnvironmentInAnyLetterCase) {
  // With the variable at 0 the switch goes 1, 0, 1 through default, environment and file. Without
  // it the file line would repeat the default, and the source could not show that the line was
  // applied.
  ScopedEnv off("QVR_GSW_ReportQVRLogStats", "0");
  writeGsw("reportqvrlogstats 1\n");
  GSwitch *gsw = sw("ReportQVRLogStats");
  EXPECT_TRUE(GSwitch_IsOn(gsw));
  EXPECT_STREQ(GSwitch_SourceName(gsw), "GSW File");
}

TEST_F(GenSwitch, LaterSwitchFileLineWins) {
  // Both switches end at the value they started with, ReportQVRLogStats by 1, 0, 1 and
  // SampleGSwitch by 0, 1, 0, so the source is what shows that the file took part.
  writeGsw("ReportQVRLogStats 0\nSampleGSwitch 1\nREPORTQVRLOGSTATS 1\nSampleGSwitch 0\n");
  EXPECT_TRUE(GSwitch_IsOn(sw("ReportQVRLogStats")));
  EXPECT_STREQ(GSwitch_SourceName(sw("ReportQVRLogStats")), "GSW File");
  // Back to its default: the last line applied sets no new value, so the
  // source is that of the line before.
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));
  EXPECT_STREQ(GSwitch_SourceName(sw("SampleGSwitch")), "GSW File");
}

TEST_F(GenSwitch, CommandLineOverridesTheSwitchFile) {
  // The environment turns the switch on and the file turns it off, so the first read below shows
  // the file winning before the command line turns the switch on again.
  ScopedEnv on("QVR_GSW_SampleGSwitch", "1");
  writeGsw("SampleGSwitch 0\nReportQVRLogStats 0\n");
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));
  // X turns a switch on and Z turns it off. The forms with Arg are those recorded for children;
  // they act on the value in the same way but leave a source name of their own.
  initialize({"-QVRXSampleGSwitch", "-QVRArgXReportQVRLogStats"});
  EXPECT_TRUE(GSwitch_IsOn(sw("SampleGSwitch")));
  EXPECT_STREQ(GSwitch_SourceName(sw("SampleGSwitch")), "Command Line");
  EXPECT_TRUE(GSwitch_IsOn(sw("ReportQVRLogStats")));
  EXPECT_STREQ(GSwitch_SourceName(sw("ReportQVRLogStats")), "Command Line Arg");
}

TEST_F(GenSwitch, MissingSwitchFileIsNoError) {
  MessageCapture messages;
  // No mod.gsw has been written, so registration looks for a file that is not there and must stay
  // silent.
  GSwitch_RegisterSection();
  initialize({});
  EXPECT_TRUE(messages.messages().empty());
}

// ---- Switch-file lines ----------------------------------------------------------------

TEST_F(GenSwitch, BadSwitchFileLinesAreReportedAndDropped) {
  struct Case {
    const char *text;
    std::vector<std::string> messages;
  } cases[] = {
      {"Foo\n", {"W:Invalid switch format on line 1: Foo\n"}},
      {"Foo x\n", {"W:Invalid switch value format on line 1 for switch Foo\n"}},
      {"Foo\t\n", {"W:Invalid switch value format on line 1 for switch Foo\n"}},
      {"Foo 2\n", {"W:Invalid switch value 2 on line 1 for switch Foo\n"}},
      {"Foo -1\n", {"W:Invalid switch value -1 on line 1 for switch Foo\n"}},
      {"Foo 1 z\n", {"W:Trailing garbage after switch on line 1 for switch Foo\n"}},
      {"Foo 1z\n", {"W:Trailing garbage after switch on line 1 for switch Foo\n"}},
      {"Foo +1\n", {"W:Trailing garbage after switch on line 1 for switch Foo\n"}},
      {"Foo\x01 1\n", {"W:Invalid switch format on line 1: Foo\x01 1\n"}},
      {"# Foo 2\n\n   \n\tFoo 7\n", {"W:Invalid switch value 7 on line 4 for switch Foo\n"}},
      {"  # SampleGSwitch 1\n", {}},
  };
  for (const Case &c : cases) {
    // Replaces the file of the case before. The reset that follows makes the next registration
    // read it again.
    writeGsw(c.text);
    gen_switch_internal::reset(module_.c_str());
    // Opened after the reset and before sw(), so it holds what reading this case's file reports,
    // and then whatever initialisation adds.
    MessageCapture messages;
    EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch"))) << c.text;
    initialize({});  // a dropped line is no unknown name either
    EXPECT_EQ(messages.take(), c.messages) << c.text;
  }
}

TEST_F(GenSwitch, GoodLinesWithWhiteSpaceAroundAreTaken) {
  // The first line has blanks and tabs on both sides and a carriage return before its newline. The
  // second ends with the file, without a newline, and must be applied all the same.
  writeGsw("\t SampleGSwitch \t 1 \t\r\nReportQVRLogStats 0");
  MessageCapture messages;
  EXPECT_TRUE(GSwitch_IsOn(sw("SampleGSwitch")));
  EXPECT_FALSE(GSwitch_IsOn(sw("ReportQVRLogStats")));
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(GenSwitch, UnknownSwitchFileNamesAreReportedAtInitialisation) {
  writeGsw("Foo 1\nSampleGSwitch 1\nBar 0\n");
  MessageCapture messages;
  EXPECT_TRUE(GSwitch_IsOn(sw("SampleGSwitch")));
  // Nothing is reported yet, because records may still be registered. Initialisation closes
  // registration, and from then on a name without a record can be called unknown.
  EXPECT_TRUE(messages.messages().empty());
  initialize({});
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"W:Unknown switch specified in .gsw file: Foo\n",
                                                       "W:Unknown switch specified in .gsw file: Bar\n"}));
}

// ---- Command line ---------------------------------------------------------------------

TEST_F(GenSwitch, SwitchArgumentsAreTakenOutUpToTheDoubleDash) {
  MessageCapture messages;
  // Foo has no record, so the silence checked at the end shows that nothing after the double dash
  // is examined. The double dash itself stays in the vector.
  std::vector<std::string> rest = initialize({"-QVRZReportQVRLogStats", "a", "--", "-QVRXFoo"});
  EXPECT_EQ(rest, (std::vector<std::string>{"prog", "a", "--", "-QVRXFoo"}));
  GSwitch *gsw = sw("ReportQVRLogStats");
  EXPECT_FALSE(GSwitch_IsOn(gsw));
  EXPECT_STREQ(GSwitch_SourceName(gsw), "Command Line");
  // The setting goes into this process's environment, which children inherit.
  EXPECT_EQ(env("QVR_GSW_ReportQVRLogStats"), "0");
  // The argument came in its plain form but is recorded in the Arg form.
  EXPECT_EQ(argList(), (std::vector<std::string>{"-QVRArgZReportQVRLogStats"}));
  EXPECT_TRUE(messages.messages().empty());
}

TEST_F(GenSwitch, UnknownAndEmptyNamesOnTheCommandLine) {
  // Initialisation sets this variable as a side effect. Holding it here removes it again when the
  // test ends.
  ScopedEnv other("QVR_GSW_Other", std::nullopt);
  MessageCapture messages;
  // Four of the five are taken out. NoSuch is warned about, while Other, given in the Arg form, is
  // passed over in silence, and the two empty names give one warning each. The prefix is matched
  // with its case, so -qvrxFoo is an ordinary argument and stays.
  std::vector<std::string> rest = initialize({"-QVRXNoSuch", "-QVRArgZOther", "-QVRX", "-qvrxFoo", "-QVRArgX"});
  EXPECT_EQ(rest, (std::vector<std::string>{"prog", "-qvrxFoo"}));
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"W:No QVR switch found for NoSuch, ignoring\n",
                                                       "W:No QVR XSwitch name specified, ignoring argument.\n",
                                                       "W:No QVR XSwitch name specified, ignoring argument.\n"}));
  // Unknown names are still handed on.
  EXPECT_EQ(argList(), (std::vector<std::string>{"-QVRArgXNoSuch", "-QVRArgZOther"}));
  EXPECT_EQ(env("QVR_GSW_NoSuch"), "1");
  EXPECT_EQ(env("QVR_GSW_Other"), "0");
}

TEST_F(GenSwitch, CommandLineNamesIgnoreCaseAndAreHandedOnAsDeclared) {
  // The name is matched without regard to case, but the variable is looked up in its exact
  // spelling, so exporting the name as typed here would leave a child with its default.
  initialize({"-QVRZreportQVRlogstats"});
  EXPECT_FALSE(GSwitch_IsOn(sw("ReportQVRLogStats")));
  // A child reading QVR_GSW_ReportQVRLogStats sees the setting.
  EXPECT_EQ(env("QVR_GSW_ReportQVRLogStats"), "0");
  EXPECT_EQ(argList(), (std::vector<std::string>{"-QVRArgZReportQVRLogStats"}));
}

TEST_F(GenSwitch, NameWithAnEqualsSignIsRefused) {
  ScopedEnv a("QVR_GSW_ReportQVRLogStats=1", std::nullopt);
  MessageCapture messages;
  // In the environment the first '=' ends the name: setting "ReportQVRLogStats=1" to 0 would
  // produce a variable QVR_GSW_ReportQVRLogStats with the value "1=0". Such arguments are taken
  // out and warned about, in the Arg form too, but unlike other unknown names they are neither
  // recorded nor exported.
  std::vector<std::string> rest = initialize({"-QVRZReportQVRLogStats=1", "-QVRArgXSampleGSwitch=x", "b"});
  EXPECT_EQ(rest, (std::vector<std::string>{"prog", "b"}));
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"W:No QVR switch found for ReportQVRLogStats=1, ignoring\n",
                                                       "W:No QVR switch found for SampleGSwitch=x, ignoring\n"}));
  EXPECT_TRUE(GSwitch_IsOn(sw("ReportQVRLogStats")));
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));
  EXPECT_TRUE(argList().empty());
  EXPECT_EQ(env("QVR_GSW_ReportQVRLogStats"), std::nullopt);
  EXPECT_EQ(env("QVR_GSW_SampleGSwitch"), std::nullopt);
}

TEST_F(GenSwitch, InitialisationRunsOnce) {
  initialize({"-QVRXSampleGSwitch"});
  MessageCapture messages;
  // The second call returns without looking at its arguments: they stay in the vector, the switch
  // keeps its value and NoSuch draws no warning.
  std::vector<std::string> rest = initialize({"-QVRZSampleGSwitch", "-QVRXNoSuch"});
  EXPECT_EQ(rest, (std::vector<std::string>{"prog", "-QVRZSampleGSwitch", "-QVRXNoSuch"}));
  EXPECT_TRUE(GSwitch_IsOn(sw("SampleGSwitch")));
  EXPECT_TRUE(messages.messages().empty());
}

// ---- Run-time changes ------------------------------------------------------------------

TEST_F(GenSwitch, SwitchReadEarlyTakesTheCommandLineSilentlyAndWarnsOnALaterSet) {
  GSwitch *gsw = sw("ReportQVRLogStats");
  // This read marks the switch as used before initialisation, which is what the later warnings
  // refer to.
  ASSERT_TRUE(GSwitch_IsOn(gsw));
  MessageCapture messages;
  // The command line may still change a switch that has already been read, and does so without a
  // message.
  initialize({"-QVRZReportQVRLogStats"});
  EXPECT_FALSE(GSwitch_IsOn(gsw));
  EXPECT_TRUE(messages.messages().empty());
  // Two conditions hold at once, a read before initialisation and a read at any earlier time, and
  // each gives its own warning. The change is made nevertheless.
  GSwitch_Set(gsw, true);
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{
                "W:Attempting to modify switch ReportQVRLogStats that was used before being initialized.\n",
                "W:Changing switch ReportQVRLogStats which has been used in the past.\n"}));
  EXPECT_TRUE(GSwitch_IsOn(gsw));
  EXPECT_STREQ(GSwitch_SourceName(gsw), "Runtime");
}

TEST_F(GenSwitch, SetOfASwitchNeverReadIsSilent) {
  // Looking a record up does not count as reading the switch; GSwitch_IsOn does, and it is first
  // called after the change.
  GSwitch *gsw = sw("SampleGSwitch");
  initialize({});
  MessageCapture messages;
  GSwitch_Set(gsw, true);
  EXPECT_TRUE(messages.messages().empty());
  EXPECT_TRUE(GSwitch_IsOn(gsw));
  EXPECT_STREQ(GSwitch_SourceName(gsw), "Runtime");
}

TEST_F(GenSwitch, SetByNameIsRefusedBeforeInitialisation) {
  MessageCapture messages;
  // The refusal depends on initialisation not having run, and it is an error, where an unknown
  // name later gives a warning.
  EXPECT_FALSE(GSwitch_SetByName("SampleGSwitch", true, false));
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"E:Attempted to modify switch by name before initialization is done.\n"}));
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));
}

TEST_F(GenSwitch, SetByNameAfterInitialisation) {
  initialize({});
  MessageCapture messages;
  // A null or empty name is refused without a message, even though the last argument is true here.
  EXPECT_FALSE(GSwitch_SetByName(nullptr, true, true));
  EXPECT_FALSE(GSwitch_SetByName("", true, true));
  EXPECT_TRUE(messages.messages().empty());

  // With the last argument true, a name without a record is accepted and handed on to children.
  // With false, as for NoSuch2 below, it is warned about and refused.
  EXPECT_TRUE(GSwitch_SetByName("NoSuch", true, true));
  EXPECT_EQ(env("QVR_GSW_NoSuch"), "1");
  EXPECT_FALSE(GSwitch_SetByName("NoSuch2", true, false));
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"W:Unknown switch name NoSuch2, ignoring.\n"}));
  // '=' would set another variable for children.
  EXPECT_FALSE(GSwitch_SetByName("A=B", true, true));
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"W:Unknown switch name A=B, ignoring.\n"}));

  EXPECT_TRUE(GSwitch_SetByName("samplegswitch", true, false));
  EXPECT_TRUE(messages.messages().empty());  // not read before
  GSwitch *gsw = sw("SampleGSwitch");
  EXPECT_TRUE(GSwitch_IsOn(gsw));
  EXPECT_STREQ(GSwitch_SourceName(gsw), "Runtime");
  // The switch was read a few lines above, so this change draws a warning, but it still takes
  // effect and returns true.
  EXPECT_TRUE(GSwitch_SetByName("SampleGSwitch", false, false));
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"W:Changing switch SampleGSwitch which has been used in the past.\n"}));
  EXPECT_FALSE(GSwitch_IsOn(gsw));
  // Each accepted change adds an entry, and an older entry for the same switch is not replaced. A
  // child that applies them in order ends with SampleGSwitch off, in agreement with the variable
  // checked next. The refused names left no entry.
  EXPECT_EQ(argList(), (std::vector<std::string>{"-QVRArgXNoSuch", "-QVRArgXSampleGSwitch", "-QVRArgZSampleGSwitch"}));
  EXPECT_EQ(env("QVR_GSW_SampleGSwitch"), "0");
}

TEST_F(GenSwitch, UnregisteredRecordAfterInitialisationReadsOnAndCannotChange) {
  initialize({});
  MessageCapture messages;
  // The record lies in a section that registration does not walk. After initialisation such a
  // switch reads as on whatever its default, which is 0 here.
  EXPECT_TRUE(GSwitch_IsOn(&gsw_Stray));
  GSwitch_Set(&gsw_Stray, true);
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{
                "E:Unregistered switch Stray is being used after switch initialization is complete.\n",
                "E:Unregistered switch Stray is being modified after switch initialization is complete.\n"}));
  // The record itself was not written: neither the read that answered true nor the refused change
  // touched its value.
  EXPECT_EQ(gsw_Stray.value, 0);
  EXPECT_EQ(GSwitch_Find("Stray"), nullptr);
}

// ---- Registry -----------------------------------------------------------------------------

TEST_F(GenSwitch, SameDeclarationReachedTwiceSharesTheFirstRecord) {
  GSwitch_RegisterSection();
  gen_switch_internal::registerRecords(__start_gsw_test_same, __stop_gsw_test_same);
  EXPECT_EQ(g_same_decl[0].real_switch_ptr, &g_same_decl[0]);
  EXPECT_EQ(g_same_decl[1].real_switch_ptr, &g_same_decl[0]);
  EXPECT_EQ(GSwitch_Find("samedecl"), &g_same_decl[0]);
  initialize({"-QVRZSameDecl"});
  // Initialisation changed the first record. Reading through the second follows real_switch_ptr
  // and so sees the new value and source.
  EXPECT_FALSE(GSwitch_IsOn(&g_same_decl[1]));
  EXPECT_STREQ(GSwitch_SourceName(&g_same_decl[1]), "Command Line");
}

using GenSwitchDeathTest = GenSwitch;

TEST_F(GenSwitchDeathTest, NameOnTwoLinesOfOneFileEndsTheProcess) {
  EXPECT_EXIT(
      gen_switch_internal::registerRecords(__start_gsw_test_lines, __stop_gsw_test_lines), testing::ExitedWithCode(1),
      "fatal: Error: GSwitch duplines is defined on multiple lines of the same file: src/a/one\\.cpp#\\(20,10\\)");
}

TEST_F(GenSwitchDeathTest, NameInTwoFilesEndsTheProcess) {
  EXPECT_EXIT(gen_switch_internal::registerRecords(__start_gsw_test_files, __stop_gsw_test_files),
              testing::ExitedWithCode(1),
              "fatal: Error: GSwitch DupFiles is defined in multiple files \\(src/b/two\\.cpp, src/a/one\\.cpp\\)");
}

TEST_F(GenSwitchDeathTest, RegistrationAfterInitialisationEndsTheProcess) {
  initialize({});
  // Using an unregistered record after initialisation gives an error message, but trying to
  // register one at that point ends the process.
  EXPECT_EXIT(GSwitch_Register(&gsw_Stray), testing::ExitedWithCode(1),
              "fatal: Switch Stray being registered after initialization is complete\\.");
}

TEST_F(GenSwitch, GetAllListsTheFirstRecordOfEveryName) {
  GSwitch_RegisterSection();
  std::set<std::string> names;
  // Collects the expected names straight from the linker section, without asking the registry.
  // They are lowered because the registry treats spellings that differ in case as one name.
  for (GSwitch *g = __start_gswitch; g < __stop_gswitch; ++g) {
    std::string n = g->name;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char &c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    names.insert(n);
  }
  int count = 0;
  GSwitch **all = nullptr;
  GSwitch_GetAll(&count, &all);
  ASSERT_EQ(count, static_cast<int>(names.size()));
  ASSERT_NE(all, nullptr);
  std::set<GSwitch *> seen;
  for (int i = 0; i < count; ++i) {
    // The first record of a name points at itself; a repeated one would point elsewhere and does
    // not belong in the list.
    EXPECT_EQ(all[i]->real_switch_ptr, all[i]);
    seen.insert(all[i]);
  }
  // As many distinct records as names, so no record fills two places of the array.
  EXPECT_EQ(seen.size(), names.size());
  EXPECT_TRUE(seen.count(GSwitch_Find("ReportQVRLogStats")));
  EXPECT_TRUE(seen.count(GSwitch_Find("SampleGSwitch")));
  // The caller owns the array but not the records it points to, which are static objects.
  gen_free(all);
}

TEST_F(GenSwitch, SourceNames) {
  const char *names[] = {
      "Compiled In", "Environment Variable", "GSW File", "Command Line", "Command Line Arg", "Runtime", "Unknown"};
  // Sources 0 to 5 have names of their own; 6 lies past the last of them and must give "Unknown"
  // rather than read beyond the table.
  for (uint32_t source = 0; source < 7; ++source) {
    GSwitch record = TEST_GSW_RECORD("X", 0, "x", 1);
    record.source = source;
    EXPECT_STREQ(GSwitch_SourceName(&record), names[source]) << source;
  }
}

TEST_F(GenSwitch, FindSectionKnowsTheSwitchSection) {
  EXPECT_EQ(GSwitch_FindSection("gswitch", false), static_cast<void *>(__start_gswitch));
  EXPECT_EQ(GSwitch_FindSection("gswitch", true), static_cast<void *>(__stop_gswitch));
  // Taken in bytes, since subtracting GSwitch pointers would count records. A remainder would mean
  // padding inside the section, and a walk from start to stop would get out of step.
  EXPECT_EQ((reinterpret_cast<char *>(__stop_gswitch) - reinterpret_cast<char *>(__start_gswitch)) % 64, 0);
  EXPECT_EQ(GSwitch_FindSection("gswitch12", false), nullptr);  // longer than 8
  EXPECT_EQ(GSwitch_FindSection(".nosuch", false), nullptr);
  EXPECT_EQ(GSwitch_FindSection(nullptr, false), nullptr);
}

// ---- Module file name --------------------------------------------------------------------------

TEST_F(GenSwitch, ModuleFileNameIsTheImageThatHoldsTheRegistry) {
  // Without a path the name has to be found from the running image, and no longer from the mod.so
  // given in SetUp.
  gen_switch_internal::reset();
  const std::string exe = testsupport::selfExe();
  ASSERT_FALSE(exe.empty());
  EXPECT_STREQ(GSwitch_GetModuleFileName(), exe.c_str());  // this program: the registry is linked into it
}

std::string g_long_path;
// Like snprintf, it returns the full length whatever the buffer holds, so a caller can see that
// the text was cut and ask again with more room. The path comes from a global because the table
// takes a plain function pointer.
int64_t longImagePath(const void *, char *buf, size_t size) {
  if (buf && size) snprintf(buf, size, "%s", g_long_path.c_str());
  return static_cast<int64_t>(g_long_path.size());
}

TEST_F(GenSwitch, LongModuleFileNameIsKeptWhole) {
  // 1 + 5000 + 7 = 5008 characters, more than a buffer of the usual 4096 would hold.
  g_long_path = "/" + std::string(5000, 'd') + "/mod.so";
  plat_image_table()->image_path = longImagePath;
  // The name is cached once found, so the registry is reset after the function has been exchanged.
  gen_switch_internal::reset();
  EXPECT_EQ(std::string(GSwitch_GetModuleFileName()), g_long_path);
}

// Stands for a platform that cannot name the image: a negative result, with the reason in errno.
int64_t noImagePath(const void *, char *, size_t) {
  errno = ENOENT;
  return -1;
}

TEST_F(GenSwitch, UnknownModuleFileNameIsReportedAndStandsInForTheSwitchFile) {
  TempDir cwd;
  cwd.write("UNABLE_TO_LOAD_MODULE_FILENAME.gsw", "SampleGSwitch 1\n");
  // The substitute name has no directory, so its switch file is looked for in the current one.
  // Declared after cwd, this object leaves that directory before it is removed.
  testsupport::ScopedCwd in_cwd(cwd.path());
  ASSERT_TRUE(in_cwd.entered());
  plat_image_table()->image_path = noImagePath;
  gen_switch_internal::reset();
  MessageCapture messages;
  EXPECT_STREQ(GSwitch_GetModuleFileName(), "UNABLE_TO_LOAD_MODULE_FILENAME");
  EXPECT_STREQ(GSwitch_GetModuleFileName(), "UNABLE_TO_LOAD_MODULE_FILENAME");  // cached
  EXPECT_EQ(messages.take(), (std::vector<std::string>{"E:Unable to determine module filename.\n"}));
  EXPECT_TRUE(GSwitch_IsOn(sw("SampleGSwitch")));
}

// ---- Arguments for children and loaded modules -------------------------------------------------

TEST_F(GenSwitch, AddArgsPutsTheRecordedTextsAfterTheProgram) {
  ScopedEnv other("QVR_GSW_Other", std::nullopt);
  initialize({"-QVRArgXSampleGSwitch", "-QVRZOther"});
  char prog[] = "prog", x[] = "x";
  // Room for two arguments and the closing null. The vector comes from gen_calloc because
  // GSwitch_AddArgs may put a larger one in its place, which is why it takes the address of argv.
  char **argv = static_cast<char **>(gen_calloc(3, sizeof(char *)));
  argv[0] = prog;
  argv[1] = x;
  int argc = 2;
  // Returns the number of texts added, so argc goes from 2 to 4.
  EXPECT_EQ(GSwitch_AddArgs(&argc, &argv, true), 2);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[0], "prog");
  EXPECT_STREQ(argv[1], "-QVRArgXSampleGSwitch");
  EXPECT_STREQ(argv[2], "-QVRArgZOther");
  // The same pointer and not merely the same text: existing arguments are moved along, not copied.
  EXPECT_EQ(argv[3], x);
  EXPECT_EQ(argv[4], nullptr);
  // The added texts are allocated and belong to the caller. prog and x are local arrays and must
  // not be freed.
  gen_free(argv[1]);
  gen_free(argv[2]);
  gen_free(argv);
}

TEST_F(GenSwitch, RegistrationExportDecidesOnceAndReadsNoArgvZero) {
  char zero[] = "-QVRXSampleGSwitch", off[] = "-QVRZReportQVRLogStats", keep[] = "keep";
  char *argv[] = {zero, off, keep, nullptr};
  // Registers and initialises in one call, reading the arguments from index 1 on.
  GSwitch_SORegistrationCallback("/opt/host/mod.so", 3, argv);
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));  // argv[0] is the path's place
  EXPECT_FALSE(GSwitch_IsOn(sw("ReportQVRLogStats")));
  EXPECT_STREQ(GSwitch_SourceName(sw("ReportQVRLogStats")), "Command Line");
  EXPECT_STREQ(argv[1], "-QVRZReportQVRLogStats");  // the host's vector is not touched
  char on[] = "-QVRXReportQVRLogStats";
  char *again[] = {zero, on, nullptr};
  // The first call completed initialisation, so this opposite setting is ignored.
  GSwitch_SORegistrationCallback("/opt/host/mod.so", 2, again);
  EXPECT_FALSE(GSwitch_IsOn(sw("ReportQVRLogStats")));
}

TEST_F(GenSwitch, RegistrationExportAfterInitialisationChangesNothing) {
  initialize({});
  char on[] = "-QVRXSampleGSwitch";
  // The argument stands at index 1 as well as at 0, so skipping the first place cannot be what
  // keeps the switch off.
  char *argv[] = {on, on, nullptr};
  GSwitch_SORegistrationCallback("/opt/host/mod.so", 2, argv);
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));
}

TEST_F(GenSwitch, RegistrationExportTakesAnEmptyArgumentList) {
  // With a count of 0 the null vector must not be touched, yet the call completes initialisation
  // like any other.
  GSwitch_SORegistrationCallback(nullptr, 0, nullptr);
  EXPECT_FALSE(GSwitch_IsOn(sw("SampleGSwitch")));
  GSwitch_Set(sw("SampleGSwitch"), true);  // initialisation is complete: no registration
  EXPECT_TRUE(GSwitch_IsOn(sw("SampleGSwitch")));
}

TEST_F(GenSwitch, RegisterSharedLibraryWithoutAHandleIsAnError) {
  MessageCapture messages;
  // A null handle is reported and the function returns; the process goes on.
  GSwitch_RegisterSharedLibrary("/x/mod.so", nullptr);
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"E:GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n"}));
}

}  // namespace
