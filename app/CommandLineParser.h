// A small parser of a program's argument list: finds options by name and
// reads the argument after them.  While it stores the arguments it also
// reads section labels ("[a/b]"), variable assignments (name=value) and
// dollar-bracket expressions ("${+ 1 2}"), which it replaces by their value.
//
// Expressions compute text only: they never touch files, commands or the
// environment.  Nothing is reported to the user: error texts stand where an
// expression's value would stand.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class CommandLineParser
{
public:
  // One variable met in the arguments: its value as written and the value
  // split at the field separators (empty words dropped).
  struct Variable {
    Variable(std::string name, const std::string& value, const std::string& separators);
    void SetValue(const std::string& value, const std::string& separators);
    // Nothing (nullptr) for an index at or beyond the number of words.
    const std::string* GetWord(size_t index) const;

    std::string Name;
    std::vector<std::string> Words;
    std::string ValueText;
  };

  // "separators" replaces the default " \t\n" when given.
  CommandLineParser(int argc, const char* const* argv, const char* separators = nullptr);
  CommandLineParser(const std::vector<std::string>& arguments, const char* separators = nullptr);

  // True when a stored argument equals the prefix followed by "name" as a
  // whole; the cursor moves there.
  bool search(const std::string& name);
  // Tries the names in order; true at the first found (false for none).
  bool search(std::initializer_list<std::string> names);
  // The argument after the cursor, or "fallback" when the last search failed
  // or there is no (non-empty) argument after it.
  std::string next(const std::string& fallback);

  const std::vector<std::string>& GetArguments() const { return m_Arguments; }
  const std::vector<Variable>& GetVariables() const { return m_Variables; }
  const Variable* FindVariable(const std::string& name) const;
  std::string GetSection() const { return m_Section; }
  size_t GetCursor() const { return m_Cursor; }

  // Limits that keep hostile expressions finite: replacements of one "<->"
  // expression, length of its result, and depth of evaluation.
  static constexpr size_t MaxReplacements = 10000;
  static constexpr size_t MaxReplacedLength = 64 * 1024;
  static constexpr int MaxDepth = 64;
  // Limits per argument: variables re-expanded by "!" (each may name others)
  // and replacements of all its "<->" expressions together.
  static constexpr int MaxExpansions = 256;
  static constexpr size_t MaxArgumentReplacements = 10 * MaxReplacements;

private:
  void Parse(const std::vector<std::string>& arguments);
  void SetSection(const std::string& label);
  void DefineVariable(const std::string& text);

  std::string Expand(const std::string& text);
  std::string Evaluate(const std::string& inside);
  std::vector<std::string> SplitWords(const std::string& text, size_t expected);
  const Variable* LookUp(const std::string& name) const;
  std::string Replace(const std::string& text, const std::string& word, const std::string& replacement);
  std::string Arithmetic(char op, const std::vector<std::string>& words) const;
  std::string Compare(const std::string& op, const std::vector<std::string>& words) const;
  std::string Select(const std::vector<std::string>& words) const;
  std::string Condition(const std::string& inside, const std::vector<std::string>& words);
  std::string ExpandedVariable(const std::string& name);
  std::string TextSubscription(const std::vector<std::string>& words) const;
  std::string WordSubscription(const std::vector<std::string>& words) const;

  std::string m_Prefix;
  std::string m_Section;
  std::vector<std::string> m_Arguments;
  size_t m_Cursor = 0;
  bool m_SearchWraps = true;
  bool m_SearchFailed = true;
  std::vector<Variable> m_Variables;
  std::string m_Separators = " \t\n";
  int m_Depth = 0;
  int m_Expansions = 0;
  size_t m_Replacements = 0;
};
