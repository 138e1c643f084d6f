/*
 * Feeds two tables of equation texts to the syntax check. The first test goes through eqn_ini and
 * compares the result and the exact message. The second calls eqn_check_syntax and compares the
 * token list it leaves behind, which show turns into one readable line. The second does not look
 * at the result, so its table can also hold a text that the first test expects to be refused.
 */
#include "agent/case/equation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qj {
namespace {

// Builds texts with an exact token count for the 500-token limit: "a" plus 250 times "+a" is 1 +
// 2*250 = 501 tokens, one too many. With times 0 it gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// An empty message doubles as the success mark, so a refused case must always spell out its full
// message.
struct EquationCase {
  std::string text;
  std::string message;  // empty: well formed
};

// The comparison is with the exact text, quotes and double blanks included, so a text with several
// faults also pins down which one is reported: ")a(" has balanced totals and is refused for its
// function name instead.
TEST(EquationTest, AcceptsOrRefusesWithTheFirstFault) {
  // The two long cases mark the length limit from both sides: 2001 characters are refused, while
  // 2000 followed by four blanks pass, so trailing blanks do not count.
  const std::vector<EquationCase> cases = {
      {"", "Error in equation: equation is empty."},
      {"     ", "Error in equation: equation is empty."},
      {std::string(2001, 'a'), "Error in equation: equation is too long."},
      {std::string(2000, 'a') + "    ", ""},
      {"   a+b", ""},
      {"A*B/C-D^E", ""},
      {"((a)", "Error in equation: unbalanced parantheses."},
      {"a)", "Error in equation: unbalanced parantheses."},
      // Only the totals of "(" and ")" are compared.
      {")a(", "Error in equation: illegal function name  \"a\"."},
      {"a.LT.b", ""},
      {"a<b", ""},
      {"a<=b .or. a>=b", ""},
      {"a==b && a!=b || a.ne.b", ""},
      {"a.le.b.and.a.gt.b.or.a.ge.b.and.a.eq.b", ""},
      {"a=<b", "Error in equation: illegal equation syntax."},
      {"a = b", "Error in equation: illegal equation syntax."},
      {"a=", "Error in equation: illegal equation syntax."},
      {"sin(x)+cos(y)", ""},
      {"sin (x)", ""},
      {"LOG10(X)*abs(y)", ""},
      {"max(a,min(b,c))", ""},
      {".not.(a<b)", ""},
      {"!(a<b)", ""},
      {"sine(x)", "Error in equation: illegal function name  \"sine\"."},
      {"log1(x)", "Error in equation: illegal function name  \"log1\"."},
      {"sqrtabc(x)", "Error in equation: illegal function name  \"sqrtabc\"."},
      {"2(x)", "Error in equation: illegal function name  \"2\"."},
      {"(a)(b)", "Error in equation: illegal function name  \")\"."},
      {"max(a,(b))", "Error in equation: illegal function name  \",\"."},
      // Two tokens: the function names are not looked at.
      {"x(", "Error in equation: unbalanced parantheses."},
      {"a+", "Error in equation: illegal equation syntax."},
      {"a*", "Error in equation: illegal equation syntax."},
      {"a**", "Error in equation: illegal equation syntax."},
      {"a.and.", "Error in equation: illegal equation syntax."},
      {"-", "Error in equation: illegal equation syntax."},
      {"-a", ""},
      {"a*-b", ""},
      {"--a", ""},
      {"-sin(-a)^2", ""},
      {"(-)", "Error in equation: illegal equation syntax."},
      {"a*/b", ""},
      // A call left open is searched to the end of the list only.
      {")sin(a", ""},
      {")-sin(a", ""},
      {"sin(a))(", "Error in equation: illegal function name  \")\"."},
      {"a" + repeat("+a", 250), "Error in equation: to many items in expression."},
      // 500 tokens when split; the call's "(" is dropped afterwards.
      {"sin(a)" + repeat("+a", 248), ""},
      // The function end that the unary sign needs has no room.
      {"-a" + repeat("+a", 249), "Error in equation: to many items in expression."},
      {"-a" + repeat("+a", 248), ""},
  };
  for (const EquationCase& c : cases) {
    // A non-empty start value shows whether the call wrote to message at all: it must survive a
    // well-formed equation and be replaced as a whole by a refusal.
    std::string message = "untouched";
    const int result = eqn_ini(c.text, message);
    if (c.message.empty()) {
      EXPECT_EQ(result, 0) << c.text << ": " << message;
      EXPECT_EQ(message, "untouched") << c.text;
    } else {
      EXPECT_EQ(result, 1) << c.text;
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
}

// Operator codes shown as <200>..<207>.
std::string show(const std::vector<std::string>& tokens) {
  // Operator codes are single bytes above the ASCII range, unreadable in a failure report, so they
  // are shown as numbers. The tokens are joined with one blank, which means a token with a blank
  // inside, such as "a b", looks like two.
  std::string s;
  for (const std::string& t : tokens) {
    if (!s.empty()) s += ' ';
    // The cast matters where char is signed: code 200 would read as -56 and fail the comparison.
    if (t.size() == 1 && static_cast<unsigned char>(t[0]) >= 200) {
      s += "<" + std::to_string(static_cast<unsigned char>(t[0])) + ">";
    } else {
      s += t;
    }
  }
  return s;
}

// Unary signs need the closest look here: in "-a*b" the inserted call ends before "*", but in
// "-a^2" it ends after the power, so the sign applies to the whole power.
TEST(EquationTest, SplitsAndRewritesTokens) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2**x", "2 ^ x"},
      {"2^x", "2 ^ x"},
      {"2* *x", "2 ^ x"},
      {"a***b", "a ^ * b"},
      {"1.5e-3*x", "1.5e-3 * x"},
      {"2d+4 - 1E+2", "2d+4 - 1e+2"},
      // The sign ends the operand unless the text up to the next operator
      // reads as a number.
      {"1e-x", "1e - x"},
      {"ae-3", "ae - 3"},
      {"e-3", "e - 3"},
      {"a b + c", "a b + c"},
      {std::string(30, 'q') + "+b", std::string(25, 'q') + " + b"},
      {"a<b", "a <200> b"},
      {"a <= b", "a <201> b"},
      {"a .EQ. b", "a <202> b"},
      {"a>b", "a <203> b"},
      {"a>=b", "a <204> b"},
      {"a!=b", "a <205> b"},
      {"a&&b", "a <206> b"},
      {"a||b", "a <207> b"},
      {"a.and.b.or.c", "a <206> b <207> c"},
      {"sin(cos(x))", "~#str_10 ~#str_5 x ~#fin_ ~#fin_"},
      {"max(a,b)*!(c)", "~#str_18 a , b ~#fin_ * ~#str_20 c ~#fin_"},
      {".not.(c)", "~#str_20 c ~#fin_"},
      {"-a*b", "~#str_15 a ~#fin_ * b"},
      {"+a", "~#str_16 a ~#fin_"},
      {"-a^2", "~#str_15 a ^ 2 ~#fin_"},
      {"-a^b^c+d", "~#str_15 a ^ b ^ c ~#fin_ + d"},
      {"-(a+b)^2*c", "~#str_15 ( a + b ) ^ 2 ~#fin_ * c"},
      {"--a", "~#str_15 ~#str_15 a ~#fin_ ~#fin_"},
      {"a*-b", "a * ~#str_15 b ~#fin_"},
      {"max(-a,b)", "~#str_18 ~#str_15 a ~#fin_ , b ~#fin_"},
      {"a<-b", "a <200> ~#str_15 b ~#fin_"},
      {"-sin(a)", "~#str_15 ~#str_10 a ~#fin_ ~#fin_"},
      // The operand runs out before its end is found.
      {"-", "-"},
  };
  for (const auto& [text, expected] : cases) {
    // Both are new for each case, so no tokens carry over from the case before.
    std::vector<std::string> tokens;
    std::string message;
    // The result is ignored on purpose: "-" is refused, yet its list is still compared.
    eqn_check_syntax(text, tokens, message);
    EXPECT_EQ(show(tokens), expected) << text;
  }
}

}  // namespace
}  // namespace qj
