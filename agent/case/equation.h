// The syntax check of secondary-parameter equations. The agent never
// evaluates an equation; it refuses a control file whose equations are not
// well formed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qj {

/// Most tokens an equation may split into.
inline constexpr int EQUATION_MAX_TOKENS = 500;
/// Longest equation text, in characters.
inline constexpr int EQUATION_MAX_LENGTH = 2000;

/// Checks the syntax of the equation text (the text after "="). 0 when it is
/// well formed; 1 with the message in message. The text is not changed.
int eqn_ini(std::string_view text, std::string& message);

/// The check itself, leaving the token list behind: operators and operands
/// as written (operator words and symbols as one character of code 200..207),
/// function calls as "~#str_<number>" ... "~#fin_", unary signs as calls of
/// neg (15) or pos (16). 0 when well formed; 1 with the message.
int eqn_check_syntax(std::string_view text, std::vector<std::string>& tokens, std::string& message);

}  // namespace qj
