// The argument-list parser: storage with sections, variables and
// expressions, and the option search the start-up relies on.
#include "app/CommandLineParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

// The arguments as stored, the program name put in front.
Arguments stored(const Arguments& arguments)
{
  // "prog" takes index 0, the program's own place, which the parser stores without expanding. A
  // test argument put there would come back as written.
  Arguments all{"prog"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return CommandLineParser(all).GetArguments();
}

// The result of a case whose earlier arguments only prepare it, such as "v=a b c" before "${@ v
// 1}". Calling back() needs no check, because the program name is stored even when the rest is
// dropped as empty. The last argument of a case must itself leave some text, or the one before it
// is returned.
std::string lastStored(const Arguments& arguments)
{
  return stored(arguments).back();
}

// Later arguments see what earlier ones defined, so a row lists its variables and section labels
// first and the expression under test last.
struct ExpressionCase {
  const char* name;
  Arguments arguments;
  std::string expected;  // the last stored argument
};

// Arithmetic runs from left to right: "${^ 2 3 2}" is (2^3)^2 = 64, not 2^9. A comparison holds
// its first word against the later ones and gives the place of the match, counted from 1, or 0
// without a match: in "${> 5 7 6 4}" only 4 is smaller than 5, so the result is 3. Character and
// word indices count from 0 instead, and an end index of -1 means up to the end.
TEST(CommandLineParser, ExpandsExpressions)
{
  // Stands in for a word the expression lacks: "${<-> abc b}" puts it where the b was.
  const std::string missing = "<< ${ }: missing arguments>>";
  const ExpressionCase cases[] = {
      {"sum in %e form", {"${+ 1 2}"}, "3.000000e+00"},
      {"sum inside a word", {"x=${+ 1 2}!"}, "x=3.000000e+00!"},
      {"difference", {"${- 10 2 3}"}, "5.000000e+00"},
      {"product", {"${* 2 3 4}"}, "2.400000e+01"},
      {"quotient", {"${/ 12 3 2}"}, "2.000000e+00"},
      {"division by zero", {"${/ 1 2 0}"}, "0.0"},
      {"zero divided", {"${/ 0 5}"}, "0.0"},
      {"power in turn", {"${^ 2 3 2}"}, "6.400000e+01"},
      {"unreadable word counts 0", {"${+ x 2}"}, "2.000000e+00"},
      {"number prefix of a word", {"${+ 1.5mm 2}"}, "3.500000e+00"},
      {"missing operand", {"${+ 1}"}, "1.000000e+00"},
      {"nested expressions", {"${+ ${* 2 3} 1}"}, "7.000000e+00"},
      {"join", {"${& a b c}"}, "abc"},
      {"colon keeps its text", {"${: x  ${y}}"}, " x  ${y}"},
      {"nested colon: its value is not read again", {"${& ${:${+ 1 2}}}"}, "${+ 1 2}"},
      {"error text inside an error text", {"${& ${& ${zz}}}"}, "<<${ } variable 'zz' undefined>>"},
      {"nested value keeps its blanks in one word", {"${& a${: b c}d e}"}, "a b cde"},
      {"replace all", {"${<-> banana an AN}"}, "bANANa"},
      {"replace searches from the start again", {"${<-> aaa aa a}"}, "a"},
      {"replacement holding the word: one pass", {"${<-> abab b bb}"}, "abbabb"},
      {"replace with a missing word", {"${<-> abc b}"}, "a" + missing + "c"},
      {"equal: index of the match", {"${== 3 1 3 5}"}, "2"},
      {"equal numerically", {"${== 1.0 1}"}, "1"},
      {"greater", {"${> 5 7 6 4}"}, "3"},
      {"greater or equal fails", {"${>= 2 3}"}, "0"},
      {"less or equal", {"${<= 2 2}"}, "1"},
      {"less on texts", {"${< b a c}"}, "2"},
      {"select word 1", {"${?? 1 a b c}"}, "a"},
      {"select word 0: the index itself", {"${?? 0 a b}"}, "0"},
      {"select rounds", {"${?? 1.6 a b c}"}, "b"},
      {"select past the end", {"${?? 5 a b}"}, "b"},
      {"select at words minus one", {"${?? 2 a b}"}, "b"},
      {"select negative", {"${?? -1 a b}"}, "b"},
      {"select not a number", {"${?? x a b}"}, "b"},
      {"condition true", {"${? 1 yes no}"}, "yes"},
      {"condition false", {"${? 0 yes no}"}, "no"},
      {"condition false, no else", {"${? 0 yes}"}, "<<${ } variable '? 0 yes' undefined>>"},
      {"character", {"${@: hello 1}"}, "e"},
      {"characters", {"${@: hello 1 3}"}, "ell"},
      {"characters to the end", {"${@: hello 2 -1}"}, "llo"},
      {"characters at rounded indices", {"${@: hello 1.6 3.4}"}, "ll"},
      {"last character cannot start", {"${@: hello 4}"}, "<<1st index out of range>>"},
      {"negative character index", {"${@: hello -1}"}, "<<1st index out of range>>"},
      {"character index not a number", {"${@: hello x}"}, "<<1st index out of range>>"},
      {"end before start", {"${@: hello 3 2}"}, "<<2nd index out of range>>"},
      {"end past the text", {"${@: hello 1 5}"}, "<<2nd index out of range>>"},
      {"end not a number", {"${@: hello 1 x}"}, "<<2nd index out of range>>"},
      {"huge index", {"${@: hello 1e300}"}, "<<1st index out of range>>"},
      {"word", {"v=a b c", "${@ v 1}"}, "b"},
      {"words to the end", {"v=a b c", "${@ v 0 -1}"}, "a b c"},
      {"words", {"v=a b c", "${@ v 1 2}"}, "b c"},
      {"word past the end", {"v=a b c", "${@ v 3}"}, "<<1st index out of range>>"},
      {"end word past the end", {"v=a b c", "${@ v 0 3}"}, "<<2nd index out of range>>"},
      {"words of an undefined variable", {"${@ w 0}"}, "<<${ } variable 'w' undefined>>"},
      {"variable: its value text", {"v=a  b", "${v}"}, "a  b"},
      {"undefined variable", {"${w}"}, "<<${ } variable 'w' undefined>>"},
      {"redefined variable", {"v=1", "v=2", "${v}"}, "2"},
      {"first word, expanded", {"v=${: ${+ 1 2} b}", "${!v}"}, "3.000000e+00"},
      {"first word of undefined", {"${!w}"}, "<<${ } variable 'w' undefined>>"},
      {"empty expression", {"${}"}, "<<${ } variable '' undefined>>"},
      {"lone closing bracket", {"a}b"}, "a}b"},
      {"unclosed expression dropped", {"x${+ 1 2"}, "x"},
      {"dollar at the end", {"a$"}, "a$"},
      {"dollar and bracket at the end", {"ab${"}, "ab${"},
      {"section variable first", {"v=root", "[s]", "v=inner", "${v}"}, "s/inner"},
      {"root variable from a section", {"v=root", "[s]", "${v}"}, "s/root"},
      {"section relative to the current one", {"[a]", "v=x", "[./b]", "${v}"}, "a/b/<<${ } variable 'v' undefined>>"},
  };
  // The rows share one expectation, so the trace is what names a failing row. Each row gets a
  // parser of its own, and no variable or section carries over to the next.
  for (const ExpressionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lastStored(c.arguments), c.expected);
  }
}

TEST(CommandLineParser, StoresEveryArgumentOnceExpanded)
{
  // The program name is never expanded; empty arguments are dropped.
  EXPECT_EQ(stored({"", "${+ 1 2}", ""}), (Arguments{"prog", "3.000000e+00"}));
  // Here the expression itself stands at index 0, so it is kept as written.
  EXPECT_EQ(CommandLineParser(Arguments{"${+ 1 2}", "a"}).GetArguments(), (Arguments{"${+ 1 2}", "a"}));
  // An empty list stays empty: no program name is made up for it.
  EXPECT_TRUE(CommandLineParser(Arguments{}).GetArguments().empty());
  // An argument of any length is kept whole.
  const std::string longArgument(100000, 'x');
  EXPECT_EQ(lastStored({longArgument}), longArgument);
}

// Definitions are stored among the other arguments, with the current section put before the name,
// and are looked up under that full name.
TEST(CommandLineParser, DefinesVariables)
{
  CommandLineParser parser(Arguments{"prog", "v=a b", "${v}", "${@ v 1}", "[grp]", "w=\tc\n d ", "v=z"});
  EXPECT_EQ(parser.GetArguments(), (Arguments{"prog", "v=a b", "a b", "b", "[grp]", "grp/w=\tc\n d ", "grp/v=z"}));
  // These are v, grp/w and grp/v. The second v is defined inside "[grp]", so it makes a variable
  // of its own and leaves the root's v at "a b".
  ASSERT_EQ(parser.GetVariables().size(), 3u);
  const CommandLineParser::Variable* v = parser.FindVariable("v");
  ASSERT_NE(v, nullptr);
  // ValueText keeps the value with its blanks and is what "${v}" gives; Words is the same text cut
  // at the separators, which "${@ v 1}" reads.
  EXPECT_EQ(v->ValueText, "a b");
  EXPECT_EQ(v->Words, (Arguments{"a", "b"}));
  ASSERT_NE(v->GetWord(1), nullptr);
  EXPECT_EQ(*v->GetWord(1), "b");
  // Words count from 0, and a place past the last gives null, so a caller has to check the pointer
  // before reading it.
  EXPECT_EQ(v->GetWord(2), nullptr);
  const CommandLineParser::Variable* w = parser.FindVariable("grp/w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Words, (Arguments{"c", "d"}));

  // Other field separators split values elsewhere.
  CommandLineParser commas(Arguments{"prog", "v=a,b c,,d", "${@ v 1}"}, ",");
  // Two separators in a row make no empty word, and a blank is now part of a word. The words
  // inside "${@ v 1}" are still parted by blanks.
  EXPECT_EQ(commas.FindVariable("v")->Words, (Arguments{"a", "b c", "d"}));
  EXPECT_EQ(commas.GetArguments().back(), "b c");

  // A label holding "=" defines a variable from the label as written.
  CommandLineParser label(Arguments{"prog", "[x=1]"});
  // The text is cut at its "=" alone, so the opening bracket belongs to the name and the closing
  // one to the value.
  ASSERT_NE(label.FindVariable("[x"), nullptr);
  EXPECT_EQ(label.FindVariable("[x")->ValueText, "1]");
}

// The expected section is a prefix ready to stand before a name: it ends in "/", and it is empty
// at the root.
struct SectionCase {
  const char* name;
  Arguments labels;
  std::string section;
};

// A plain label starts again at the root; one beginning with "." or ".." goes on from the current
// section. From a/b/c, "../../d" drops c and b and adds d, giving "a/d/". Steps above the root
// stay at the root.
TEST(CommandLineParser, FollowsSectionLabels)
{
  const SectionCase cases[] = {
      {"one level", {"[grp]"}, "grp/"},
      {"two levels", {"[a/b]"}, "a/b/"},
      {"relative", {"[a/b]", "[./c]"}, "a/b/c/"},
      {"up two levels", {"[a/b/c]", "[../../d]"}, "a/d/"},
      {"up past the root", {"[a]", "[../../../x]"}, "x/"},
      {"absolute again", {"[a/b]", "[c]"}, "c/"},
      {"empty label: the root", {"[a/b]", "[]"}, ""},
      {"empty parts skipped", {"[a//b/]"}, "a/b/"},
      {"expression in a label", {"[${& x y}]"}, "xy/"},
      {"single bracket is no label", {"["}, ""},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Arguments all{"prog"};
    all.insert(all.end(), c.labels.begin(), c.labels.end());
    CommandLineParser parser(all);
    // Labels are followed while the parser is built, so this is the section in force after the
    // last one.
    EXPECT_EQ(parser.GetSection(), c.section);
    // Labels are stored as written.
    EXPECT_EQ(Arguments(parser.GetArguments().begin() + 1, parser.GetArguments().end()), c.labels);
  }
  // The label gets no prefix, but what follows it does, options and plain words alike. An option
  // inside a section is therefore not found under its bare name.
  EXPECT_EQ(stored({"[grp]", "-mod", "LSE"}), (Arguments{"prog", "[grp]", "grp/-mod", "grp/LSE"}));
}

// "none" is expected both when the option is absent and when nothing follows it; only `found`
// tells the two apart.
struct SearchCase {
  const char* name;
  Arguments arguments;
  bool found;
  std::string next;
};

// The order of the names given to search decides, not the order of the arguments: "-mod" is tried
// first and gives "A" although "--module" stands before it. An empty value is dropped on storing,
// which leaves "-mod" as the last argument.
TEST(CommandLineParser, FindsTheModuleOption)
{
  const SearchCase cases[] = {
      {"short name", {"-mod", "LSE"}, true, "LSE"},
      {"long name", {"--module", "LSC", "-ima1", "f"}, true, "LSC"},
      {"unrelated first argument", {"x", "-mod", "LSC"}, true, "LSC"},
      {"first name wins", {"--module", "B", "-mod", "A"}, true, "A"},
      {"option last", {"-mod"}, true, "none"},
      {"empty value dropped", {"-mod", ""}, true, "none"},
      {"no option", {"LSE"}, false, "none"},
      {"whole-text comparison", {"-mode", "LSE", "-mo"}, false, "none"},
      {"case-sensitive", {"-MOD", "LSE"}, false, "none"},
      {"hidden by a section", {"[grp]", "-mod", "LSE"}, false, "none"},
      {"back at the root", {"[grp]", "[]", "-mod", "LSE"}, true, "LSE"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Arguments all{"prog"};
    all.insert(all.end(), c.arguments.begin(), c.arguments.end());
    CommandLineParser parser(all);
    // The search has to come first: it puts the cursor on the option, and next reads the argument
    // after it.
    EXPECT_EQ(parser.search({"-mod", "--module"}), c.found);
    EXPECT_EQ(parser.next("none"), c.next);
  }
  CommandLineParser none(Arguments{"prog", "a"});
  EXPECT_FALSE(none.search({}));
}

TEST(CommandLineParser, SearchWrapsAndNextMovesTheCursor)
{
  CommandLineParser parser(Arguments{"prog", "b", "a", "x"});
  ASSERT_TRUE(parser.search("a"));
  // The cursor rests on the match itself, here index 2 of prog, b, a, x.
  EXPECT_EQ(parser.GetCursor(), 2u);
  // Not between the cursor and the end: found from the second argument on.
  ASSERT_TRUE(parser.search("b"));
  EXPECT_EQ(parser.GetCursor(), 1u);
  // From index 1, next moves on before it reads: "a" at 2, "x" at 3, then the default with the
  // cursor at 4, the number of arguments.
  EXPECT_EQ(parser.next("d"), "a");
  EXPECT_EQ(parser.next("d"), "x");
  EXPECT_EQ(parser.next("d"), "d");
  EXPECT_EQ(parser.GetCursor(), 4u);
  // From past the end the wrap stops before the last argument.
  EXPECT_FALSE(parser.search("x"));
  EXPECT_EQ(parser.GetCursor(), 4u);
  EXPECT_EQ(parser.next("d"), "d");
  ASSERT_TRUE(parser.search("a"));
  // A failed search leaves the cursor, and next gives its default.
  EXPECT_FALSE(parser.search("zzz"));
  EXPECT_EQ(parser.GetCursor(), 2u);
  // The argument after index 2 is "x", so the default shows that the failure is remembered apart
  // from the cursor.
  EXPECT_EQ(parser.next("d"), "d");
  // The program name is compared while the cursor is at 0.
  CommandLineParser first(Arguments{"prog", "a"});
  EXPECT_TRUE(first.search("prog"));
  EXPECT_EQ(first.next("d"), "a");
}

TEST(CommandLineParser, HostileExpressionsEnd)
{
  // Growing without end as written: stops after 10,000 replacements (each
  // adds two characters), keeping the text reached; a longer replacement
  // stops at 64 KiB first.
  const std::string grown = lastStored({"${<-> aab ab bbaa}"});
  // The text starts with 3 letters and each step puts 4 in place of 2. It runs aab, abbaa,
  // bbaabaa, bbabbaaaa, bbbbaabaaaa and so on; "bbaa" does not hold "ab", so the single-pass rule
  // does not end it.
  EXPECT_EQ(grown.size(), 3 + 2 * CommandLineParser::MaxReplacements);
  EXPECT_EQ(grown.substr(0, 4), "bbbb");
  const std::string wide = lastStored({"${<-> aab ab " + std::string(100, 'b') + "aa}"});
  // Each step adds 100 characters, so the length limit is met after some 655 steps, long before
  // the limit on replacements. The margin of 200 leaves room for the step that no longer fits.
  EXPECT_LE(wide.size(), CommandLineParser::MaxReplacedLength);
  EXPECT_GT(wide.size(), CommandLineParser::MaxReplacedLength - 200);

  // Deep nesting of both kinds neither overflows the stack nor hangs.
  const int depth = 200000;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "${+ 1 ";
  deep += std::string(depth, '}');
  // Only an end with some text is asked for; the value itself is left open.
  const std::string value = lastStored({deep});
  EXPECT_FALSE(value.empty());
  std::string open;
  for (int i = 0; i < depth; ++i) open += "${";
  // An unclosed expression is dropped from its first "${" on, so only the letter before it stays.
  EXPECT_EQ(lastStored({"a" + open}), "a");

  // A variable that expands itself stops at the depth limit (the first word
  // of the error text there).
  EXPECT_EQ(lastStored({"v=${: ${!v}}", "${!v}"}), "<<");
  // The colon keeps its text unread, so v holds an expression that names v. "${v}" hands that text
  // back as it is, while "${!v}" expands it and so meets itself again.
  EXPECT_EQ(stored({"v=${: ${!v}}", "${v}"}).back(), " ${!v}");
  // Naming itself twice would double the work at every level: bounded too.
  EXPECT_EQ(lastStored({"v=${: ${!v}${!v}}", "${!v}"}).substr(0, 2), "<<");
  // Replacements of one argument together are bounded.
  std::string many;
  for (int i = 0; i < 20; ++i) many += "${<-> aab ab bbaa}";
  // Each of the 20 expressions brings its 3 starting letters, and each replacement adds 2. The
  // replacements are counted for the whole argument, so the second term appears once, not 20
  // times.
  EXPECT_LE(lastStored({many}).size(), 20 * 3 + 2 * CommandLineParser::MaxArgumentReplacements);
}

}  // namespace
