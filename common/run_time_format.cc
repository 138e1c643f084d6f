/*
 * Interprets Fortran-style format strings at run time. The parser turns the text into a flat list
 * of nodes in which each opening parenthesis knows the index of its partner, and rejects a
 * malformed format before anything is written. The runner then walks that list, recursing into
 * groups, and hands each item to the matching put function through a record that tracks the
 * column. When items remain at the end of the format, further passes start a new record and repeat
 * its last part, with the scale factor and the step budget carried over.
 */
#include "common/run_time_format.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "common/edit_format.h"

namespace edit {

namespace {

enum class Op : uint8_t {
  literal,   // text
  blanks,    // nX
  tab,       // Tn
  tab_left,  // TLn
  tab_right, // TRn
  slash,
  colon,
  scale,     // kP
  text,      // A / Aw
  integer,   // Iw.m
  fixed,     // Fw.d
  exp,       // Ew.dEe
  sci,       // ESw.dEe
  general,   // Gw.dEe
  group_open,
  group_close,
};

struct Node {
  Op op = Op::literal;
  int repeat = 1;
  int w = -1, d = 0, e = 0;  // n for X/T, k for P, m in d for I
  std::string_view text;     // a literal as written, its quote doubled where it stands for itself
  char quote = 0;
  int match = -1;  // the other parenthesis of a group
};

Node node_of(Op op) {
  Node node;
  node.op = op;
  return node;
}

bool is_data(Op op) {
  return op == Op::text || op == Op::integer || op == Op::fixed || op == Op::exp || op == Op::sci ||
         op == Op::general;
}

// Inside the text the enclosing quote occurs only in pairs, so after writing one the loop skips
// its twin: It''s comes out as It's.
void put_literal(std::string& out, const Node& node) {
  const std::string_view text = node.text;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == node.quote) ++i;  // a doubled quote
  }
}

// A cursor over the format text: each successful step leaves i just after what it took. Blanks
// between characters are skipped, except inside literals, and letters are compared in upper case.
struct Parser {
  std::string_view s;
  size_t i = 0;
  std::vector<Node> nodes;

  void skip_blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  char peek() {
    skip_blanks();
    return i < s.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))) : '\0';
  }
  // Blanks between digits don't end the number: "1 2" reads as 12. Values above 1000000 are
  // refused, which keeps v far from overflow. On failure value is left unchanged, and after too
  // large a number i stands on the digit that broke the limit.
  bool number(int& value) {
    skip_blanks();
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    long v = 0;
    while (true) {
      skip_blanks();
      if (i >= s.size() || s[i] < '0' || s[i] > '9') break;
      v = v * 10 + (s[i] - '0');
      if (v > 1000000) return false;
      ++i;
    }
    value = static_cast<int>(v);
    return true;
  }
  // Reads the characters directly, without peek, because blanks and letter case count here.
  // Reaching the end of the format before the closing quote is an error.
  bool literal(Node& node) {
    node.quote = s[i++];
    const size_t start = i;
    while (i < s.size()) {
      if (s[i] == node.quote) {
        if (i + 1 < s.size() && s[i + 1] == node.quote) {
          i += 2;
          continue;
        }
        node.text = s.substr(start, i - start);
        ++i;
        return true;
      }
      ++i;
    }
    return false;
  }
  // w.d[Ee] of F, E, ES and G.
  bool real_spec(Node& node, bool allow_e) {
    // Width and decimals are both required. An exponent width of 0 is refused, as e = 0 already
    // stands for a descriptor without one.
    if (!number(node.w) || node.w == 0) return false;
    if (peek() != '.') return false;
    ++i;
    if (!number(node.d)) return false;
    if (allow_e && peek() == 'E') {
      ++i;
      if (!number(node.e) || node.e == 0) return false;
    }
    return true;
  }

  bool parse() {
    if (peek() != '(') return false;
    ++i;
    // Each node takes at least one character of the text, so this capacity is enough for all of
    // them.
    nodes.reserve(s.size() + 1);
    std::vector<int> open;
    nodes.push_back(node_of(Op::group_open));
    open.push_back(0);
    while (true) {
      char c = peek();
      if (c == '\0') return false;
      if (c == ',') {
        ++i;
        continue;
      }
      if (c == ')') {
        ++i;
        const int start = open.back();
        open.pop_back();
        Node close = node_of(Op::group_close);
        close.match = start;
        nodes[static_cast<size_t>(start)].match = static_cast<int>(nodes.size());
        nodes.push_back(close);
        // Closing the outermost group ends the format; only blanks may follow, so "(I3))" fails
        // here.
        if (open.empty()) {
          return peek() == '\0';
        }
        continue;
      }
      int count = -1;
      bool negative = false;
      // A sign is accepted only in front of a scale factor, as in -1P.
      if (c == '-' || c == '+') {
        negative = c == '-';
        ++i;
        if (!number(count)) return false;
        if (peek() != 'P') return false;
      } else if (c >= '0' && c <= '9') {
        // The result can be ignored: a number that is too large leaves i on a digit, which the
        // switch below rejects.
        number(count);
      }
      c = peek();
      Node node;
      // P comes before the test for a zero count because 0P is valid and sets the scale back to
      // none. The loop then goes on with a fresh node, so 1PE12.3 needs no comma and becomes two
      // nodes.
      if (c == 'P') {
        if (count < 0) return false;
        ++i;
        node.op = Op::scale;
        node.w = negative ? -count : count;
        nodes.push_back(node);
        continue;
      }
      if (count == 0) return false;
      if (c == 'X') {
        ++i;
        node.op = Op::blanks;
        // The count of X is stored as a width, so 5X is one move of five columns and not five
        // repetitions.
        node.w = count < 0 ? 1 : count;
        nodes.push_back(node);
        continue;
      }
      if (count > 0) node.repeat = count;
      if (c == '\'' || c == '"') {
        if (!literal(node)) return false;
        nodes.push_back(node);
        continue;
      }
      ++i;
      switch (c) {
        case '(':
          node.op = Op::group_open;
          open.push_back(static_cast<int>(nodes.size()));
          nodes.push_back(node);
          continue;
        case '/':
          node.op = Op::slash;
          break;
        case ':':
          node.op = Op::colon;
          break;
        case 'T': {
          node.op = Op::tab;
          const char next = peek();
          if (next == 'L' || next == 'R') {
            node.op = next == 'L' ? Op::tab_left : Op::tab_right;
            ++i;
          }
          if (!number(node.w)) return false;
          // Columns count from 1, so T0 is refused, whereas TL0 and TR0 are accepted as moves by
          // nothing.
          if (node.op == Op::tab && node.w < 1) return false;
          break;
        }
        case 'A':
          node.op = Op::text;
          if (!number(node.w)) node.w = -1;
          if (node.w == 0) return false;
          break;
        case 'I':
          node.op = Op::integer;
          if (!number(node.w) || node.w == 0) return false;
          node.d = -1;
          if (peek() == '.') {
            ++i;
            if (!number(node.d)) return false;
          }
          break;
        case 'F':
          node.op = Op::fixed;
          if (!real_spec(node, false)) return false;
          break;
        case 'E':
          node.op = Op::exp;
          if (peek() == 'S') {
            ++i;
            node.op = Op::sci;
          }
          if (!real_spec(node, true)) return false;
          break;
        case 'G':
          node.op = Op::general;
          if (!real_spec(node, true)) return false;
          break;
        default:
          return false;
      }
      nodes.push_back(node);
    }
  }
};

// One record being written, with the Tn/TLn/TRn/nX position.
struct Record {
  Record(std::string& out) : out(out), start(out.size()) {}
  std::string& out;
  size_t start;
  size_t pos = 0;  // columns from the record's start
  std::string scratch;

  size_t length() const { return out.size() - start; }

  // Appends a field produced by put into the record at pos.
  template <typename Put>
  void field(Put put) {
    if (pos >= length()) {
      out.append(pos - length(), ' ');
      put(out);
      pos = length();
      return;
    }
    // After a move left the field overwrites what the record holds.
    scratch.clear();
    put(scratch);
    // With "abcdef" written and T2 before "X", pos is 1 and the overlap 1, giving "aXcdef". A
    // field longer than what remains overwrites up to the end and appends the rest.
    const size_t at = start + pos;
    const size_t overlap = std::min(scratch.size(), out.size() - at);
    out.replace(at, overlap, scratch.data(), overlap);
    out.append(scratch, overlap, std::string::npos);
    pos += scratch.size();
  }

  void end() {
    out.push_back('\n');
    start = out.size();
    pos = 0;
  }
};

struct Runner {
  Runner(const std::vector<Node>& nodes, std::span<const Item> items, std::string& out)
      : nodes(nodes),
        items(items),
        record(out),
        steps_left(1000000 + 64 * static_cast<int64_t>(nodes.size()) * static_cast<int64_t>(items.size())) {}
  const std::vector<Node>& nodes;
  std::span<const Item> items;
  size_t next_item = 0;
  // Stays in force until the next P, through later groups and repeated passes as well.
  int scale = 0;
  Record record;
  bool stopped = false;
  // Nested repeat counts of a malformed format could ask for endless work or
  // a record of terabytes; no format of this system comes near these bounds.
  int64_t steps_left;
  static constexpr size_t kMaxRecord = size_t{1} << 26;

  // Writes one data item with its descriptor; false on a type mismatch.
  bool data(const Node& node) {
    const Item& item = items[next_item++];
    switch (node.op) {
      case Op::text: {
        const auto* text = std::get_if<std::string_view>(&item);
        if (!text) return false;
        record.field([&](std::string& o) { put_text(o, *text, node.w); });
        return true;
      }
      case Op::integer: {
        const auto* v = std::get_if<int64_t>(&item);
        if (!v) return false;
        record.field([&](std::string& o) { put_int(o, *v, node.w, node.d); });
        return true;
      }
      default:
        break;
    }
    if (node.op == Op::general) {
      if (const auto* v = std::get_if<int64_t>(&item)) {
        record.field([&](std::string& o) { put_int(o, *v, node.w); });
        return true;
      }
    }
    const auto* v = std::get_if<double>(&item);
    if (!v) return false;
    const int k = scale;
    record.field([&](std::string& o) {
      switch (node.op) {
        case Op::fixed: put_fixed(o, *v, node.w, node.d, k); break;
        case Op::exp: put_exp(o, *v, node.w, node.d, node.e, k); break;
        case Op::sci: put_sci(o, *v, node.w, node.d, node.e); break;
        default: put_general(o, *v, node.w, node.d, node.e, k); break;
      }
    });
    return true;
  }

  // Runs nodes [from, to); false on a type error. Sets stopped when a data
  // descriptor or a colon finds no item left.
  bool run(int from, int to) {
    for (int n = from; n < to && !stopped; ++n) {
      const Node& node = nodes[static_cast<size_t>(n)];
      if (node.op == Op::group_open) {
        for (int r = 0; r < node.repeat && !stopped; ++r) {
          if (--steps_left < 0 || !run(n + 1, node.match)) return false;
        }
        // Continues at the closing parenthesis, which the loop's increment then steps over.
        n = node.match;
        continue;
      }
      for (int r = 0; r < node.repeat && !stopped; ++r) {
        // Tested before the step, so a column moved too far is refused before a field would fill
        // the gap with blanks.
        if (--steps_left < 0 || record.pos > kMaxRecord || record.length() > kMaxRecord) return false;
        if (is_data(node.op)) {
          // Literals ahead of this descriptor have been written by now; those after it are not.
          if (next_item == items.size()) {
            stopped = true;
            break;
          }
          if (!data(node)) return false;
          continue;
        }
        switch (node.op) {
          case Op::literal:
            record.field([&](std::string& o) { put_literal(o, node); });
            break;
          case Op::blanks:
            record.pos += static_cast<size_t>(node.w);
            break;
          case Op::tab:
            record.pos = static_cast<size_t>(node.w - 1);
            break;
          case Op::tab_left:
            record.pos = record.pos > static_cast<size_t>(node.w) ? record.pos - static_cast<size_t>(node.w) : 0;
            break;
          case Op::tab_right:
            record.pos += static_cast<size_t>(node.w);
            break;
          case Op::slash:
            record.end();
            break;
          case Op::colon:
            // With items left the colon does nothing. With none left it keeps the literals behind
            // it from being written.
            if (next_item == items.size()) stopped = true;
            break;
          case Op::scale:
            scale = node.w;
            break;
          default:
            break;
        }
      }
    }
    return true;
  }
};

}  // namespace

bool format(std::string& out, std::string_view fmt, std::span<const Item> items) {
  Parser parser;
  parser.s = fmt;
  if (!parser.parse()) return false;
  const std::vector<Node>& nodes = parser.nodes;
  // Reversion restarts at the last group opened at the top level, with its repeat count.
  int revert = 0;
  // In "(I3,(I4,I5))" the inner group is node 2, so revert is 2. Five items give a first record
  // with three of them and a second, run from node 2, with the other two. Without an inner group
  // revert stays 0 and the whole format is repeated.
  for (int n = 1, depth = 0; n + 1 < static_cast<int>(nodes.size()); ++n) {
    if (nodes[static_cast<size_t>(n)].op == Op::group_open) {
      if (depth == 0) revert = n;
      ++depth;
    } else if (nodes[static_cast<size_t>(n)].op == Op::group_close) {
      --depth;
    }
  }
  Runner runner(nodes, items, out);
  const int end = nodes[0].match;
  if (!runner.run(1, end)) return false;
  while (!runner.stopped && runner.next_item < items.size()) {
    const size_t before = runner.next_item;
    runner.record.end();
    if (revert == 0) {
      if (!runner.run(1, end)) return false;
    } else {
      if (!runner.run(revert, end)) return false;
    }
    // A format without data descriptors would never use up the items.
    if (runner.next_item == before) return false;
  }
  // The last record is ended even when empty, so "()" without items gives a single newline.
  runner.record.end();
  return true;
}

std::string format(std::string_view fmt, std::span<const Item> items) {
  std::string out;
  // Drops the records written before an error, so that a failure never returns partial output.
  if (!format(out, fmt, items)) out.clear();
  return out;
}

}  // namespace edit
