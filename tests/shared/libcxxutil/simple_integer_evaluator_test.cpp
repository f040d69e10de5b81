// Integer expression evaluator through a fake client: precedences and
// grouping, unsigned comparisons, shifts, number suffixes, function calls,
// variables expanded as expressions, skip mode, the parse-error reports and
// the nesting limit.
#include "shared/libcxxutil/ut_simple_integer_evaluator.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

struct Message {
  int code;
  std::string text;
};
std::vector<Message> *g_messages = nullptr;

void captureMessage(int code, const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(n), '\0');
  va_copy(copy, args);
  vsnprintf(text.data(), text.size() + 1, format, copy);
  va_end(copy);
  g_messages->push_back({code, text});
}

struct Call {
  std::string name;
  std::vector<std::string> arguments;
  bool skip;
};

// Plays the preprocessor: variables from a table (an unknown one is reported
// as the preprocessor would, unless skipped), functions answered from a
// table, and "defined" telling whether a variable exists. Records every
// question it is asked.
class FakeClient : public ut_simple_integer_evaluator_client_interface {
 public:
  std::map<std::string, std::optional<std::string>> variables;
  std::map<std::string, uint64_t> results;
  std::vector<std::string> lookups;
  std::vector<Call> calls;

  const char *get_variable(const char *name, bool skip) override {
    lookups.push_back(name);
    auto it = variables.find(name);
    if (it == variables.end()) {
      if (!skip) gen_error("undefined macro: %s", name);
      return nullptr;
    }
    return it->second ? it->second->c_str() : nullptr;
  }

  uint64_t call_function(const char *name, int count, const char *const *arguments, bool skip) override {
    Call call{name, {}, skip};
    for (int i = 0; i < count; ++i) call.arguments.push_back(arguments[i]);
    calls.push_back(call);
    if (call.name == "defined") return count == 1 && variables.count(call.arguments[0]) ? 1 : 0;
    auto it = results.find(name);
    return it == results.end() ? 0 : it->second;
  }
};

class SimpleIntegerEvaluator : public testing::Test {
 protected:
  void SetUp() override {
    g_messages = &messages_;
    saved_ = gen_msg_hook;
    gen_msg_hook = captureMessage;
  }
  void TearDown() override {
    gen_msg_hook = saved_;
    g_messages = nullptr;
  }

  uint64_t eval(const std::string &text, bool skip = false) {
    return ut_simple_integer_evaluate(&evaluator_, text.c_str(), skip);
  }
  // The message texts so far; every report of the evaluator is an error.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const Message &m : messages_) {
      EXPECT_EQ(m.code, 3) << m.text;
      out.push_back(m.text);
    }
    return out;
  }
  static std::string near(const std::string &text) { return "parse error: near: \"" + text + "\""; }

  FakeClient client_;
  ut_simple_integer_evaluator evaluator_{&client_};
  std::vector<Message> messages_;
  gen_msg_fn saved_ = nullptr;
};

TEST_F(SimpleIntegerEvaluator, OperatorsPrecedenceAndGrouping) {
  struct Case {
    const char *text;
    uint64_t value;
  } cases[] = {
      {"2 + 3 * 4", 14},
      {"(2 + 3) * 4", 20},
      {"8 - 4 - 2", 6},  // equal precedence groups to the right
      {"2 * 3 * 4", 24},
      {"-1", UINT64_MAX},
      {"0 - 1 > 0", 1},  // comparisons are unsigned
      {"-1 > 1", 1},
      {"1 << 64", 1},  // the count is taken modulo 64
      {"1 << 65", 2},
      {"0x8000000000000000 >> 63", 1},  // a logical right shift
      {"1 << 2 + 1", 8},
      {"3 * 0x4000000000000001", 0xC000000000000003ull},
      {"0xFFFFFFFFFFFFFFFF + 2", 1},
      {"2K", 2048},
      {"1M", 1048576},
      {"1G", 1073741824},
      {"010", 8},
      {"0x10", 16},
      {"!0 + 1", 2},
      {"!5", 0},
      {"- - 3", 3},
      {"+4", 4},
      {"-2 * 3", 0 - 6ull},
      {"1, 2", 2},
      {"0 ? 1 : 2", 2},
      {"1 ? 2 : 3 ? 4 : 5", 2},
      {"0 ? 2 : 0 ? 4 : 5", 5},
      {"0 ? 2 : 3 ? 4 : 5", 4},
      {"3 == 3", 1},
      {"3 != 3", 0},
      {"2 < 3", 1},
      {"3 < 3", 0},
      {"3 <= 3", 1},
      {"4 > 3", 1},
      {"3 >= 4", 0},
      {"4 >= 4", 1},
      {"2 < 3 == 1", 1},  // relational binds tighter than equality
      {"1 + 2 == 3", 1},
      {"6 & 3", 2},
      {"6 | 3", 7},
      {"6 ^ 3", 5},
      {"1 | 2 ^ 3 & 1", 3},
      {"2 && 3", 1},
      {"0 && 3", 0},
      {"0 || 0", 0},
      {"0 || 5", 1},
      {"1 || 0 && 0", 1},
      {"1 ? 7 : 8, 9", 9},
      {"\t 7  ", 7},
      {"((((1))))", 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(eval(k.text), k.value);
  }
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(SimpleIntegerEvaluator, TopLevelStopsAtUnmatchedCloseOrColon) {
  EXPECT_EQ(eval("1) + 5"), 1u);
  EXPECT_EQ(eval("7 : 8"), 7u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(SimpleIntegerEvaluator, SyntaxErrorsReportNearAndGiveZero) {
  struct Case {
    const char *text;
    std::vector<std::string> reports;
  } cases[] = {
      {"", {near("")}},
      {"5 / 2", {near("5 / 2")}},  // '/' is no operator
      {"5 % 2", {near("5 % 2")}},
      {"~1", {near("~1")}},
      {"2k", {near("2k")}},  // a number followed by an identifier
      {"1 = 1", {near("1 = 1")}},
      {"(1", {near("(1")}},
      {"1 2", {near("1 2")}},
      // The operand after '+' stops at '/' first, then the '+' level stops
      // at the same token and reports from its operator.
      {"1 + 2 / 3", {near(" 2 / 3"), near("+ 2 / 3")}},
      {"1 ? 2", {near("? 2")}},
      {"\"s\"", {near("\"s\"")}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    messages_.clear();
    EXPECT_EQ(eval(k.text), 0u);
    EXPECT_EQ(errors(), k.reports);
  }
}

TEST_F(SimpleIntegerEvaluator, NullTextReadsAsEmpty) {
  EXPECT_EQ(ut_simple_integer_evaluate(&evaluator_, nullptr, false), 0u);
  EXPECT_EQ(errors(), std::vector<std::string>{near("")});
}

TEST_F(SimpleIntegerEvaluator, CallerGoesOnWithTheZeroOfAnError) {
  // The operand of '!' fails and counts 0, so '!' gives 1.
  EXPECT_EQ(eval("!"), 1u);
  EXPECT_EQ(errors(), std::vector<std::string>{near("")});
  messages_.clear();
  EXPECT_EQ(eval("3 * (1 / 2) + 4"), 0u);
  EXPECT_EQ(errors(), (std::vector<std::string>{near("1 / 2) + 4"), near(" (1 / 2) + 4"), near("* (1 / 2) + 4")}));
}

TEST_F(SimpleIntegerEvaluator, SkipModeReadsNoVariables) {
  EXPECT_EQ(eval("defined(X) && X > 2"), 0u);
  EXPECT_EQ(client_.lookups, std::vector<std::string>{});
  ASSERT_EQ(client_.calls.size(), 1u);
  EXPECT_EQ(client_.calls[0].name, "defined");
  EXPECT_EQ(client_.calls[0].arguments, std::vector<std::string>{"X"});
  EXPECT_FALSE(client_.calls[0].skip);
  EXPECT_EQ(errors(), std::vector<std::string>{});

  EXPECT_EQ(eval("X > 2"), 0u);
  EXPECT_EQ(client_.lookups, std::vector<std::string>{"X"});
  EXPECT_EQ(errors(), std::vector<std::string>{"undefined macro: X"});
}

TEST_F(SimpleIntegerEvaluator, UntakenSidesAreSkipped) {
  client_.variables = {{"X", "10"}, {"Y", "20"}};
  struct Case {
    const char *text;
    uint64_t value;
    std::vector<std::string> lookups;
  } cases[] = {
      {"0 ? X : Y", 20, {"Y"}},
      {"1 ? X : Y", 10, {"X"}},
      {"1 || X", 1, {}},
      {"0 && X", 0, {}},
      {"0 || X", 1, {"X"}},
      {"1 && Y == 20", 1, {"Y"}},
      {"0 && (X || Y)", 0, {}},
      {"1 ? 0 ? X : Y : X", 20, {"Y"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    client_.lookups.clear();
    EXPECT_EQ(eval(k.text), k.value);
    EXPECT_EQ(client_.lookups, k.lookups);
  }
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(SimpleIntegerEvaluator, SkipFlagReachesFunctionsButNotVariables) {
  client_.variables = {{"X", "1"}};
  client_.results = {{"f", 5}};
  EXPECT_EQ(eval("X + f(1)", true), 5u);
  EXPECT_EQ(client_.lookups, std::vector<std::string>{});
  ASSERT_EQ(client_.calls.size(), 1u);
  EXPECT_TRUE(client_.calls[0].skip);

  client_.calls.clear();
  EXPECT_EQ(eval("0 && f(2)"), 0u);
  ASSERT_EQ(client_.calls.size(), 1u);  // the call is made in skip mode too
  EXPECT_TRUE(client_.calls[0].skip);
}

TEST_F(SimpleIntegerEvaluator, FunctionArguments) {
  client_.results = {{"f", 41}};
  struct Case {
    const char *text;
    uint64_t value;
    std::vector<std::string> arguments;
  } cases[] = {
      {"f(a b, 3)", 41, {"a", "b", "3"}},  // a comma is optional between arguments
      {"f()", 41, {}},
      {"f(1) + 1", 42, {"1"}},
      {"f(\"x\\ty\", \"a\\\"b\")", 41, {"x\ty", "a\"b"}},
      {"f(0xFFFFFFFFFFFFFFFF, 2K, 010)", 41, {"-1", "2048", "8"}},  // numbers as signed decimal
      {"f (q)", 41, {"q"}},
      {"f(1,2,3,4,5,6,7,8,9,10,11,12)", 41, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    client_.calls.clear();
    EXPECT_EQ(eval(k.text), k.value);
    ASSERT_EQ(client_.calls.size(), 1u);
    EXPECT_EQ(client_.calls[0].name, "f");
    EXPECT_EQ(client_.calls[0].arguments, k.arguments);
  }
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(SimpleIntegerEvaluator, BadArgumentListsAreSyntaxErrorsWithoutACall) {
  client_.results = {{"f", 41}};
  struct Case {
    const char *text;
    std::vector<std::string> reports;
  } cases[] = {
      {"f(1,2,3,4,5,6,7,8,9,10,11,12,13)",
       {"parse error: too many arguments", near("f(1,2,3,4,5,6,7,8,9,10,11,12,13)")}},
      {"f(a,)", {near("f(a,)")}},
      {"f(a", {near("f(a")}},
      // The bad token is read; the next one stops the caller, which reports
      // again from its own position.
      {"f(,a)", {near("f(,a)"), near("f(,a)")}},
      {"f(a,,b)", {near("f(a,,b)"), near("f(a,,b)")}},
      {"f(a + 1)", {near("f(a + 1)"), near("f(a + 1)")}},
      {"f((1))", {near("f((1))"), near("f((1))")}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    messages_.clear();
    client_.calls.clear();
    EXPECT_EQ(eval(k.text), 0u);
    EXPECT_EQ(client_.calls.size(), 0u);
    EXPECT_EQ(errors(), k.reports);
  }
}

TEST_F(SimpleIntegerEvaluator, VariablesAreNumbersOrExpressions) {
  client_.variables = {
      {"N", "4K"},     {"SUM", "1 + 2"}, {"EMPTY", ""},   {"NONE", std::nullopt}, {"HEX", "0x20"},
      {"NEG", "-1"},   {"REF", "SUM"},   {"PART", "3)"},  {"T", "N / 2"},
  };
  struct Case {
    const char *text;
    uint64_t value;
  } cases[] = {
      {"N", 4096},
      {"SUM * 3", 9},  // the value acts as if in parentheses
      {"EMPTY + 1", 1},
      {"NONE + 2", 2},
      {"HEX", 32},
      {"NEG", UINT64_MAX},
      {"REF * 2", 6},
      {"PART + 1", 4},  // what follows the value's unmatched ')' is not read
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(eval(k.text), k.value);
  }
  EXPECT_EQ(errors(), std::vector<std::string>{});

  // A syntax error inside a value is reported against the value's text.
  EXPECT_EQ(eval("T"), 0u);
  EXPECT_EQ(errors(), std::vector<std::string>{near("N / 2")});
}

TEST_F(SimpleIntegerEvaluator, SelfReferenceReportsInfiniteRecursion) {
  client_.variables = {{"X", "X"}};
  EXPECT_EQ(eval("X"), 0u);
  EXPECT_EQ(errors(), (std::vector<std::string>{"parse error: infinite recursion", near("X")}));
}

TEST_F(SimpleIntegerEvaluator, MutualReferenceIsCaughtOnTheStack) {
  client_.variables = {{"A", "B + 1"}, {"B", "A + 1"}};
  // A expands to B + 1, B to A + 1, whose A is already being expanded: that
  // A counts 0, so B is 1 and A is 2.
  EXPECT_EQ(eval("A"), 2u);
  EXPECT_EQ(errors(), (std::vector<std::string>{"parse error: infinite recursion", near("A + 1")}));
  EXPECT_EQ(client_.lookups, (std::vector<std::string>{"A", "B", "A"}));

  // The same text in sequence, not nested, is no recursion.
  messages_.clear();
  client_.variables = {{"P", "1 + 1"}, {"Q", "1 + 1"}};
  EXPECT_EQ(eval("P + Q + P"), 6u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// A client whose every answer overwrites the same buffer.
class ReusingClient : public ut_simple_integer_evaluator_client_interface {
 public:
  char buffer[32];
  const char *get_variable(const char *name, bool) override {
    snprintf(buffer, sizeof buffer, "%s", std::string(name) == "A" ? "B + 1" : "2 * 3");
    return buffer;
  }
  uint64_t call_function(const char *, int, const char *const *, bool) override { return 0; }
};

TEST_F(SimpleIntegerEvaluator, ClientMayReuseItsBuffer) {
  ReusingClient client;
  ut_simple_integer_evaluator evaluator(&client);
  EXPECT_EQ(ut_simple_integer_evaluate(&evaluator, "A", false), 7u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(SimpleIntegerEvaluator, NestingJustBelowTheLimitEvaluates) {
  // Each parenthesis adds one nested parse to the outermost one.
  const int depth = ut_simple_integer_evaluator::kMaxNesting - 1;
  std::string text = std::string(depth, '(') + "5" + std::string(depth, ')');
  EXPECT_EQ(eval(text), 5u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(SimpleIntegerEvaluator, NestingAtTheLimitIsRefused) {
  const int depth = ut_simple_integer_evaluator::kMaxNesting;
  std::string text = std::string(depth, '(') + "5" + std::string(depth, ')');
  EXPECT_EQ(eval(text), 0u);
  // The one report names the text from the level that was refused; the open
  // levels around it report nothing more.
  EXPECT_EQ(errors(), std::vector<std::string>{near("5" + std::string(depth, ')'))});
}

TEST_F(SimpleIntegerEvaluator, FlatExpressionsOfAnyLengthEvaluate) {
  // n terms joined by the operator, and the value they must give (equal
  // precedence groups to the right).
  const auto chain = [](int n, const std::string &term, const std::string &op) {
    std::string text = term;
    for (int i = 1; i < n; ++i) text += " " + op + " " + term;
    return text;
  };
  struct Case {
    std::string text;
    uint64_t value;
  };
  const Case cases[] = {
      {chain(10000, "1", "+"), 10000},
      {chain(200000, "1", "+"), 200000},
      {chain(10000, "2 * 3", "+"), 60000},  // two precedences, alternating
      {chain(10000, "1", "-"), 0},           // 1 - (1 - (... - 1)): even count
      {chain(10001, "1", "-"), 1},
      // 1 << (1 << (1 << ...)): 1, 2, 4, 16, 65536, then 1 again (a count
      // of 65536 is 0 modulo 64), so 5000 terms give 65536.
      {chain(5000, "1", "<<"), 65536},
      {chain(10000, "1", "&&"), 1},
      {chain(10000, "0", "||") + " || 7", 1},
      {chain(10000, "3", ","), 3},
      {chain(10000, "(1)", "*"), 1},
      {chain(10000, "1", "=="), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 24) + " ... (" + std::to_string(c.text.size()) + " characters)");
    messages_.clear();
    EXPECT_EQ(eval(c.text), c.value);
    EXPECT_EQ(errors(), std::vector<std::string>{});
  }
}

TEST_F(SimpleIntegerEvaluator, AnErrorAtTheEndOfAFlatChainIsReportedByEachLevel) {
  // As nested levels would: the innermost level reports from its operand,
  // each enclosing level again from its operator.
  EXPECT_EQ(eval("1 + 2 + 3 /"), 0u);
  EXPECT_EQ(errors(), (std::vector<std::string>{near(" 3 /"), near("+ 3 /"), near("+ 2 + 3 /")}));
}

TEST_F(SimpleIntegerEvaluator, DeepNestingReportsOnceAndGivesZero) {
  const int n = 200000;
  client_.variables["V0"] = "V1";
  for (int i = 1; i < n; ++i) client_.variables["V" + std::to_string(i)] = "V" + std::to_string(i + 1) + " + 0";
  client_.variables["V" + std::to_string(n)] = "1";

  const std::string cases[] = {
      std::string(n, '(') + "1" + std::string(n, ')'),
      std::string(n, '-') + "1",
      std::string(n, '!') + "1",
      "1 + (" + std::string(n, '(') + "1",  // nesting below a flat chain
      "2 + V0",
      "0 ? 0 : " + std::string(n, '(') + "1",
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    messages_.clear();
    EXPECT_EQ(eval(text), 0u);
    std::vector<std::string> reports = errors();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("parse error: near: \"", 0), 0u);
  }
  // Nothing carries over to the next evaluation.
  messages_.clear();
  EXPECT_EQ(eval("(1 + 1)"), 2u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

}  // namespace
