// Integer expression evaluator of the configuration language: one unsigned
// 64-bit value from a line of text with C-like operators, numbers (with K, M
// and G suffixes), macro names used as variables and function calls.
//
// The evaluator knows no macros and no functions itself; it asks its client,
// which the preprocessor implements. An evaluation never fails as a whole:
// a syntax error is reported through gen_error as a parse error and counts
// as 0. Operators of equal precedence group to the right, comparisons are
// unsigned, shift counts are taken modulo 64, and there is no division.
#pragma once

#include <cstdint>

// What the evaluator asks of its user. Skip is set when the value cannot
// matter (the untaken side of && || ?:); a client should then report nothing.
class ut_simple_integer_evaluator_client_interface {
 public:
  // The text of the variable, or NULL when there is none. The text stays the
  // client's; the evaluator copies what it keeps.
  virtual const char *get_variable(const char *name, bool skip) = 0;
  // The value of name(arguments). The argument texts are the evaluator's and
  // live until the call returns; a number arrives as signed decimal text.
  virtual uint64_t call_function(const char *name, int count, const char *const *arguments, bool skip) = 0;

 protected:
  ~ut_simple_integer_evaluator_client_interface() = default;
};

// One token of an expression. Identifier and string tokens own their text.
struct evaluator_token {
  enum Kind : uint32_t {
    kEnd = 0,
    kInvalid = 1,
    kIdentifier = 2,
    kString = 3,
    kNumber = 4,
    kOpen = 5,
    kClose = 6,
    kComma = 7,
    kColon = 8,
    kQuestion = 9,
    kLogicalOr = 10,
    kLogicalAnd = 11,
    kBitOr = 12,
    kBitXor = 13,
    kBitAnd = 14,
    kComparison = 15,
    kShift = 16,
    kAdditive = 17,
    kMultiply = 18,
    kNot = 19,
  };

  uint32_t kind = kEnd;
  uint32_t precedence = 0;
  union {
    char *text;          // identifier, string
    uint64_t number;     // number
    int32_t outcomes[2]; // comparison: the three-way results that make it true
    uint8_t flag;        // additive: minus; shift: left
  } payload = {nullptr};

  evaluator_token() = default;
  ~evaluator_token() { clear(); }
  evaluator_token(const evaluator_token &) = delete;
  evaluator_token &operator=(const evaluator_token &) = delete;

  // Frees an owned text and makes the token the end token.
  void clear();
};

class ut_simple_integer_evaluator {
 public:
  // The state of one evaluation: the text being read, the texts of the
  // variables being expanded, and how deep the parse has gone.
  struct Context;

  explicit ut_simple_integer_evaluator(ut_simple_integer_evaluator_client_interface *client)
      : client_(client) {}

  // One operand and the operators that bind at least min_precedence, read
  // from the context's position.
  uint64_t parse(uint32_t min_precedence, bool skip, Context *context);

  // Nested parses (parentheses, unary operands, expanded variables, the
  // third operand of ?:) deeper than this are a syntax error that ends the
  // evaluation with 0. A chain of binary operators is no nesting, however
  // long: 1 + 1 + ... + 1 evaluates at any length.
  static constexpr int kMaxNesting = 256;

 private:
  uint64_t parseFunctionCall(const char *name, bool skip, Context *context, const char *error_position);
  uint64_t parseVariable(const char *name, bool skip, Context *context, const char *error_position);
  uint64_t syntaxError(Context *context, const char *error_position);

  ut_simple_integer_evaluator_client_interface *client_;  // not owned
};

extern "C" {

// Evaluates the text with nothing expanded yet and the given skip flag. A
// NULL text reads as the empty text.
uint64_t ut_simple_integer_evaluate(ut_simple_integer_evaluator *evaluator, const char *text, bool skip);

}  // extern "C"
