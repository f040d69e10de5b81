// Integer expression evaluator: the tokeniser and the precedence-climbing
// parser with its function calls and variable expansion.
#include "shared/libcxxutil/ut_simple_integer_evaluator.h"

#include <cstring>

#include "shared/gen_string.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

using Token = evaluator_token;

// The most arguments a function call takes.
constexpr int kMaxArguments = 12;

// Precedences of the unary operands: '+' and '-' bind tighter than every
// binary operator, '!' tighter still.
constexpr uint32_t kSignPrecedence = 13;
constexpr uint32_t kNotPrecedence = 14;

void setOperator(Token *t, uint32_t kind, uint32_t precedence) {
  t->kind = kind;
  t->precedence = precedence;
}

void setComparison(Token *t, uint32_t precedence, int32_t first, int32_t second) {
  setOperator(t, Token::kComparison, precedence);
  t->payload.outcomes[0] = first;
  t->payload.outcomes[1] = second;
}

// Reads one token at *position (blanks first skipped) into t and moves
// *position past it; returns where the token starts. The end token leaves
// the position at the NUL.
const char *readToken(const char **position, Token *t) {
  t->clear();
  const char *p = ut_skip_blanks(*position);
  const char *start = p;
  char *end = nullptr;
  const char c = *p;
  if (c == '\0') {
    setOperator(t, Token::kEnd, 0);
  } else if (ut_is_ident_start(static_cast<unsigned char>(c))) {
    t->kind = Token::kIdentifier;
    t->payload.text = ut_copy_ident(p, &end);
    p = end;
  } else if (ut_is_quote(c)) {
    t->kind = Token::kString;
    t->payload.text = ut_copy_unquoted(p, &end);
    p = end;
  } else if (ut_is_digit(c)) {
    t->kind = Token::kNumber;
    t->payload.number = ut_parse_size(p, &end);
    // A lone "0x" reads no digit at all; its '0' is then the number.
    p = end > p ? end : p + 1;
  } else {
    const char next = p[1];
    int length = 1;
    switch (c) {
      case '(': setOperator(t, Token::kOpen, 0); break;
      case ')': setOperator(t, Token::kClose, 0); break;
      case ',': setOperator(t, Token::kComma, 1); break;
      case ':': setOperator(t, Token::kColon, 2); break;
      case '?': setOperator(t, Token::kQuestion, 2); break;
      case '^': setOperator(t, Token::kBitXor, 6); break;
      case '*': setOperator(t, Token::kMultiply, 12); break;
      case '|':
        if (next == '|') {
          setOperator(t, Token::kLogicalOr, 3);
          length = 2;
        } else {
          setOperator(t, Token::kBitOr, 5);
        }
        break;
      case '&':
        if (next == '&') {
          setOperator(t, Token::kLogicalAnd, 4);
          length = 2;
        } else {
          setOperator(t, Token::kBitAnd, 7);
        }
        break;
      case '=':
        if (next == '=') {
          setComparison(t, 8, 0, 0);
          length = 2;
        } else {
          setOperator(t, Token::kInvalid, 0);
        }
        break;
      case '!':
        if (next == '=') {
          setComparison(t, 8, -1, 1);
          length = 2;
        } else {
          setOperator(t, Token::kNot, kNotPrecedence);
        }
        break;
      case '<':
      case '>': {
        const bool less = c == '<';
        if (next == c) {
          setOperator(t, Token::kShift, 10);
          t->payload.flag = less;
          length = 2;
        } else if (next == '=') {
          setComparison(t, 9, less ? -1 : 1, 0);
          length = 2;
        } else {
          setComparison(t, 9, less ? -1 : 1, less ? -1 : 1);
        }
        break;
      }
      case '+':
      case '-':
        setOperator(t, Token::kAdditive, 11);
        t->payload.flag = c == '-';
        break;
      default: setOperator(t, Token::kInvalid, 0); break;
    }
    p += length;
  }
  *position = p;
  return start;
}

// Looks at the next token without consuming it; *after is where it ends.
const char *peekToken(const char *position, Token *t, const char **after) {
  const char *start = readToken(&position, t);
  *after = position;
  return start;
}

bool isArgument(const Token &t) {
  return t.kind == Token::kIdentifier || t.kind == Token::kString || t.kind == Token::kNumber;
}

// The argument text of a token: an identifier or string gives up its own
// text, a number is written as signed decimal.
char *takeArgument(Token *t) {
  if (t->kind == Token::kNumber) {
    char digits[24];
    return gen_strdup(gen_str64(digits, static_cast<int64_t>(t->payload.number), 'd'));
  }
  char *text = t->payload.text;
  t->payload.text = nullptr;
  return text;
}

}  // namespace

void evaluator_token::clear() {
  if ((kind == kIdentifier || kind == kString) && payload.text) gen_free(payload.text);
  kind = kEnd;
  precedence = 0;
  payload.number = 0;
}

// One text being expanded, linked to the one it was found in; the chain is
// the stack that expansion is checked against.
struct ut_simple_integer_evaluator::Context {
  struct Expansion {
    const char *text;
    const Expansion *outer;
  };

  const char *position = "";
  const Expansion *expanding = nullptr;
  int depth = 0;
  // Set when the nesting limit was reached: every level then returns 0 at
  // once, so the one report is not followed by one more per open level.
  bool abandoned = false;
};

uint64_t ut_simple_integer_evaluator::syntaxError(Context *, const char *error_position) {
  gen_error("parse error: near: \"%s\"", error_position);
  return 0;
}

namespace {

// A binary operator whose right operand is being read, with what its
// parse level had: the left value, the level's minimum precedence and skip
// flag, and the operator's position (where that level reports its errors).
struct PendingOperator {
  uint64_t left;
  uint32_t kind;
  uint32_t min_precedence;
  bool skip;
  uint8_t flag;
  int32_t outcomes[2];
  const char *error_position;
};

// The pending operators of one parse, innermost last, grown as needed.
struct PendingStack {
  PendingOperator *items = nullptr;
  int count = 0;
  int capacity = 0;
  PendingStack() = default;
  PendingStack(const PendingStack &) = delete;
  PendingStack &operator=(const PendingStack &) = delete;
  ~PendingStack() { gen_free_hook(items); }
  void push(const PendingOperator &item) {
    if (count == capacity) {
      capacity = capacity ? capacity * 2 : 16;
      items = static_cast<PendingOperator *>(gen_realloc_array(items, static_cast<uint64_t>(capacity), sizeof *items));
    }
    items[count++] = item;
  }
  PendingOperator pop() { return items[--count]; }
};

uint64_t combine(const PendingOperator &op, uint64_t value, uint64_t right) {
  switch (op.kind) {
    case Token::kComma: return right;
    case Token::kLogicalOr: return (value != 0 || right != 0) ? 1 : 0;
    case Token::kLogicalAnd: return (value != 0 && right != 0) ? 1 : 0;
    case Token::kBitOr: return value | right;
    case Token::kBitXor: return value ^ right;
    case Token::kBitAnd: return value & right;
    case Token::kComparison: {
      const int32_t order = value < right ? -1 : (value > right ? 1 : 0);
      return (order == op.outcomes[0] || order == op.outcomes[1]) ? 1 : 0;
    }
    case Token::kShift: {
      const unsigned count = static_cast<unsigned>(right % 64);
      return op.flag ? value << count : value >> count;
    }
    case Token::kAdditive: return op.flag ? value - right : value + right;
    case Token::kMultiply: return value * right;
    default: return value;
  }
}

}  // namespace

uint64_t ut_simple_integer_evaluator::parse(uint32_t min_precedence, bool skip, Context *context) {
  if (context->abandoned) return 0;
  const char *error_position = context->position;
  // Every nested operand, parenthesis, expanded variable and third operand
  // of ?: comes through here, so this one count bounds the recursion
  // whatever the text holds.
  if (context->depth >= kMaxNesting) {
    context->abandoned = true;
    return syntaxError(context, error_position);
  }
  struct DepthScope {
    Context *c;
    explicit DepthScope(Context *context) : c(context) { ++c->depth; }
    ~DepthScope() { --c->depth; }
  } depth_scope(context);

  // The right operand of a binary operator is a parse level of its own with
  // the operator's precedence as its minimum (so that operators of equal
  // precedence group to the right). Those levels are kept here rather than
  // as nested calls: a long flat expression (1 + 1 + ... + 1) is no nesting
  // and needs no recursion, while each level still behaves, and reports
  // errors, as a nested parse would.
  PendingStack pending;
  uint32_t minimum = min_precedence;
  bool level_skip = skip;

  for (;;) {
    // One operand. An operand that is a syntax error ends its level at once,
    // without looking at what follows.
    uint64_t value = 0;
    bool level_ended = false;
    {
      Token t;
      readToken(&context->position, &t);
      switch (t.kind) {
        case Token::kNumber: value = t.payload.number; break;
        case Token::kOpen: {
          value = parse(0, level_skip, context);
          if (context->abandoned) return 0;
          Token close;
          readToken(&context->position, &close);
          if (close.kind != Token::kClose) {
            value = syntaxError(context, error_position);
            level_ended = true;
          }
          break;
        }
        case Token::kAdditive: {
          const bool minus = t.payload.flag;
          value = parse(kSignPrecedence, level_skip, context);
          if (minus) value = 0 - value;
          break;
        }
        case Token::kNot: value = parse(kNotPrecedence, level_skip, context) == 0 ? 1 : 0; break;
        case Token::kIdentifier: {
          Token next;
          const char *after = nullptr;
          peekToken(context->position, &next, &after);
          if (next.kind == Token::kOpen)
            value = parseFunctionCall(t.payload.text, level_skip, context, error_position);
          else
            value = parseVariable(t.payload.text, level_skip, context, error_position);
          break;
        }
        default:
          value = syntaxError(context, error_position);
          level_ended = true;
          break;
      }
      if (context->abandoned) return 0;
    }

    // Operators of this level; a level that ends hands its value to the
    // operator that opened it, whose level then goes on.
    bool next_operand = false;
    while (!next_operand) {
      if (!level_ended) {
        Token op;
        const char *after = nullptr;
        const char *at = peekToken(context->position, &op, &after);
        switch (op.kind) {
          case Token::kEnd:
          case Token::kClose:
          case Token::kColon: level_ended = true; break;  // left for the caller
          case Token::kComma:
          case Token::kQuestion:
          case Token::kLogicalOr:
          case Token::kLogicalAnd:
          case Token::kBitOr:
          case Token::kBitXor:
          case Token::kBitAnd:
          case Token::kComparison:
          case Token::kShift:
          case Token::kAdditive:
          case Token::kMultiply:
            if (op.precedence < minimum) level_ended = true;
            break;
          default:
            value = syntaxError(context, error_position);
            level_ended = true;
            break;
        }
        if (!level_ended) {
          context->position = after;
          // The side whose value cannot matter is read in skip mode, so
          // that the client neither looks up nor reports what it names.
          bool right_skip = level_skip;
          if (!level_skip) {
            if (op.kind == Token::kLogicalAnd || op.kind == Token::kQuestion)
              right_skip = value == 0;
            else if (op.kind == Token::kLogicalOr)
              right_skip = value != 0;
          }
          PendingOperator item = {value, op.kind, minimum, level_skip, 0, {0, 0}, at};
          if (op.kind == Token::kComparison) {
            item.outcomes[0] = op.payload.outcomes[0];
            item.outcomes[1] = op.payload.outcomes[1];
          } else if (op.kind == Token::kShift || op.kind == Token::kAdditive) {
            item.flag = op.payload.flag;
          }
          pending.push(item);
          // The right operand's level starts here and reports from here.
          minimum = op.precedence;
          level_skip = right_skip;
          error_position = context->position;
          next_operand = true;
          continue;
        }
      }

      // This level has ended with value.
      if (pending.count == 0) return value;
      const PendingOperator op = pending.pop();
      minimum = op.min_precedence;
      level_skip = op.skip;
      error_position = op.error_position;
      level_ended = false;
      if (op.kind == Token::kQuestion) {
        Token colon;
        readToken(&context->position, &colon);
        if (colon.kind != Token::kColon) {
          value = syntaxError(context, error_position);
          level_ended = true;
          continue;
        }
        const uint64_t third = parse(2, level_skip || op.left != 0, context);
        if (context->abandoned) return 0;
        value = op.left != 0 ? value : third;
      } else {
        value = combine(op, op.left, value);
      }
    }
  }
}

uint64_t ut_simple_integer_evaluator::parseFunctionCall(const char *name, bool skip, Context *context,
                                                        const char *error_position) {
  Token t;
  readToken(&context->position, &t);  // the '(' that made this a call

  char *arguments[kMaxArguments];
  int count = 0;
  bool after_comma = false;
  bool closed = false;
  for (;;) {
    readToken(&context->position, &t);
    if (isArgument(t)) {
      if (count == kMaxArguments) {
        gen_error("parse error: too many arguments");
        break;
      }
      arguments[count++] = takeArgument(&t);
      after_comma = false;
    } else if (t.kind == Token::kComma && count > 0 && !after_comma) {
      after_comma = true;
    } else if (t.kind == Token::kClose && !after_comma) {
      closed = true;
      break;
    } else {
      break;
    }
  }

  uint64_t value = 0;
  // The call is made in skip mode too: the client decides what skip means.
  if (closed) value = client_->call_function(name, count, arguments, skip);
  for (int i = 0; i < count; ++i) gen_free(arguments[i]);
  if (!closed) return syntaxError(context, error_position);
  return value;
}

uint64_t ut_simple_integer_evaluator::parseVariable(const char *name, bool skip, Context *context,
                                                    const char *error_position) {
  if (skip) return 0;
  const char *text = client_->get_variable(name, false);
  if (!text || !*text) return 0;

  char *end = nullptr;
  const uint64_t number = ut_parse_size(text, &end);
  if (end && *end == '\0') return number;

  // Anything else is an expression of its own, read as if in parentheses.
  for (const Context::Expansion *e = context->expanding; e; e = e->outer) {
    if (strcmp(e->text, text) == 0) {
      gen_error("parse error: infinite recursion");
      return syntaxError(context, error_position);
    }
  }
  // The copy is parsed, not the client's text, so a client may hand out a
  // buffer that a nested lookup overwrites.
  char *copy = gen_strdup(text);
  const Context::Expansion expansion = {copy, context->expanding};
  const char *resume = context->position;
  context->expanding = &expansion;
  context->position = copy;
  const uint64_t value = parse(0, skip, context);
  context->position = resume;
  context->expanding = expansion.outer;
  gen_free(copy);
  return value;
}

extern "C" {

uint64_t ut_simple_integer_evaluate(ut_simple_integer_evaluator *evaluator, const char *text, bool skip) {
  if (!evaluator) return 0;
  ut_simple_integer_evaluator::Context context;
  context.position = text ? text : "";
  const uint64_t value = evaluator->parse(0, skip, &context);
  return context.abandoned ? 0 : value;
}

}  // extern "C"
