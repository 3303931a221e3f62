/*
 * Turns an argument list into stored arguments and variables, then answers searches over them. The
 * constructor runs Parse once: it goes through the arguments in order, expands their expressions,
 * prepends the current section and records what contains "=", so an expression sees only variables
 * defined before it. Expand finds the outermost expressions and hands their inside to Evaluate,
 * which splits it with SplitWords; that calls Evaluate again for nested expressions. Depth and
 * work counters shared through members bound this recursion. Afterwards search and next work on
 * the stored list through one shared cursor and a flag that remembers whether the last search
 * failed.
 */
#include "app/CommandLineParser.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

// These texts travel on as ordinary words when the failing expression is nested in another one.
// Arithmetic, for instance, finds no number at their start and counts them as 0.
const char* const MissingArguments = "<< ${ }: missing arguments>>";
const char* const FirstIndexOutOfRange = "<<1st index out of range>>";
const char* const SecondIndexOutOfRange = "<<2nd index out of range>>";
const char* const NestingTooDeep = "<< ${ }: nesting too deep>>";
const char* const TooManyExpansions = "<< ${ }: too many expansions>>";

std::string undefinedVariable(const std::string& name)
{
  return "<<${ } variable '" + name + "' undefined>>";
}

bool isBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A "${" opens a level only when at least one more character follows it: a
// "${" that ends the text is plain text.
bool opensLevel(const std::string& text, size_t i)
{
  return text[i] == '$' && i + 2 < text.size() && text[i + 1] == '{';
}

bool startsWith(const std::string& text, const char* start)
{
  return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

// The longest number at the start of the word (leading blanks skipped,
// trailing text ignored), read the same way whatever the process locale.
bool readNumber(const std::string& word, double& value)
{
  // Created once, at the first call, and kept for the life of the process, so that repeated reads
  // do not allocate a locale each time.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const char* begin = word.c_str();
  char* end = nullptr;
  value = strtod_l(begin, &end, cLocale);
  return end != begin;
}

double numberOr(const std::string& word, double fallback)
{
  double value;
  return readNumber(word, value) ? value : fallback;
}

// The nearest integer of a word that is a number in a range an index can
// take; false otherwise.
bool readIndex(const std::string& word, long& index)
{
  double value;
  // The bound is tested before rounding because lround has no defined result for a value that does
  // not fit a long. Halves round away from zero: "1.5" gives 2.
  if (!readNumber(word, value) || !std::isfinite(value) || std::fabs(value) > 1e15) return false;
  index = std::lround(value);
  return true;
}

std::string formatNumber(double value)
{
  char buffer[64];
  // The shape is fixed, with six digits after the point: 3 becomes "3.000000e+00". to_chars
  // ignores the locale and writes no terminating zero, hence the string built from the two
  // pointers.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6);
  return std::string(buffer, result.ptr);
}

std::vector<std::string> splitAt(const std::string& text, const std::string& separators)
{
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // A separator closes the current word only if it has characters, so runs of separators and
    // those at either end yield no empty words: "/a//b/" split at "/" gives "a" and "b".
    if (separators.find(c) != std::string::npos) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::vector<std::string> copyArguments(int argc, const char* const* argv)
{
  std::vector<std::string> arguments;
  // A null entry becomes an empty string instead of being left out, so the program name keeps
  // position 0 even when it is null.
  for (int i = 0; i < argc; ++i) arguments.push_back(argv && argv[i] ? argv[i] : "");
  return arguments;
}

}  // namespace

CommandLineParser::Variable::Variable(std::string name, const std::string& value, const std::string& separators)
    : Name(std::move(name))
{
  SetValue(value, separators);
}

void CommandLineParser::Variable::SetValue(const std::string& value, const std::string& separators)
{
  ValueText = value;
  Words = splitAt(value, separators);
}

const std::string* CommandLineParser::Variable::GetWord(size_t index) const
{
  return index < Words.size() ? &Words[index] : nullptr;
}

CommandLineParser::CommandLineParser(int argc, const char* const* argv, const char* separators)
    : CommandLineParser(copyArguments(argc, argv), separators)
{
}

CommandLineParser::CommandLineParser(const std::vector<std::string>& arguments, const char* separators)
{
  // Must come before Parse, which already splits variable values at these separators. A null
  // pointer keeps the default set.
  if (separators) m_Separators = separators;
  Parse(arguments);
}

void CommandLineParser::Parse(const std::vector<std::string>& arguments)
{
  if (arguments.empty()) return;
  // The program name is never a label, a variable or an expression.
  m_Arguments.push_back(arguments[0]);
  for (size_t k = 1; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (argument.empty()) continue;
    // Both counters limit the work of one argument, so they start afresh here; a costly argument
    // does not use up the allowance of the next.
    m_Expansions = 0;
    m_Replacements = 0;
    if (argument.size() > 1 && argument.front() == '[' && argument.back() == ']') {
      // The section takes the expanded label, while the stored argument keeps the label as
      // written, brackets included.
      SetSection(Expand(argument.substr(1, argument.size() - 2)));
      m_Arguments.push_back(argument);
    } else {
      // After "[a]", the argument "-v" is stored as "a/-v", and that full text is what search must
      // be given.
      m_Arguments.push_back(m_Section + Expand(argument));
    }
    // The test looks at the stored text, after expansion. The "=" signs in "${== 1 1}" are gone by
    // then and define nothing, whereas "x=${+ 1 2}" defines x as "3.000000e+00".
    if (m_Arguments.back().find('=') != std::string::npos) DefineVariable(m_Arguments.back());
  }
}

void CommandLineParser::SetSection(const std::string& label)
{
  // The label is resolved against the current section much like a relative path. From "a/b/",
  // "./c" leads to "a/b/c/", "../c" to "a/c/" and plain "c" to "c/"; an empty label returns to no
  // section at all.
  std::vector<std::string> levels = splitAt(m_Section, "/");
  std::string rest = label;
  if (startsWith(rest, "./")) {
    rest.erase(0, 2);
  } else if (startsWith(rest, "../")) {
    while (startsWith(rest, "../")) {
      // Going up from the top level has no effect, so surplus "../" parts are simply consumed.
      if (!levels.empty()) levels.pop_back();
      rest.erase(0, 3);
    }
  } else {
    levels.clear();
  }
  // Empty parts ("a//b", "a/") make no level.
  for (const std::string& level : splitAt(rest, "/")) levels.push_back(level);
  m_Section.clear();
  // The "/" after the last level lets callers put m_Section straight before a name; without levels
  // it stays empty and adds nothing.
  for (const std::string& level : levels) m_Section += level + "/";
}

void CommandLineParser::DefineVariable(const std::string& text)
{
  // The first "=" separates name and value, so "a=b=c" gives a the value "b=c". The caller has
  // checked that there is one.
  const size_t equal = text.find('=');
  const std::string name = text.substr(0, equal);
  const std::string value = text.substr(equal + 1);
  for (Variable& variable : m_Variables)
    if (variable.Name == m_Prefix + name) {
      // Redefining overwrites in place, which keeps names unique in the list; FindVariable relies
      // on that when it stops at the first match.
      variable.SetValue(value, m_Separators);
      return;
    }
  m_Variables.emplace_back(m_Prefix + name, value, m_Separators);
}

const CommandLineParser::Variable* CommandLineParser::FindVariable(const std::string& name) const
{
  for (const Variable& variable : m_Variables)
    if (variable.Name == name) return &variable;
  return nullptr;
}

const CommandLineParser::Variable* CommandLineParser::LookUp(const std::string& name) const
{
  // A variable of the current section hides one of the same name outside any section. Enclosing
  // sections are not tried: within "a/b/", x is looked for as "a/b/x" and then as "x".
  if (const Variable* variable = FindVariable(m_Prefix + m_Section + name)) return variable;
  return FindVariable(m_Prefix + name);
}

std::string CommandLineParser::Expand(const std::string& text)
{
  std::string result;
  int level = 0;
  size_t inside = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (opensLevel(text, i)) {
      // Only the outermost opening is remembered. For "${+ 1 ${* 2 3}}" Evaluate is called once
      // here, with "+ 1 ${* 2 3}", and SplitWords deals with the inner expression.
      if (level++ == 0) inside = i + 2;
      ++i;
    } else if (c == '}' && level > 0) {
      if (--level == 0) result += Evaluate(text.substr(inside, i - inside));
    } else if (level == 0) {
      result += c;
    }
  }
  // An unclosed "${" and what follows it are dropped.
  return result;
}

std::vector<std::string> CommandLineParser::SplitWords(const std::string& text, size_t expected)
{
  // A working copy, because nested expressions are replaced in it by their values while it is
  // being scanned.
  std::string work = text;
  std::vector<std::string> words;
  int level = 0;
  size_t open = 0;
  size_t i = 0;
  while (i < work.size() && isBlank(work[i])) ++i;
  size_t start = i;
  bool trailingBlank = false;
  while (i < work.size()) {
    const char c = work[i];
    if (isBlank(c) && level == 0) {
      // Blanks inside a nested expression do not get here, since the level is above 0 there.
      words.push_back(work.substr(start, i - start));
      while (i < work.size() && isBlank(work[i])) ++i;
      start = i;
      // Remembers that the text ended in blanks, so that no empty word is added for them after the
      // loop.
      trailingBlank = i == work.size();
    } else if (opensLevel(work, i)) {
      if (level++ == 0) open = i;
      i += 2;
    } else if (c == '}' && level > 0) {
      if (--level > 0) {
        ++i;
        continue;
      }
      // The nested expression is evaluated whole, as its own inside says;
      // its value joins the current word and is not read again.
      const std::string value = Evaluate(work.substr(open + 2, i - open - 2));
      // Scanning resumes behind the inserted value, so its blanks do not split it and a "${" in it
      // is not evaluated. With x holding "1 2", "${+ ${x} 1}" has the two words "1 2" and "1".
      work.replace(open, i + 1 - open, value);
      i = open + value.size();
    } else {
      ++i;
    }
  }
  // Empty or blank text gives one empty word here. The result therefore has at least one word, and
  // callers may read words[0] and words.back() without a check.
  if (!trailingBlank) words.push_back(work.substr(start));
  while (words.size() < expected) words.push_back(MissingArguments);
  return words;
}

std::string CommandLineParser::Evaluate(const std::string& inside)
{
  // Variables whose values hold expressions can refer to each other: bound
  // the depth so that no input exhausts the stack.
  if (m_Depth >= MaxDepth) return NestingTooDeep;
  // Lowers the depth again on whichever return is taken below, which keeps m_Depth balanced for
  // the expressions that follow.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(m_Depth);

  // Splitting also evaluates the nested expressions, so operands are computed before the operator
  // sees them, including the branch that a condition does not take. Missing operands are padded up
  // to the expected number.
  auto words = [&](size_t skip, size_t expected) { return SplitWords(inside.substr(skip), expected); };
  // The rest is returned untouched, nested expressions included. This is how a variable can come
  // to hold an expression that "!" evaluates later.
  if (startsWith(inside, ":")) return inside.substr(1);
  if (startsWith(inside, "&")) {
    std::string joined;
    for (const std::string& word : words(1, 1)) joined += word;
    return joined;
  }
  if (startsWith(inside, "<->")) {
    const std::vector<std::string> w = words(3, 3);
    return Replace(w[0], w[1], w[2]);
  }
  for (char op : {'+', '-', '*', '/', '^'})
    if (inside[0] == op) return Arithmetic(op, words(1, 2));
  for (const char* op : {"==", ">=", "<=", ">", "<"})
    if (startsWith(inside, op)) return Compare(op, words(std::char_traits<char>::length(op), 2));
  if (startsWith(inside, "??")) return Select(words(2, 2));
  if (startsWith(inside, "?")) return Condition(inside, words(1, 2));
  if (startsWith(inside, "!")) {
    size_t begin = 1;
    while (begin < inside.size() && isBlank(inside[begin])) ++begin;
    // Everything after the blanks is taken as the name, as it stands: it is neither split into
    // words nor evaluated.
    return ExpandedVariable(inside.substr(begin));
  }
  if (startsWith(inside, "@:")) return TextSubscription(words(2, 2));
  if (startsWith(inside, "@")) return WordSubscription(words(1, 2));
  // Without an operator, the first word names a variable whose value is returned as stored,
  // without expanding it.
  const std::string name = words(0, 1)[0];
  const Variable* variable = LookUp(name);
  return variable ? variable->ValueText : undefinedVariable(name);
}

std::string CommandLineParser::Replace(const std::string& text, const std::string& word,
                                       const std::string& replacement)
{
  // An empty word would be found at every position without consuming any text.
  if (word.empty()) return text;
  if (replacement.find(word) != std::string::npos) {
    // Searching again from the start would never run out: one pass over the
    // original text.
    std::string result;
    size_t from = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, from)) {
      result.append(text, from, at - from).append(replacement);
      from = at + word.size();
    }
    return result.append(text, from, std::string::npos);
  }
  // Each replacement searches again from the start.  The text before the
  // last replacement less one word length can hold no new occurrence, so it
  // is final; the rest is kept reversed, so that consuming its front and
  // putting the replacement there cost only what they touch.  The limits
  // stop texts that grow without end.
  const std::string reversedWord(word.rbegin(), word.rend());
  const std::string reversedReplacement(replacement.rbegin(), replacement.rend());
  std::string done;
  std::string rest(text.rbegin(), text.rend());
  // When either limit is reached, the text as replaced so far is returned. The last search, the
  // one that finds nothing, counts as well.
  for (size_t count = 0; count < MaxReplacements && m_Replacements < MaxArgumentReplacements; ++count) {
    ++m_Replacements;
    // The last match in the reversed text is the first one in reading order. With "aab", word "ab"
    // and replacement "b", the text becomes "ab" and then "b", because the "a" kept before the
    // match joins the new "b".
    const size_t found = rest.rfind(reversedWord);
    if (found == std::string::npos) break;
    // Checked before the change, so a replacement that would take the whole beyond the limit is
    // not made.
    if (done.size() + rest.size() - word.size() + replacement.size() > MaxReplacedLength) break;
    const size_t at = rest.size() - found - word.size();  // position in the text still open
    // A new occurrence must touch the replacement, so it can begin at most word.size() - 1
    // characters before it. Only these stay open; what lies further left moves to done.
    const size_t kept = std::min(at, word.size() - 1);
    const size_t final = at - kept;
    done.append(rest.rbegin(), rest.rbegin() + static_cast<std::ptrdiff_t>(final));
    // Copied before the resize below, which cuts off the matched word and all that precedes it in
    // reading order.
    const std::string keptPart = rest.substr(found + word.size(), kept);
    rest.resize(found);
    rest += reversedReplacement;
    rest += keptPart;
  }
  return done.append(rest.rbegin(), rest.rend());
}

std::string CommandLineParser::Arithmetic(char op, const std::vector<std::string>& words) const
{
  double result = numberOr(words[0], 0.0);
  // A zero dividend returns at once, so 0 divided by 0 does not become a NaN.
  if (op == '/' && result == 0.0) return "0.0";
  for (size_t k = 1; k < words.size(); ++k) {
    const double value = numberOr(words[k], 0.0);
    switch (op) {
      case '+': result += value; break;
      case '-': result -= value; break;
      case '*': result *= value; break;
      case '/':
        if (value == 0.0) return "0.0";
        result /= value;
        break;
      // Operands apply from left to right for powers too: "${^ 2 3 2}" is (2^3)^2 and gives
      // "6.400000e+01".
      default: result = std::pow(result, value); break;
    }
  }
  return formatNumber(result);
}

std::string CommandLineParser::Compare(const std::string& op, const std::vector<std::string>& words) const
{
  double first;
  const bool firstIsNumber = readNumber(words[0], first);
  for (size_t k = 1; k < words.size(); ++k) {
    double value;
    int order;
    // The choice is made for each pair: numbers if both words start with one, otherwise text. So
    // "10" is greater than "9", but against "x" it is compared character by character.
    if (firstIsNumber && readNumber(words[k], value))
      order = first < value ? -1 : (first > value ? 1 : 0);
    else
      order = words[0].compare(words[k]) < 0 ? -1 : (words[0].compare(words[k]) > 0 ? 1 : 0);
    const bool holds = op == "==" ? order == 0
                       : op == ">=" ? order >= 0
                       : op == "<=" ? order <= 0
                       : op == ">"  ? order > 0
                                    : order < 0;
    // The result is the position of the first word for which the comparison holds: "${== b a b}"
    // gives "2". "0" means none.
    if (holds) return std::to_string(k);
  }
  return "0";
}

std::string CommandLineParser::Select(const std::vector<std::string>& words) const
{
  long index;
  if (!readIndex(words[0], index) || index < 0 || index >= static_cast<long>(words.size()) - 1)
    return words.back();
  return words[static_cast<size_t>(index)];
}

std::string CommandLineParser::Condition(const std::string& inside, const std::vector<std::string>& words)
{
  // Only exactly 1 counts as true. A Compare result of "2", a match at the second word, therefore
  // takes the other branch.
  if (numberOr(words[0], 0.0) == 1.0) return words[1];
  if (words.size() > 2) return words[2];
  const Variable* variable = LookUp(inside);
  return variable ? variable->ValueText : undefinedVariable(inside);
}

std::string CommandLineParser::ExpandedVariable(const std::string& name)
{
  const Variable* variable = LookUp(name);
  if (!variable) return undefinedVariable(name);
  // A value may name itself several times: bound the work, not only the depth.
  if (++m_Expansions > MaxExpansions) return TooManyExpansions;
  // After "x=${:${+ 1 2}}", x holds "${+ 1 2}"; "${x}" returns that text, while "${!x}" expands it
  // to "3.000000e+00". The pointer stays valid during Expand because variables are added only
  // between arguments, in Parse.
  const std::vector<std::string> words = splitAt(Expand(variable->ValueText), m_Separators);
  return words.empty() ? std::string() : words[0];
}

std::string CommandLineParser::TextSubscription(const std::vector<std::string>& words) const
{
  const std::string& text = words[0];
  const long length = static_cast<long>(text.size());
  long first;
  if (!readIndex(words[1], first) || first < 0 || first >= length - 1) return FirstIndexOutOfRange;
  if (words.size() < 3) return text.substr(static_cast<size_t>(first), 1);
  long last;
  if (!readIndex(words[2], last)) return SecondIndexOutOfRange;
  if (last == -1) return text.substr(static_cast<size_t>(first));
  if (last <= 0 || last > length - 1 || last <= first) return SecondIndexOutOfRange;
  // Both ends are included: "${@: abcdef 1 3}" gives "bcd".
  return text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
}

std::string CommandLineParser::WordSubscription(const std::vector<std::string>& words) const
{
  const Variable* variable = LookUp(words[0]);
  if (!variable) return undefinedVariable(words[0]);
  const long count = static_cast<long>(variable->Words.size());
  long first;
  // A padded, missing index is no number and ends here too.
  if (!readIndex(words[1], first) || first < 0 || first >= count) return FirstIndexOutOfRange;
  if (words.size() < 3) return variable->Words[static_cast<size_t>(first)];
  long last;
  if (!readIndex(words[2], last)) return SecondIndexOutOfRange;
  // -1 stands for the last word, and then first may be that word as well.
  if (last == -1) last = count - 1;
  else if (last <= 0 || last > count - 1 || last <= first) return SecondIndexOutOfRange;
  std::string joined;
  // Words are joined by one space, whatever separators stood between them in the value.
  for (long k = first; k <= last; ++k) joined += (k > first ? " " : "") + variable->Words[static_cast<size_t>(k)];
  return joined;
}

bool CommandLineParser::search(const std::string& name)
{
  const std::string term = m_Prefix + name;
  m_SearchFailed = true;
  const size_t before = m_Cursor;
  // Starts at the cursor itself, so repeating a search finds the same argument again until next
  // moves on.
  for (size_t i = m_Cursor; i < m_Arguments.size(); ++i)
    if (m_Arguments[i] == term) {
      m_Cursor = i;
      m_SearchFailed = false;
      return true;
    }
  if (m_SearchWraps && !m_Arguments.empty()) {
    const size_t limit = before < m_Arguments.size() ? before : m_Arguments.size() - 1;
    // The wrapped pass leaves out the program name at 0 and stops before the cursor, from where
    // the first pass has already looked.
    for (size_t i = 1; i < limit; ++i)
      if (m_Arguments[i] == term) {
        m_Cursor = i;
        m_SearchFailed = false;
        return true;
      }
  }
  return false;
}

bool CommandLineParser::search(std::initializer_list<std::string> names)
{
  // A failed search leaves the cursor where it was, so all names start from the same place and
  // their order decides, not the order of the arguments.
  for (const std::string& name : names)
    if (search(name)) return true;
  return false;
}

std::string CommandLineParser::next(const std::string& fallback)
{
  if (m_SearchFailed) return fallback;
  // The cursor moves even when the fallback is returned, so successive calls read successive
  // arguments.
  ++m_Cursor;
  if (m_Cursor >= m_Arguments.size()) {
    // Held at one past the end, so that further calls keep returning the fallback.
    m_Cursor = m_Arguments.size();
    return fallback;
  }
  const std::string& argument = m_Arguments[m_Cursor];
  const std::string value = startsWith(argument, m_Prefix.c_str()) ? argument.substr(m_Prefix.size()) : "";
  return value.empty() ? fallback : value;
}
