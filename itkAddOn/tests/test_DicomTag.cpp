// The attribute dictionary and the per-volume tag manager.

#include "itkAddOn/DicomTag.h"
#include "itkAddOn/itkDicomTagManager.h"

#include <gdcmDict.h>
#include <gdcmDictEntry.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmVR.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Checks a fixed table of DICOM attributes from several independent sides, then the list class
// that holds such records. The dictionary tests fetch rows by index through GetDicomDictionaryTag
// and compare them with hand-written rows, a hand-written key list, rules about names and codes,
// and GDCM's public dictionary. The manager tests take a dictionary row as a template, change its
// fields, add it to a fresh manager and query the result. Each test builds its own rows and
// managers, so the tests may run in any order.
bool
EndsWith(const std::string &text, const std::string &tail)
{
  // The size test must come first. With the text "Item" and the tail " (RET)", 4 - 6 would wrap to
  // a huge unsigned position and compare would throw std::out_of_range.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string
HexKey(unsigned int group, unsigned int element)
{
  // Four hex digits, the bar, four more digits and the terminating null fill the ten characters
  // exactly. Both arguments must therefore stay within 16 bits, because snprintf would cut a
  // longer key short.
  char key[10];
  std::snprintf(key, sizeof key, "%04X|%04X", group, element);
  return key;
}

// The keys in index order, group by group: the table of what the dictionary
// must hold, written independently of its source.
std::vector<std::string>
ExpectedKeys()
{
  // The order is part of the expectation, since keys are compared index by index, and it is not
  // strictly ascending: in group 0008, element 2129 comes before 2128. Sorting these strings would
  // break the comparison.
  static const std::pair<const char *, const char *> groups[] = {
    {"0000", "0000 0001 0002 0003 0010 0100 0110 0120 0200 0300 0400 0600 0700 0800 0850 0860 0900 0901 0902 0903 1000 1001 1002 1005 1008 1012 1020 1021 1022 1023 1030 1031 5010 5020"},
    {"0002", "0000 0001 0002 0003 0010 0012 0013 0016 0100 0102"},
    {"0004", "0000 1130 1141 1142 1200 1202 1212 1220 1400 1410 1420 1430 1432 1500 1510 1511 1600"},
    {"0008", "0000 0001 0005 0008 0010 0012 0013 0014 0016 0018 0020 0021 0022 0023 0024 0025 0030 0031 0032 0033 0034 0035 0040 0041 0042 0050 0052 0054 0058 0060 0064 0070 0080 0081 0082 0090 0092 0094 0100 0102 0104 1000 1010 1030 1032 103E 1040 1050 1060 1070 1080 1084 1090 1100 1110 1111 1115 1120 1125 1130 1140 1145 1150 1155 2111 2112 2120 2122 2124 2129 2128 212A 2130 2132 2142 2143 2144 2200 2204 2208 4000"},
    {"0010", "0000 0010 0020 0021 0030 0032 0040 0042 0050 1000 1001 1005 1010 1020 1030 1040 1050 1060 1080 1081 1090 2000 2110 2150 2152 2154 2160 2180 21A0 21B0 21C0 21D0 21F0 4000"},
    {"0018", "0000 0010 0015 0020 0021 0022 0023 0024 0025 0030 0031 0032 0033 0034 0035 0040 0050 0060 0070 0071 0072 0080 0081 0082 0083 0084 0085 0086 0087 0088 0089 0090 0091 0093 0094 0095 1000 1004 1010 1012 1014 1016 1018 1019 1020 1022 1023 1030 1040 1041 1042 1043 1044 1045 1050 1060 1061 1062 1063 1064 1065 1066 1070 1071 1072 1073 1074 1080 1081 1082 1083 1084 1085 1086 1088 1090 1094 1100 1110 1111 1120 1130 1131 1140 1141 1142 1143 1144 1145 1146 1147 1149 1150 1151 1152 1160 1170 1180 1181 1182 1183 1184 1190 1200 1201 1210 1240 1242 1243 1250 1251 1260 1261 1300 1301 1302 1310 1312 1314 1315 1316 1318 1400 1401 1402 1403 1404 1405 4000 5000 5010 5012 5020 5021 5022 5024 5026 5027 5028 5029 5030 5040 5050 5100 5101 5210 5212 6000 6011 6012 6014 6016 6018 601A 601C 601E 6020 6022 6024 6026 6028 602A 602C 602E 6030 6031 6032 6034 6036 6038 603A 603C 603E 6040 6042 6044 6046 6048 604A 604C 604E 6050 6052 6054"},
    {"0020", "0000 000D 000E 0010 0011 0012 0013 0014 0015 0016 0017 0018 0020 0022 0024 0030 0032 0035 0037 0050 0052 0060 0070 0080 0100 0105 0110 1000 1001 1002 1004 1020 1040 1041 1070 1200 1202 1204 1206 1208 3100 3401 3402 3403 3404 3405 3406 4000 5000 5002"},
    {"0028", "0000 0002 0004 0005 0006 0008 0009 0010 0011 0030 0031 0032 0034 0040 0050 0051 0060 0100 0101 0102 0103 0104 0105 0106 0107 0108 0109 0120 0200 1050 1051 1052 1053 1054 1055 1080 1100 1101 1102 1103 1200 1201 1202 1203 3000 3002 3003 3004 3006 3010 4000"},
    {"0032", "0000 000A 000C 0012 0032 0033 0034 0035 1000 1001 1010 1011 1020 1021 1030 1032 1033 1040 1041 1050 1051 1055 1060 1064 1070 4000"},
    {"0038", "0000 0004 0008 0010 0011 0016 001A 001B 001C 001D 001E 0020 0021 0030 0032 0040 0044 0050 0300 0400 0500 4000"},
    {"0088", "0000 0130 0140"},
    {"2000", "0000 0010 0020 0030 0040 0050 0060 0500"},
    {"2010", "0000 0010 0030 0040 0050 0060 0080 0100 0110 0120 0130 0140 0150 0500 0510 0520"},
    {"2020", "0000 0010 0020 0030 0110 0111 0130 0140"},
    {"2030", "0000 0010 0020"},
    {"2040", "0000 0010 0011 0060 0070 0080 0090 0100 0500"},
    {"2100", "0000 0020 0030 0040 0050 0070 0500"},
    {"2110", "0000 0010 0020 0030"},
    {"4000", "0000 0010 4000"},
    {"4008", "0000 0040 0042 0050 0100 0101 0102 0103 0108 0109 010A 010B 010C 0111 0112 0113 0114 0115 0117 0118 0119 011A 0200 0202 0210 0212 0300 4000"},
    {"5000", "0000 0005 0010 0020 0022 0030 0040 0103 0104 0105 0106 0110 0112 0114 2000 2002 2004 2006 2008 200A 200C 200E 3000"},
    {"6000", "0000 0010 0011 0015 0040 0050 0060 0100 0102 0110 0200 1100 1101 1102 1103 1200 1201 1202 1203 1301 1302 1303 3000 4000"},
    {"7FE0", "0000 0010"},
    {"FFFE", "E000 E00D E0DD"},
  };
  std::vector<std::string> keys;
  for (const auto &group : groups)
  {
    // Extraction splits on whitespace, so a group's string yields one key per word: "0002" with
    // "0000 0001" gives "0002|0000" and then "0002|0001".
    std::istringstream elements(group.second);
    std::string element;
    while (elements >> element)
      keys.push_back(std::string(group.first) + "|" + element);
  }
  return keys;
}

// Returns the rows in index order, so position i in the vector is dictionary index i. Callers that
// keep pointers to rows must hold the vector in a named variable for as long as they use them.
std::vector<DicomTag>
AllRows()
{
  std::vector<DicomTag> rows;
  for (unsigned int i = 0; i < DicomDictionarySize; ++i)
    rows.push_back(GetDicomDictionaryTag(i));
  return rows;
}

} // namespace

TEST(DicomDictionary, TellingRowsFieldByField)
{
  struct Row
  {
    const char *key;
    const char *vr;
    const char *name;
  };
  // Names are compared character for character, so a change of spelling or of the " (RET)" suffix
  // in the dictionary has to be made here too.
  const Row rows[] = {
    { "0000|0000", "UL", "Group 0000 Length" },
    { "0000|0001", "UL", "Group 0000 Length to End (RET)" },
    { "0008|2129", "IS", "Number of Event Timers" },
    { "0008|2128", "IS", "View Number" },
    { "0018|1130", "DS", "Table Height" },
    { "0018|1251", "SH", "Transmitting Coil" },
    { "0018|1260", "SH", "Screen Type" },
    { "0018|6028", "FD", "Reference Pixel Physical Value X" },
    { "0028|0000", "UL", "Group 0028 Length" },
    { "4000|0000", "UL", "Group 4000 Length (RET)" },
    { "2040|0011", "US", "Refenced Overlay Plane Groups" },
    { "0018|6011", "SQ", "Sequence of Ultrasound Regions" },
    { "0018|6012", "US", "Region Spatial Format" },
    { "5000|200C", "OX", "Audio Sample Data" },
    { "5000|3000", "OX", "Curve Data" },
    { "7FE0|0010", "OX", "Pixel Data" },
    { "FFFE|E000", "DL", "Item" },
    { "FFFE|E00D", "DL", "Item Delimitation Item" },
    { "FFFE|E0DD", "DL", "Sequence Delimitation Item" },
  };
  const std::vector<DicomTag> all = AllRows();
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.key);
    const DicomTag *found = nullptr;
    // The scan does not stop at a match, so a repeated key would leave the last row in found. That
    // keys are distinct is checked separately in KeysAreDistinctUpperCaseAndInListedOrder.
    for (const DicomTag &tag : all)
      if (tag.key == row.key)
        found = &tag;
    // The fatal form is needed because the lines below dereference the pointer. It ends the whole
    // test, so the rows after a missing key are not checked.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->vr, row.vr);
    EXPECT_EQ(found->name, row.name);
    EXPECT_EQ(found->value, "");
    EXPECT_TRUE(found->flag);
    // Rebuilds the key from the numeric fields, so a row whose text key is right but whose group
    // or element number is wrong still fails.
    EXPECT_EQ(HexKey(found->group, found->element), row.key);
  }
}

TEST(DicomDictionary, EndsAndSeamOfTheTwoHalves)
{
  struct Row
  {
    unsigned int index;
    const char  *key;
    const char  *vr;
    const char  *name;
  };
  // Indices 324 and 325 are the middle pair of rows 0 to 649. Taking a neighbour on either side as
  // well makes a dropped, repeated or shifted row there show up as a wrong key.
  const Row rows[] = {
    { 0, "0000|0000", "UL", "Group 0000 Length" },
    { 323, "0018|6000", "DS", "Sensitivity" },
    { 324, "0018|6011", "SQ", "Sequence of Ultrasound Regions" },
    { 325, "0018|6012", "US", "Region Spatial Format" },
    { 326, "0018|6014", "US", "Region Data Type" },
    { 649, "FFFE|E0DD", "DL", "Sequence Delimitation Item" },
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(row.index);
    const DicomTag tag = GetDicomDictionaryTag(row.index);
    EXPECT_EQ(tag.key, row.key);
    EXPECT_EQ(tag.vr, row.vr);
    EXPECT_EQ(tag.name, row.name);
    EXPECT_EQ(tag.value, "");
    EXPECT_TRUE(tag.flag);
  }
  // Past the end: an empty record, never a read outside the table.
  const DicomTag past = GetDicomDictionaryTag(DicomDictionarySize);
  EXPECT_EQ(past.key, "");
  // A real row also has an empty value, so the value cannot reveal a bad index. The false flag and
  // the empty key can.
  EXPECT_FALSE(past.flag);
}

TEST(DicomDictionary, KeysAreDistinctUpperCaseAndInListedOrder)
{
  const std::vector<std::string> expected = ExpectedKeys();
  // Must be fatal and come before the loop, which indexes both vectors up to DicomDictionarySize.
  ASSERT_EQ(expected.size(), DicomDictionarySize);
  const std::vector<DicomTag> all = AllRows();
  std::set<std::string> seen;
  for (unsigned int i = 0; i < DicomDictionarySize; ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].key, expected[i]);
    EXPECT_EQ(all[i].key, HexKey(all[i].group, all[i].element));
    // insert reports false in second when the key is already in the set, which is how a duplicate
    // is noticed.
    EXPECT_TRUE(seen.insert(all[i].key).second) << "duplicate key";
    EXPECT_EQ(all[i].key.find_first_of("abcdef"), std::string::npos);
  }
}

TEST(DicomDictionary, RetiredNamesAndValueRepresentations)
{
  const std::set<std::string> codes = { "US", "LO", "DS", "CS", "IS", "SH", "UL", "SQ",
                                        "TM", "DA", "UI", "PN", "AE", "ST", "LT", "FD",
                                        "AT", "OX", "DL", "OB", "SL", "AS", "SS", "OW" };
  std::set<std::string> used;
  std::set<std::string> ox;
  std::set<std::string> dl;
  int retired = 0;
  for (const DicomTag &tag : AllRows())
  {
    used.insert(tag.vr);
    if (tag.vr == "OX")
      ox.insert(tag.key);
    if (tag.vr == "DL")
      dl.insert(tag.key);
    if (EndsWith(tag.name, " (RET)"))
      ++retired;
  }
  EXPECT_EQ(retired, 52);
  // Set equality works both ways: a code outside the list fails, and so does a listed code that no
  // row uses any more.
  EXPECT_EQ(used, codes);
  EXPECT_EQ(ox, (std::set<std::string>{ "5000|200C", "5000|3000", "7FE0|0010" }));
  EXPECT_EQ(dl, (std::set<std::string>{ "FFFE|E000", "FFFE|E00D", "FFFE|E0DD" }));
}

TEST(DicomDictionary, EveryGroupButItemsHasItsLengthRow)
{
  const std::vector<DicomTag> all = AllRows();
  // Collecting the groups from the rows themselves means that a group added to the dictionary is
  // checked here without editing this test.
  std::set<uint16_t> groups;
  for (const DicomTag &tag : all)
    groups.insert(tag.group);
  for (uint16_t group : groups)
  {
    SCOPED_TRACE(HexKey(group, 0));
    const DicomTag *length = nullptr;
    for (const DicomTag &tag : all)
      if (tag.group == group && tag.element == 0)
        length = &tag;
    if (group == 0xFFFE)
    {
      // Group FFFE holds only the item and delimiter rows, so here a row with element 0000 would
      // be the error.
      EXPECT_EQ(length, nullptr);
      continue;
    }
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->vr, "UL");
    char name[40];
    std::snprintf(name, sizeof name, "Group %04X Length", group);
    // "Group 0008 Length" has 17 characters, so the first check compares just that stem. The next
    // one limits what may follow it to nothing or " (RET)", which rejects a name such as "Group
    // 0000 Length to End (RET)".
    EXPECT_EQ(length->name.substr(0, 17), name);
    EXPECT_TRUE(length->name == name || length->name == std::string(name) + " (RET)");
  }
}

// GDCM 3.0's own dictionary, read independently: the value representations
// agree except where it has none (most group lengths, a few old command and
// patient keys, the item delimiters), where it offers a choice ("US or SS"),
// or where the older dictionaries this table follows chose differently.
TEST(DicomDictionary, ValueRepresentationsAgreeWithGdcm)
{
  const std::set<std::string> knownDifferences = { "0000|1012", "0010|0042", "6000|3000" };
  const gdcm::Dict &dict = gdcm::Global::GetInstance().GetDicts().GetPublicDict();
  int compared = 0;
  for (const DicomTag &tag : AllRows())
  {
    SCOPED_TRACE(tag.key);
    const gdcm::DictEntry &entry = dict.GetDictEntry(gdcm::Tag(tag.group, tag.element));
    const std::string theirs = gdcm::VR::GetVRString(entry.GetVR());
    // These rows leave before the counter is raised, as do the rows with a choice below, so
    // compared counts exact one-to-one comparisons only.
    if (knownDifferences.count(tag.key) || tag.group == 0xFFFE || theirs == "??")
      continue;
    if (theirs.find(" or ") != std::string::npos)
    {
      // For "US or SS" the table must hold "US", the first alternative; "SS" would fail. The one
      // other accepted answer is the table's own code "OX" where GDCM says "OB or OW".
      const std::string first = theirs.substr(0, 2);
      EXPECT_TRUE(tag.vr == first || (tag.vr == "OX" && theirs == "OB or OW")) << theirs;
      continue;
    }
    EXPECT_EQ(tag.vr, theirs);
    ++compared;
  }
  EXPECT_GT(compared, 580);
}

TEST(DicomTagManager, FindTagEdgeCases)
{
  itk::DicomTagManager::Pointer manager = itk::DicomTagManager::New();
  EXPECT_STREQ(manager->GetNameOfClass(), "DicomTagManager");
  // Starts at a value FindTag should overwrite, which shows that a miss resets the index to 0. As
  // 0 is also a valid position, callers must go by the returned bool and not by the index.
  unsigned int index = 7;
  EXPECT_FALSE(manager->FindTag(0x0010, 0x0010, index));
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(manager->GetTagList().empty());

  DicomTag name = GetDicomDictionaryTag(0);
  name.group = 0x0010;
  name.element = 0x0010;
  name.key = "0010|0010";
  name.value = "Doe^Jane";
  manager->AddTag(name);
  DicomTag date = name;
  date.element = 0x0020;
  date.key = "0010|0020";
  date.value = "ID1";
  manager->AddTag(date);
  // Same group and element as the first record. AddTag appends it instead of replacing or refusing
  // it, so FindTag keeps answering position 0 while the second value is reached only by position
  // 2.
  DicomTag duplicate = name;
  duplicate.value = "Second^Name";
  manager->AddTag(duplicate);

  struct Row
  {
    uint16_t     group;
    uint16_t     element;
    bool         found;
    unsigned int index;
  };
  const Row rows[] = {
    { 0x0010, 0x0010, true, 0 },  // at position 0, and the first of two
    { 0x0010, 0x0020, true, 1 },
    { 0x0010, 0x0030, false, 0 }, // element differs
    { 0x0011, 0x0010, false, 0 }, // group differs
  };
  for (const Row &row : rows)
  {
    SCOPED_TRACE(HexKey(row.group, row.element));
    // Reset for each row so that an index left over from the previous lookup cannot satisfy the
    // check.
    index = 99;
    EXPECT_EQ(manager->FindTag(row.group, row.element, index), row.found);
    EXPECT_EQ(index, row.index);
  }
  EXPECT_EQ(manager->GetTagValue(0), "Doe^Jane");
  EXPECT_EQ(manager->GetTagValue(2), "Second^Name");
  // Past the end: empty answers, no read outside the list.
  EXPECT_EQ(manager->GetTagValue(3), "");
  EXPECT_EQ(manager->GetTag(3).key, "");

  itk::LightObject::Pointer another = manager->CreateAnother();
  // The cast proves that CreateAnother made the derived class and not just some LightObject. The
  // raw pointer owns nothing; the smart pointer above keeps the object alive.
  auto *fresh = dynamic_cast<itk::DicomTagManager *>(another.GetPointer());
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->GetTagList().empty());
}

TEST(DicomTagManager, CopiesAreIndependent)
{
  itk::DicomTagManager::Pointer manager = itk::DicomTagManager::New();
  DicomTag tag = GetDicomDictionaryTag(5);
  tag.value = "first";
  manager->AddTag(tag);
  tag.value = "changed after adding"; // the manager stored its own copy
  EXPECT_EQ(manager->GetTagValue(0), "first");

  const std::string value = manager->GetTagValue(0);
  DicomTag copy = manager->GetTag(0);
  itk::DicomTagManager::TagList list = manager->GetTagList();
  copy.value = "edited copy";
  list[0].value = "edited list";
  // Grows only the local list to two entries. The manager must still report one, which would fail
  // if GetTagList handed out its own storage.
  list.push_back(tag);
  EXPECT_EQ(manager->GetTagValue(0), "first");
  EXPECT_EQ(manager->GetTagList().size(), 1u);

  // Adding a second record may move the manager's storage. The value, record and list taken
  // earlier must not change with it, and position 0 must still read "first".
  manager->AddTag(tag);
  EXPECT_EQ(value, "first");
  EXPECT_EQ(manager->GetTag(0).value, "first");
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].value, "edited list");
  // Compares field by field with the record just added, so a field lost on the way through AddTag
  // and GetTag is named by the line that fails.
  const DicomTag all7 = manager->GetTag(1);
  EXPECT_EQ(all7.group, tag.group);
  EXPECT_EQ(all7.element, tag.element);
  EXPECT_EQ(all7.vr, tag.vr);
  EXPECT_EQ(all7.name, tag.name);
  EXPECT_EQ(all7.value, tag.value);
  EXPECT_EQ(all7.flag, tag.flag);
  EXPECT_EQ(all7.key, tag.key);
}
