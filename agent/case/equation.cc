#include "agent/case/equation.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "agent/case/text.h"
#include "common/number_read.h"

namespace qj {
namespace {

constexpr std::string_view MSG_PREFIX = "Error in equation:";
constexpr std::string_view MSG_EMPTY = " equation is empty.";
constexpr std::string_view MSG_TOO_LONG = " equation is too long.";
constexpr std::string_view MSG_UNBALANCED = " unbalanced parantheses.";
constexpr std::string_view MSG_SYNTAX = " illegal equation syntax.";
constexpr std::string_view MSG_TOO_MANY = " to many items in expression.";
constexpr std::string_view MSG_FUNCTION_1 = " illegal function name  \"";
constexpr std::string_view MSG_FUNCTION_2 = "\".";

constexpr std::size_t MAX_TOKEN_LENGTH = 25;
constexpr std::string_view FUNCTION_START = "~#str_";
constexpr std::string_view FUNCTION_END = "~#fin_";
constexpr std::string_view NEG_START = "~#str_15";
constexpr std::string_view POS_START = "~#str_16";

constexpr char FIRST_OPERATOR_CODE = static_cast<char>(200);

// Word and symbol spellings of the operators of codes 200 to 207.
constexpr std::array<std::string_view, 8> OPERATOR_WORDS = {".lt.", ".le.", ".eq.",  ".gt.",
                                                            ".ge.", ".ne.", ".and.", ".or."};
constexpr std::array<std::string_view, 8> OPERATOR_SYMBOLS = {"<",  "<=", "==", ">",
                                                              ">=", "!=", "&&", "||"};

struct FunctionName {
  std::string_view name;  // at most six characters
  int number;
};
constexpr std::array<FunctionName, 21> FUNCTIONS = {{
    {"abs", 1},  {"acos", 2},  {"asin", 3}, {"atan", 4},  {"cos", 5},   {"cosh", 6},   {"exp", 7},
    {"log", 8},  {"log10", 9}, {"sin", 10}, {"sinh", 11}, {"sqrt", 12}, {"tan", 13},   {"tanh", 14},
    {"neg", 15}, {"pos", 16},  {"min", 17}, {"max", 18},  {"mod", 19},  {".not.", 20}, {"!", 20},
}};

int fail(std::string& message, std::string_view what) {
  message.assign(MSG_PREFIX);
  message.append(what);
  return 1;
}

bool is_operator_code(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 200 && u <= 207;
}

// The characters that end an operand (a "," ends it too).
bool is_operator_char(char c) {
  switch (c) {
    case '^':
    case '/':
    case '*':
    case '-':
    case '+':
    case '(':
    case ')':
      return true;
    default:
      return is_operator_code(c);
  }
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool is_function_start(std::string_view token) { return starts_with(token, FUNCTION_START); }

// A token that a following "+" or "-" makes unary, and that a following "("
// makes a plain parenthesis (without the ",", which is taken for a name).
bool begins_with_operator(std::string_view token) {
  return !token.empty() &&
         (token[0] == '(' || token[0] == '+' || token[0] == '-' || token[0] == '*' ||
          token[0] == '/' || token[0] == '^' || is_operator_code(token[0]));
}

// The last token must not be one of these.
bool is_dangling_operator(std::string_view token) {
  return token.size() == 1 && (token[0] == '+' || token[0] == '-' || token[0] == '/' ||
                               token[0] == '*' || token[0] == '^' || is_operator_code(token[0]));
}

// Each occurrence: its first character becomes the operator code, the rest
// blanks, so the text keeps its length and positions.
void replace_operator(std::string& work, std::string_view spelling, char code) {
  for (std::size_t at = work.find(spelling); at != std::string::npos;
       at = work.find(spelling, at + 1)) {
    work[at] = code;
    for (std::size_t k = 1; k < spelling.size(); ++k) work[at + k] = ' ';
  }
}

// Length of the operand that starts at work[from]; work ends at end (the
// position after its last non-blank character).
std::size_t operand_length(const std::string& work, std::size_t from, std::size_t end) {
  for (std::size_t p = from + 1; p < end; ++p) {
    const char c = work[p];
    if (c == ',') return p - from;
    if (!is_operator_char(c)) continue;
    // A sign right after an exponent letter belongs to a number such as 1.5e-3.
    const bool may_be_exponent =
        (c == '+' || c == '-') && p >= from + 2 && p + 1 < end &&
        (work[p - 1] == 'e' || work[p - 1] == 'E' || work[p - 1] == 'd' || work[p - 1] == 'D');
    if (may_be_exponent) {
      std::size_t next = p + 1;
      while (next < end && !is_operator_char(work[next])) ++next;
      double value = 0.0;
      if (edit::read_real_field(std::string_view(work).substr(from, next - from), value)) {
        return next - from;
      }
    }
    return p - from;
  }
  return end - from;
}

int tokenize(const std::string& work, std::vector<std::string>& tokens, std::string& message) {
  const std::size_t end = static_cast<std::size_t>(trimmed_length(work));
  std::size_t pos = 0;
  auto skip_blanks = [&] {
    while (pos < end && work[pos] == ' ') ++pos;
  };
  skip_blanks();
  while (pos < end) {
    const char c = work[pos];
    if (is_operator_char(c)) {
      ++pos;
      skip_blanks();
      if (c == '*' && pos < end && work[pos] == '*') {
        ++pos;
        tokens.emplace_back("^");
      } else {
        tokens.emplace_back(1, c);
      }
    } else if (c == ',') {
      ++pos;
      tokens.emplace_back(",");
    } else {
      const std::size_t length = operand_length(work, pos, end);
      std::string operand = work.substr(pos, std::min(length, MAX_TOKEN_LENGTH));
      operand.erase(static_cast<std::size_t>(trimmed_length(operand)));
      tokens.push_back(std::move(operand));
      pos += length;
    }
    skip_blanks();
    if (tokens.size() > static_cast<std::size_t>(EQUATION_MAX_TOKENS)) {
      return fail(message, MSG_TOO_MANY);
    }
  }
  return 0;
}

// The function whose name the token is (its first six characters against the
// names padded to six), or 0.
int function_number(std::string_view token) {
  std::string six(token.substr(0, 6));
  six.resize(6, ' ');
  for (const FunctionName& f : FUNCTIONS) {
    std::string name(f.name);
    name.resize(6, ' ');
    if (six == name) return f.number;
  }
  return 0;
}

int mark_function_names(std::vector<std::string>& tokens, std::string& message, bool& found) {
  found = false;
  if (tokens.size() < 3) return 0;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i] != "(") continue;
    std::string& name = tokens[i - 1];
    if (begins_with_operator(name)) continue;
    const int number = function_number(name);
    if (number == 0) {
      std::string what(MSG_FUNCTION_1);
      what.append(name);
      what.append(MSG_FUNCTION_2);
      return fail(message, what);
    }
    name.assign(FUNCTION_START);
    name.append(std::to_string(number));
    found = true;
  }
  return 0;
}

// Each call loses its "(" and its closing ")" becomes the function end. The
// search for the ")" stops at the end of the list: a call left open (as in
// ")sin(a") is left to the later checks.
void mark_function_ends(std::vector<std::string>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_function_start(tokens[i])) continue;
    if (i + 1 < tokens.size() && tokens[i + 1] == "(") {
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    int depth = 1;
    for (std::size_t j = i + 1; j < tokens.size(); ++j) {
      if (tokens[j] == "(") {
        ++depth;
      } else if (tokens[j] == ")" && --depth == 0) {
        tokens[j].assign(FUNCTION_END);
        break;
      }
    }
  }
}

// Rewrites the unary sign at tokens[i] as a call of neg or pos around its
// operand; an exponentiation binds to the operand. 1 when the operand closes
// a parenthesis that it did not open.
int rewrite_unary_sign(std::vector<std::string>& tokens, std::size_t i) {
  tokens[i].assign(tokens[i] == "-" ? NEG_START : POS_START);
  int depth = 0;
  std::vector<int> pushed;
  std::size_t pushed_caret = 0;
  for (std::size_t j = i + 1; j < tokens.size(); ++j) {
    const std::string& t = tokens[j];
    if (t == "+" || t == "-") continue;
    if (t == "(" || is_function_start(t)) {
      ++depth;
    } else if (t == ")" || t == FUNCTION_END) {
      --depth;
    }
    if (j + 1 < tokens.size() && tokens[j + 1] == "^") {
      ++depth;
      pushed.push_back(depth);
      pushed_caret = j + 1;
      continue;
    }
    while (!pushed.empty() && pushed.back() == depth && j != pushed_caret) {
      --depth;
      pushed.pop_back();
    }
    if (depth < 0) return 1;
    if (depth == 0) {
      tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(j + 1), std::string(FUNCTION_END));
      return 0;
    }
  }
  return 0;
}

bool is_unary_sign(const std::vector<std::string>& tokens, std::size_t i) {
  if (tokens[i] != "+" && tokens[i] != "-") return false;
  if (i == 0) return true;
  const std::string& before = tokens[i - 1];
  return is_function_start(before) || begins_with_operator(before) || before[0] == ',';
}

int rewrite_unary_signs(std::vector<std::string>& tokens, std::string& message) {
  for (std::size_t i = 0; i < tokens.size();) {
    if (!is_unary_sign(tokens, i)) {
      ++i;
      continue;
    }
    if (tokens.size() >= static_cast<std::size_t>(EQUATION_MAX_TOKENS)) {
      return fail(message, MSG_TOO_MANY);
    }
    if (rewrite_unary_sign(tokens, i) != 0) return fail(message, MSG_SYNTAX);
    i = 0;
  }
  return 0;
}

}  // namespace

int eqn_check_syntax(std::string_view text, std::vector<std::string>& tokens,
                     std::string& message) {
  tokens.clear();
  const int length = trimmed_length(text);
  if (length == 0) return fail(message, MSG_EMPTY);
  if (length > EQUATION_MAX_LENGTH) return fail(message, MSG_TOO_LONG);

  std::size_t first = 0;
  while (text[first] == ' ') ++first;
  std::string work(text.substr(first, static_cast<std::size_t>(length) - first));
  lower_case(work);

  int open = 0;
  for (char c : work) open += (c == '(') - (c == ')');
  if (open != 0) return fail(message, MSG_UNBALANCED);

  // Words first; then the symbols from the last code down, so that "<=" and
  // ">=" are taken before "<" and ">".
  for (std::size_t k = 0; k < OPERATOR_WORDS.size(); ++k) {
    replace_operator(work, OPERATOR_WORDS[k], static_cast<char>(FIRST_OPERATOR_CODE + k));
  }
  for (std::size_t k = OPERATOR_SYMBOLS.size(); k-- > 0;) {
    replace_operator(work, OPERATOR_SYMBOLS[k], static_cast<char>(FIRST_OPERATOR_CODE + k));
  }
  if (work.find('=') != std::string::npos) return fail(message, MSG_SYNTAX);

  if (tokenize(work, tokens, message) != 0) return 1;

  bool any_function = false;
  if (mark_function_names(tokens, message, any_function) != 0) return 1;
  if (any_function) mark_function_ends(tokens);

  if (!tokens.empty() && is_dangling_operator(tokens.back())) return fail(message, MSG_SYNTAX);

  return rewrite_unary_signs(tokens, message);
}

int eqn_ini(std::string_view text, std::string& message) {
  std::vector<std::string> tokens;
  return eqn_check_syntax(text, tokens, message) != 0 ? 1 : 0;
}

}  // namespace qj
