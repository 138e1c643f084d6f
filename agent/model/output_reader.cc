#include "agent/model/output_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "agent/case/text.h"
#include "agent/model/file_text.h"
#include "agent/model/name_lookup.h"
#include "common/number_read.h"

namespace qj {

namespace {

// Message numbers of the output reader.
constexpr int MSG_UNREFERENCED = 45;
constexpr int MSG_BAD_ITEM = 64;
constexpr int MSG_OUTPUT_OPEN = 65;
constexpr int MSG_UNEXPECTED_END = 66;
constexpr int MSG_NO_SECONDARY = 67;
constexpr int MSG_NO_CLOSING_MARKER = 68;
constexpr int MSG_NO_WHITESPACE = 69;
constexpr int MSG_TAB_BEYOND_END = 70;
constexpr int MSG_CONTINUATION_LATE = 72;
constexpr int MSG_CONTINUATION_FIRST = 73;
constexpr int MSG_BAD_TAB = 74;
constexpr int MSG_BAD_LINE_ADVANCE = 75;
constexpr int MSG_TAB_BACKWARDS = 81;
constexpr int MSG_BAD_NUMBER = 82;
constexpr int MSG_UNKNOWN_OBSERVATION = 84;
constexpr int MSG_NOT_FOUND = 88;

constexpr std::string_view DUMMY = "dum";

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// One item of an instruction line: columns start..end (0-based, inclusive).
struct Item {
  size_t start = 0;
  size_t end = 0;
  bool capital = true;  // false only where the split ahead found no capital inside
};

enum class Split { item, none, no_closing_marker };

// The next item of line after position cursor; a marker item runs to the
// next marker.
Split next_line_item(std::string_view line, size_t& cursor, char marker, Item& item) {
  size_t i = cursor;
  while (i < line.size() && is_blank_or_tab(line[i])) ++i;
  if (i >= line.size()) return Split::none;
  item.start = i;
  if (line[i] == marker) {
    size_t close = i + 1 < line.size() ? line.find(marker, i + 1) : std::string_view::npos;
    if (close == std::string_view::npos) return Split::no_closing_marker;
    item.end = close;
  } else {
    size_t j = i;
    while (j + 1 < line.size() && !is_blank_or_tab(line[j + 1])) ++j;
    item.end = j;
  }
  cursor = item.end + 1;
  return Split::item;
}

// The next item of stored line s as split ahead into items; cursor counts
// the items of the store.
Split next_split_item(const InstructionItems& items, size_t s, size_t& cursor, Item& item) {
  if (cursor == items.line_first[s + 1]) {
    return items.unclosed[s] ? Split::no_closing_marker : Split::none;
  }
  item = {items.first[cursor], items.last[cursor], items.capital[cursor] != 0};
  ++cursor;
  return Split::item;
}

// Do the stored items belong to the stored lines (a store filled by hand
// has none)?
bool has_items(const InstructionStore& store) {
  const size_t lines = store.line_start.size();
  return store.items.line_first.size() == lines + 1 && store.items.unclosed.size() == lines &&
         store.items.first.size() == store.items.line_first.back() &&
         store.items.last.size() == store.items.first.size() &&
         store.items.capital.size() == store.items.first.size();
}

// Meets every item of every stored line as a pass does, each line with its
// file's marker, split as met or taken from store.items (split_ahead):
// on_item(line, item, first item of its line, marker) up to a marker
// line's item or a marker item that has no closing marker, then
// on_line_end(s, how the line ended).
template <typename OnItem, typename OnLineEnd>
void walk_items(const InstructionStore& store, bool split_ahead, OnItem on_item,
                OnLineEnd on_line_end) {
  char marker = store.marker.empty() ? ' ' : store.marker[0];
  size_t files = 0;
  for (int s = 0; s < store.line_count(); ++s) {
    const std::string_view line = store.line(s);
    const size_t line_s = static_cast<size_t>(s);
    size_t cursor = split_ahead ? store.items.line_first[line_s] : 0;
    auto next = [&](Item& item) {
      return split_ahead ? next_split_item(store.items, line_s, cursor, item)
                         : next_line_item(line, cursor, marker, item);
    };
    Item item;
    Split split;
    for (bool first = true; (split = next(item)) == Split::item; first = false) {
      on_item(line, item, first, marker);
      if (line[item.start] == MARKER_LINE_CODE) {
        if (files < store.marker.size()) marker = store.marker[files];
        ++files;
        break;
      }
    }
    on_line_end(s, split);
  }
}

}  // namespace

// Lowering a name in a line being carried out touches none of the
// characters that its later items are split from.
void split_instruction_items(InstructionStore& store) {
  InstructionItems& items = store.items;
  items.first.clear();
  items.last.clear();
  items.capital.clear();
  items.line_first.assign(1, 0);
  items.unclosed.assign(store.line_start.size(), 0);
  walk_items(
      store, false,
      [&](std::string_view line, Item item, bool, char) {
        items.first.push_back(static_cast<uint32_t>(item.start));
        items.last.push_back(static_cast<uint32_t>(item.end));
        const std::string_view inside = line.substr(item.start + 1, item.end - item.start);
        items.capital.push_back(
            std::any_of(inside.begin(), inside.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
      },
      [&](int s, Split split) {
        items.unclosed[static_cast<size_t>(s)] = split == Split::no_closing_marker;
        items.line_first.push_back(static_cast<uint32_t>(items.first.size()));
      });
}

namespace {

// The name of a free observation item, as written between its two "!".
std::string_view free_item_name(std::string_view line, Item item) {
  return line.substr(item.start + 1, item.end > item.start ? item.end - item.start - 1 : 0);
}

// Is the free observation item the dummy "dum" (in any letter case)?
bool is_dummy(std::string_view line, Item item) {
  const std::string_view name = free_item_name(line, item);
  return std::equal(name.begin(), name.end(), DUMMY.begin(), DUMMY.end(),
                    [](char c, char d) { return to_lower_ascii(c) == d; });
}

// A first pass's lookup of its references' names, kept across them in
// instruction order: the hint carries from one name to the next, so that
// names cited in case order cost one comparison each, and a name that the
// case repeats is found where that order leads, not where a fresh search
// would.
struct ReferenceLookup {
  NameLookup index;
  int hint = 1;
  std::string name;  // work space
};

// The number of the observation that a reference item's name (as written)
// gives, cut to 20 characters and lowered; 0 when the case has none.
int look_up_reference(ReferenceLookup& lookup, const std::vector<std::string>& obs_name,
                      std::string_view name) {
  lookup.name.assign(name.substr(0, std::min<size_t>(name.size(), OBS_NAME_LENGTH)));
  return find_name(lookup.index, obs_name, lookup.hint, lookup.name) == 0 ? lookup.hint : 0;
}

bool read_int(std::string_view field, int& value) {
  if (field.empty()) return false;
  int32_t v = 0;
  if (!edit::read_int_field(field, v)) return false;
  value = v;
  return true;
}

// n1:n2 from the characters of an item after its closing bracket.
bool read_column_range(std::string_view rest, int& n1, int& n2) {
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  return read_int(rest.substr(0, colon), n1) && read_int(rest.substr(colon + 1), n2);
}

// What a first pass reads from the text of a line-advance item (whole):
// its count. False where it refuses the item.
bool stated_advance(std::string_view whole, int& n) { return read_int(whole.substr(1), n); }

// The same for the columns n1:n2 of a fixed or semi-fixed item, after the
// closing bracket at close.
bool stated_columns(std::string_view whole, size_t close, int& n1, int& n2) {
  return read_column_range(whole.substr(close + 1), n1, n2) && n1 >= 1;
}

// The cache slots that the stored instructions use, counted as a pass
// meets their items, with what a first pass would write into them.
struct CacheSlots {
  std::vector<int> references;     // each reference's observation number
  std::vector<int> line_advances;  // each advance's count
  struct Columns {
    size_t slot;  // the reference of a fixed or semi-fixed item
    int first, last;
  };
  std::vector<Columns> column_slots;
  bool stated = true;  // false: a name, an advance or a column range that a first pass refuses
};

CacheSlots cache_slots(const InstructionStore& store, const std::vector<std::string>& obs_name) {
  CacheSlots slots;
  ReferenceLookup lookup;
  auto refer = [&](std::string_view name) {
    const int index = look_up_reference(lookup, obs_name, name);
    slots.stated &= index != 0;
    slots.references.push_back(index);
  };
  walk_items(
      store, has_items(store),
      [&](std::string_view line, Item item, bool first, char marker) {
        const std::string_view whole = line.substr(item.start, item.end - item.start + 1);
        const char c = whole[0];
        if (c == MARKER_LINE_CODE) return;
        if (c == 'l' || c == 'L') {
          int n = 0;
          slots.stated &= stated_advance(whole, n);
          slots.line_advances.push_back(n);
        } else if (c == marker || (first && c == '&')) {
          return;
        } else if (c == '[' || c == '(') {
          CacheSlots::Columns columns{slots.references.size(), 0, 0};
          const size_t close = whole.find(c == '[' ? ']' : ')', 1);
          if (close == std::string_view::npos) {
            slots.stated = false;
            slots.references.push_back(0);
          } else {
            refer(whole.substr(1, close - 1));
            slots.stated &= stated_columns(whole, close, columns.first, columns.last);
          }
          slots.column_slots.push_back(columns);
        } else if (c == '!' && !is_dummy(line, item)) {
          refer(free_item_name(line, item));
        }
      },
      [](int, Split) {});
  return slots;
}

// Does line, padded with blanks, hold t? Returns the 0-based start.
size_t find_padded(std::string_view line, std::string_view t) {
  size_t p = line.find(t);
  if (p != std::string_view::npos || t.empty() || t.back() != ' ') return p;
  // A text that ends in blanks may run into the blanks after the line's end.
  size_t keep = static_cast<size_t>(trimmed_length(t));
  for (size_t start = line.size() >= t.size() ? line.size() - t.size() + 1 : 0;
       start <= line.size(); ++start) {
    std::string_view tail = line.substr(start);
    if (tail.size() >= keep && tail.substr(0, keep) == t.substr(0, keep) &&
        tail.substr(keep).find_first_not_of(' ') == std::string_view::npos) {
      return start;
    }
  }
  return std::string_view::npos;
}

class Interpreter {
 public:
  Interpreter(const InstructionStore& store, const CaseDef& case_def, ReaderCaches& caches,
              std::vector<double>& outputs, int missing_output_ok, bool first_pass,
              ErrorBuffer& err, FileUnits& units, std::FILE* console, bool split_ahead)
      : split_ahead_(split_ahead && has_items(store)),
        store_(store),
        case_(case_def),
        caches_(caches),
        outputs_(outputs),
        missing_output_ok_(missing_output_ok),
        first_pass_(first_pass),
        err_(err),
        units_(units),
        console_(console),
        file_(caches.file_buffer) {}

  int run();

 private:
  enum class Flow { next_item, next_line, restart_line, back_one_line };

  // Message helpers: each returns the result to end the call with.
  int context_fault(int number, int result) {
    message_with_location(err_, number, LocationKind::instruction, ins_, 0, "");
    return result;
  }
  int located_fault(int number, int result) {
    message_with_location(err_, number, LocationKind::instruction_at_line_of_file, ins_,
                          line_number_, "");
    return result;
  }
  int file_fault(int number) {
    message_with_location(err_, number, LocationKind::instruction_and_name2, ins_, 0, "");
    return READ_OUTPUT_MISMATCH;
  }
  // index 0 names the dummy. The name is looked up only here, so that a
  // run touches no observation name.
  int observation_fault(int number, int index) {
    std::string_view name = index == 0 ? DUMMY : std::string_view(case_.obs_name[index - 1]);
    message_with_location(err_, number, LocationKind::name_at_line_of_file, name, line_number_, "");
    return READ_OUTPUT_MISMATCH;
  }

  int carry_out(Item item, size_t& cursor, Flow& flow);
  int marker_line(Item item);
  int primary_marker(std::string_view text);
  int line_advance(Item item);
  int tab(Item item);
  int whitespace();
  int free_observation(Item item, size_t& cursor);
  int fixed_observation(Item item, bool semi);
  int skip_item(Item item, Flow& flow);

  int next_reference(std::string_view name, int& index);
  // The next item of the current instruction line; cursor counts the items.
  Split next_item(size_t& cursor, Item& item) const {
    if (!split_ahead_) return next_line_item(ins_, cursor, marker_, item);
    return next_split_item(store_.items, line_s_, cursor, item);
  }
  void lower_name(size_t start, size_t length);
  bool plain_word(size_t b, double& value);
  bool read_field(size_t b, size_t e, double& value);
  void store_value(int index, double value) {
    if (index > 0) outputs_[index - 1] = value;
  }
  bool next_output_line(std::string_view& raw) {
    if (!next_line(text_, file_pos_, raw)) return false;
    ++line_number_;
    return true;
  }
  void make_current(std::string_view raw, bool may_hold_tab = true) {
    line_ = raw;
    if (may_hold_tab && std::memchr(raw.data(), '\t', raw.size())) {
      expanded_.assign(raw);
      expand_tabs(expanded_);
      line_ = expanded_;
    }
    mlen_ = static_cast<size_t>(trimmed_length(line_));
    c_ = 0;
    line_current_ = true;
  }
  bool first_line_of_file(int s) const {
    return s == 0 || (!store_.line(s - 1).empty() && store_.line(s - 1)[0] == MARKER_LINE_CODE);
  }
  template <typename T>
  static void put_slot(std::vector<T>& cache, size_t slot, T value) {
    if (slot >= cache.size()) cache.resize(slot + 1);
    cache[slot] = value;
  }

  const bool split_ahead_;  // items from store_.items, else split as they are met
  const InstructionStore& store_;
  const CaseDef& case_;
  ReaderCaches& caches_;
  std::vector<double>& outputs_;
  const int missing_output_ok_;
  const bool first_pass_;
  ErrorBuffer& err_;
  FileUnits& units_;
  std::FILE* console_;

  // The instruction line being carried out: the stored line itself until a
  // free item's name must be lowered, then a copy that is.
  std::string_view ins_;
  std::string lowered_ins_;
  size_t line_s_ = 0;  // its number
  char marker_ = ' ';
  int files_seen_ = 0;

  // The buffer keeps its size from run to run, so that reading a file of
  // the same length again writes each byte once; text_ is what it holds
  // of the current model output file, whole.
  std::string& file_;
  std::string_view text_;
  size_t file_pos_ = 0;
  int line_number_ = 0;
  // The current model output line, where the reader may lower its letters:
  // in place in the file buffer, whose lines are each made current once, or
  // its copy with the tabs expanded.
  std::string_view line_;
  std::string expanded_;
  char* line_chars() { return const_cast<char*>(line_.data()); }
  size_t mlen_ = 0;   // its trimmed length
  size_t c_ = 0;      // columns consumed on it

  bool line_current_ = false;
  bool retry_allowed_ = false;
  bool going_back_ = false;
  bool skip_ = false;
  size_t j_ = 0;  // references so far
  size_t k_ = 0;  // line advances so far
  ReferenceLookup lookup_;
  std::vector<char> referenced_;
};

int Interpreter::run() {
  outputs_.assign(static_cast<size_t>(case_.nobs), OBS_NOT_READ);
  referenced_.assign(static_cast<size_t>(case_.nobs), 0);
  if (!store_.marker.empty()) marker_ = store_.marker[0];
  const int lines = store_.line_count();
  int s = 0;
  while (s < lines) {
    ins_ = store_.line(s);
    line_s_ = static_cast<size_t>(s);
    size_t cursor = split_ahead_ ? store_.items.line_first[line_s_] : 0;
    bool first_item = true;
    Flow flow = Flow::next_item;
    while (flow == Flow::next_item) {
      Item item;
      Split split = next_item(cursor, item);
      if (split == Split::no_closing_marker) {
        return context_fault(MSG_NO_CLOSING_MARKER, READ_INSTRUCTION_ERROR);
      }
      if (split == Split::none) {
        flow = Flow::next_line;
        break;
      }
      if (skip_) {
        if (int r = skip_item(item, flow); r != 0) return r;
        continue;
      }
      if (first_item) {
        first_item = false;
        if (ins_[item.start] == '&') {
          if (first_line_of_file(s)) {
            return context_fault(MSG_CONTINUATION_FIRST, READ_INSTRUCTION_ERROR);
          }
          if (going_back_) flow = Flow::back_one_line;
          continue;
        }
        line_current_ = false;
        retry_allowed_ = true;
        going_back_ = false;
      }
      if (int r = carry_out(item, cursor, flow); r != 0) return r;
    }
    if (flow == Flow::back_one_line) {
      s -= 1;
    } else if (flow != Flow::restart_line) {
      s += 1;
    }
  }
  if (skip_) return READ_OUTPUT_MISMATCH;
  // Caches that a later pass follows (a starter file's among them) may
  // name one observation twice and another never: no value is sent unread.
  for (int o = 0; o < case_.nobs; ++o) {
    if (referenced_[o]) continue;
    message_with_location(err_, MSG_UNREFERENCED, LocationKind::name, case_.obs_name[o], 0, "");
    return first_pass_ ? READ_UNREFERENCED : READ_INSTRUCTION_ERROR;
  }
  return READ_OK;
}

int Interpreter::carry_out(Item item, size_t& cursor, Flow& flow) {
  const char first = ins_[item.start];
  if (first == MARKER_LINE_CODE) {
    flow = Flow::next_line;
    return marker_line(item);
  }
  if (first == 'l' || first == 'L') return line_advance(item);
  if (first == marker_) {
    std::string_view text = ins_.substr(item.start + 1, item.end - item.start - 1);
    if (!line_current_) return primary_marker(text);
    size_t p = c_ < mlen_ ? line_.substr(c_, mlen_ - c_).find(text) : std::string_view::npos;
    if (p != std::string_view::npos) {
      c_ = c_ + p + text.size();
      return 0;
    }
    if (!retry_allowed_) return located_fault(MSG_NO_SECONDARY, READ_OUTPUT_MISMATCH);
    // Only markers since the primary marker: look for it again further on.
    going_back_ = true;
    flow = Flow::restart_line;
    return 0;
  }
  if (first == '&') return context_fault(MSG_CONTINUATION_LATE, READ_INSTRUCTION_ERROR);
  if (first == 'w' || first == 'W') return whitespace();
  if (first == 't' || first == 'T') return tab(item);
  if (first == '[' || first == '(') return fixed_observation(item, first == '(');
  if (first == '!') return free_observation(item, cursor);
  return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
}

int Interpreter::marker_line(Item item) {
  text_ = {};
  file_pos_ = 0;
  std::string_view rest = ins_.substr(item.start + 1);
  size_t lead = rest.find_first_not_of(' ');
  err_.current_file_name = lead == std::string_view::npos ? "" : std::string(rest.substr(lead));
  if (static_cast<size_t>(files_seen_) < store_.marker.size()) marker_ = store_.marker[files_seen_];
  ++files_seen_;
  line_number_ = 0;
  // Until a primary marker or line advance reads a line of this file, the
  // items work on an empty line.
  line_ = {};
  mlen_ = 0;
  c_ = 0;
  if (open_file(units_, err_, UNIT_MODEL_FILE, 'r', "", MSG_OUTPUT_OPEN) != 0) {
    if (missing_output_ok_ != 1) return READ_OUTPUT_MISMATCH;
    std::fprintf(console_, " *** File %s not written by model ***\n",
                 std::string(trim_right(err_.current_file_name)).c_str());
    skip_ = true;
    return 0;
  }
  if (!skip_) {
    read_whole_file(unit_file(units_, UNIT_MODEL_FILE), file_);
    text_ = file_;
  }
  close_unit(units_, UNIT_MODEL_FILE);
  return 0;
}

int Interpreter::primary_marker(std::string_view text) {
  std::string_view raw;
  for (;;) {
    if (!next_output_line(raw)) return file_fault(MSG_UNEXPECTED_END);
    if (std::memchr(raw.data(), '\t', raw.size())) {
      make_current(raw);
      size_t p = find_padded(line_, text);
      if (p == std::string::npos) continue;
      c_ = p + text.size();
      return 0;
    }
    size_t p = find_padded(raw, text);
    if (p == std::string_view::npos) continue;
    make_current(raw, false);
    c_ = p + text.size();
    return 0;
  }
}

int Interpreter::line_advance(Item item) {
  retry_allowed_ = false;
  const size_t slot = k_++;
  int n = 0;
  if (first_pass_) {
    if (!stated_advance(ins_.substr(item.start, item.end - item.start + 1), n)) {
      return context_fault(MSG_BAD_LINE_ADVANCE, READ_INSTRUCTION_ERROR);
    }
    put_slot(caches_.line_advance, slot, n);
  } else {
    if (slot >= caches_.line_advance.size()) {
      return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
    }
    n = caches_.line_advance[slot];
  }
  std::string_view raw;
  for (int skipped = 1; skipped < n; ++skipped) {
    if (!next_output_line(raw)) return file_fault(MSG_UNEXPECTED_END);
  }
  if (!next_output_line(raw)) return file_fault(MSG_UNEXPECTED_END);
  make_current(raw);
  return 0;
}

int Interpreter::tab(Item item) {
  retry_allowed_ = false;
  int n = 0;
  if (!read_int(ins_.substr(item.start + 1, item.end - item.start), n)) {
    return context_fault(MSG_BAD_TAB, READ_INSTRUCTION_ERROR);
  }
  if (n < static_cast<long>(c_)) return located_fault(MSG_TAB_BACKWARDS, READ_INSTRUCTION_ERROR);
  c_ = static_cast<size_t>(n);
  if (c_ > mlen_) return located_fault(MSG_TAB_BEYOND_END, READ_OUTPUT_MISMATCH);
  return 0;
}

int Interpreter::whitespace() {
  retry_allowed_ = false;
  if (c_ >= mlen_) return located_fault(MSG_NO_WHITESPACE, READ_OUTPUT_MISMATCH);
  size_t blank = line_.find(' ', c_);
  if (blank == std::string::npos || blank >= mlen_) {
    return located_fault(MSG_NO_WHITESPACE, READ_OUTPUT_MISMATCH);
  }
  c_ = line_.find_first_not_of(' ', blank);  // the column before it, counted from 1
  return 0;
}

// Lowers a free item's name in the instruction line, which the messages
// then show; the line is copied only when the name holds a capital.
void Interpreter::lower_name(size_t start, size_t length) {
  const std::string_view name = ins_.substr(start, length);
  if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return;
  if (ins_.data() != lowered_ins_.data()) {
    lowered_ins_.assign(ins_);
    ins_ = lowered_ins_;
  }
  for (size_t i = start; i < start + length; ++i) {
    lowered_ins_[i] = to_lower_ascii(lowered_ins_[i]);
  }
}

// The observation number of the next reference: looked up and cached on a
// first pass, taken from the cache later. 0 or the result to end with.
int Interpreter::next_reference(std::string_view name, int& index) {
  const size_t slot = j_++;
  if (first_pass_) {
    index = look_up_reference(lookup_, case_.obs_name, name);
    if (index == 0) {
      std::string shown(name);  // a fixed item's name is not lowered in the line
      lower_case(shown);
      message_with_location(err_, MSG_UNKNOWN_OBSERVATION, LocationKind::instruction_and_name2,
                            ins_, 0, shown);
      return READ_INSTRUCTION_ERROR;
    }
    put_slot(caches_.obsref_index, slot, index);
    referenced_[index - 1] = 1;
    return 0;
  }
  // Caches that do not fit these instructions (a starter file written for
  // others) are refused rather than followed out of bounds.
  if (slot >= caches_.obsref_index.size())
    return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
  index = caches_.obsref_index[slot];
  if (index < 1 || index > case_.nobs) return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
  referenced_[index - 1] = 1;
  return 0;
}

// The common word, a plain number from column b (1-based) that ends
// before a blank or a comma or at the line's end, read in one pass: the
// cursor moves past it and its exponent letter is lower-cased as
// read_field would. False, with nothing changed, for any other word.
bool Interpreter::plain_word(size_t b, double& value) {
  char* const line = line_chars();
  char* const start = line + (b - 1);
  const char* const end = line + mlen_;
  const char* stop = edit::scan_plain_real(start, end, value);
  if (stop == nullptr || (stop < end && *stop != ' ' && *stop != ',')) return false;
  // The only letter a plain number holds stands before its exponent's
  // digits and sign.
  char* c = const_cast<char*>(stop) - 1;
  while (c > start && static_cast<unsigned>(*c - '0') <= 9) --c;
  if (c > start && (*c == '+' || *c == '-')) --c;
  if (*c == 'E' || *c == 'D') *c = static_cast<char>(*c + ('a' - 'A'));
  c_ = static_cast<size_t>(stop - line);
  return true;
}

// Columns b..e (1-based) of the current line as a number; the field is
// lower-cased in place first.
bool Interpreter::read_field(size_t b, size_t e, double& value) {
  if (b < 1 || e < b || e > line_.size()) return false;
  char* field = line_chars() + (b - 1);
  const size_t width = e - b + 1;
  // The common field, a plain number, holds no letter but its exponent's.
  if (edit::read_plain_real_field(std::string_view(field, width), value)) {
    for (size_t i = 0; i < width; ++i) {
      if (field[i] == 'E' || field[i] == 'D') field[i] = static_cast<char>(field[i] + ('a' - 'A'));
    }
    return true;
  }
  bool has_n = false;
  for (size_t i = 0; i < width; ++i) {
    char& c = field[i];
    c = to_lower_ascii(c);
    has_n |= c == 'n';
  }
  std::string_view text(field, width);
  if (has_n && text.find("nan") != std::string_view::npos) return false;
  return edit::read_real_field(text, value);
}

int Interpreter::free_observation(Item item, size_t& cursor) {
  retry_allowed_ = false;
  if (item.capital) lower_name(item.start + 1, free_item_name(ins_, item).size());
  const std::string_view name = free_item_name(ins_, item);
  const bool dummy = name == DUMMY;
  int index = 0;
  if (!dummy) {
    if (int r = next_reference(name, index); r != 0) return r;
  }
  const size_t c0 = c_;
  if (c0 >= mlen_) return observation_fault(MSG_NOT_FOUND, index);
  size_t b = line_.find_first_not_of(' ', c0) + 1;
  double value = 0.0;
  if (plain_word(b, value)) {
    store_value(index, value);
    return 0;
  }
  size_t e = b;  // the word ends before a blank or a comma, or at the line's end
  while (e < mlen_ && line_[e] != ' ' && line_[e] != ',') ++e;
  c_ = e;
  if (read_field(b, e, value)) {
    store_value(index, value);
    return 0;
  }
  // The word holds more than the number: the next item must be the marker
  // text that ends it.
  Item next;
  Split split = next_item(cursor, next);
  if (split == Split::no_closing_marker) {
    return context_fault(MSG_NO_CLOSING_MARKER, READ_INSTRUCTION_ERROR);
  }
  if (split == Split::none || ins_[next.start] != marker_) {
    return observation_fault(MSG_BAD_NUMBER, index);
  }
  std::string_view text = ins_.substr(next.start + 1, next.end - next.start - 1);
  size_t p = line_.substr(c0, mlen_ - c0).find(text);
  if (p == std::string_view::npos) return observation_fault(MSG_BAD_NUMBER, index);
  e = c0 + p;  // the column before the text
  if (e < b) return observation_fault(MSG_BAD_NUMBER, index);
  if (!read_field(b, e, value)) return observation_fault(MSG_BAD_NUMBER, index);
  store_value(index, value);
  c_ = e;
  return 0;
}

int Interpreter::fixed_observation(Item item, bool semi) {
  retry_allowed_ = false;
  const size_t slot = j_;
  int n1 = 0, n2 = 0, index = 0;
  if (first_pass_) {
    std::string_view whole = ins_.substr(item.start, item.end - item.start + 1);
    size_t close = whole.find(semi ? ')' : ']', 1);
    if (close == std::string_view::npos) {
      ++j_;
      return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
    }
    if (int r = next_reference(whole.substr(1, close - 1), index); r != 0) return r;
    if (!stated_columns(whole, close, n1, n2)) {
      return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
    }
    put_slot(caches_.obsref_first_col, slot, n1);
    put_slot(caches_.obsref_last_col, slot, n2);
  } else {
    if (int r = next_reference("", index); r != 0) return r;
    if (slot >= caches_.obsref_first_col.size() || slot >= caches_.obsref_last_col.size()) {
      return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
    }
    n1 = caches_.obsref_first_col[slot];
    n2 = caches_.obsref_last_col[slot];
    if (n1 < 1) return context_fault(MSG_BAD_ITEM, READ_INSTRUCTION_ERROR);
  }
  const size_t first = static_cast<size_t>(n1);
  if (first > mlen_) return observation_fault(MSG_NOT_FOUND, index);
  if (n2 < n1) return observation_fault(MSG_NOT_FOUND, index);
  size_t e = std::min(static_cast<size_t>(n2), mlen_);
  size_t b = first;
  auto blank = [&](size_t column) { return line_[column - 1] == ' '; };
  if (!semi) {
    size_t c = first;
    while (c <= e && blank(c)) ++c;
    if (c > e) return observation_fault(MSG_NOT_FOUND, index);
  } else {
    if (blank(e)) {
      while (e >= first && blank(e)) --e;
      if (e < first) return observation_fault(MSG_NOT_FOUND, index);
    } else {
      while (e < mlen_ && !blank(e + 1)) ++e;
    }
    if (first == 1) {
      b = 1;
    } else if (blank(first)) {
      b = first + 1;
    } else {
      b = first;
      while (b > 1 && !blank(b - 1)) --b;
    }
  }
  double value = 0.0;
  if (!read_field(b, e, value)) return observation_fault(MSG_BAD_NUMBER, index);
  store_value(index, value);
  c_ = e;
  return 0;
}

// After a model output file was found missing: nothing is read, but the
// items are still split and counted and the later files still opened.
int Interpreter::skip_item(Item item, Flow& flow) {
  const char first = ins_[item.start];
  if (first == MARKER_LINE_CODE) {
    flow = Flow::next_line;
    return marker_line(item);
  }
  if (first == 'l' || first == 'L') {
    ++k_;
  } else if (first == '[' || first == '(') {
    ++j_;
  } else if (first == '!') {
    if (!is_dummy(ins_, item)) ++j_;
  }
  return 0;
}

}  // namespace

void expand_tabs(std::string& line) {
  const size_t length = static_cast<size_t>(trimmed_length(line));
  std::string out;
  out.reserve(length + 64);
  for (size_t i = 0; i < length; ++i) {
    if (line[i] != '\t') {
      out.push_back(line[i]);
      continue;
    }
    size_t stop = (out.size() / 8 + 1) * 8;
    out.append(stop - out.size(), ' ');
  }
  line.swap(out);
}

void size_reader_caches(ReaderCaches& caches, int nobs, int line_advance_count) {
  const size_t n = static_cast<size_t>(std::max(nobs, 0));
  caches.obsref_index.assign(n, 0);
  caches.obsref_first_col.assign(n, 0);
  caches.obsref_last_col.assign(n, 0);
  caches.line_advance.assign(static_cast<size_t>(std::max(line_advance_count, 1)), 0);
}

bool caches_fit_instructions(const InstructionStore& store, const ReaderCaches& caches,
                             const CaseDef& case_def) {
  const int nobs = case_def.nobs;
  const CacheSlots slots = cache_slots(store, case_def.obs_name);
  const size_t references = slots.references.size();
  if (!slots.stated || references != static_cast<size_t>(std::max(nobs, 0)) ||
      references > caches.obsref_index.size() ||
      slots.line_advances.size() > caches.line_advance.size()) {
    return false;
  }
  // A reference, a count or a range other than the text's would send every
  // later pass to other observations, lines or columns than the first pass:
  // values reported under the wrong names, or read from elsewhere.
  if (!std::equal(slots.references.begin(), slots.references.end(), caches.obsref_index.begin()) ||
      !std::equal(slots.line_advances.begin(), slots.line_advances.end(),
                  caches.line_advance.begin())) {
    return false;
  }
  for (const CacheSlots::Columns& columns : slots.column_slots) {
    const size_t j = columns.slot;
    if (j >= caches.obsref_first_col.size() || j >= caches.obsref_last_col.size()) return false;
    if (caches.obsref_first_col[j] != columns.first || caches.obsref_last_col[j] != columns.last) {
      return false;
    }
  }
  // Text that names an observation twice leaves another unread, which a
  // first pass refuses.
  std::vector<char> named(references, 0);
  for (const int index : slots.references) {
    if (index > nobs || named[index - 1]) return false;
    named[index - 1] = 1;
  }
  return true;
}

int read_model_output_files(const InstructionStore& store, const CaseDef& case_def,
                            ReaderCaches& caches, std::vector<double>& run_outputs,
                            int missing_output_ok, bool first_pass, ErrorBuffer& err,
                            FileUnits& units, std::FILE* console) {
  Interpreter interpreter(store, case_def, caches, run_outputs, missing_output_ok, first_pass, err,
                          units, console, true);
  return interpreter.run();
}

namespace reference {
int read_model_output_files(const InstructionStore& store, const CaseDef& case_def,
                            ReaderCaches& caches, std::vector<double>& run_outputs,
                            int missing_output_ok, bool first_pass, ErrorBuffer& err,
                            FileUnits& units, std::FILE* console) {
  Interpreter interpreter(store, case_def, caches, run_outputs, missing_output_ok, first_pass, err,
                          units, console, false);
  return interpreter.run();
}
}  // namespace reference

}  // namespace qj
