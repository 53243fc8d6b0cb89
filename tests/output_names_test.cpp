// Output folder names by title: one table of titles, run the same on Linux and under Wine, and
// the clashes of one run, by case and by Unicode normalisation.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/output_names.h"
#include "base/unicode_text.h"
#include "base/utf8.h"

using namespace tarnwick;

namespace {

// Adds up the UTF-16 length of a UTF-8 string. The loop has no step of its own because
// next_code_point moves i past the bytes it read. 中 adds one unit, 🦁 adds two.
std::size_t units_of(const std::string& s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) units += utf16_units(next_code_point(s, i));
  return units;
}

std::string repeated(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

}  // namespace

// Leading dots go before the device name check, so ".CON" ends as "_CON"; a leading space stays.
// Device names match without regard to case on the part before the first dot, a space before that
// dot ignored. A title of nothing but dots and spaces gives an empty string, so callers need a
// fallback such as the id.
TEST(OutputNames, TitlesBecomeNamesValidEverywhere) {
  struct Case {
    std::string title;
    std::string name;
  };
  // "COM\xC2\xB9" is COM with a superscript one, reserved like COM1, while COM10 and CONSOLE pass
  // because the whole stem must match. The last row splits its literals since a hex escape would
  // otherwise swallow the "b" as another digit.
  const std::vector<Case> cases = {
      {"星空 夜景", "星空 夜景"},
      {"Lion 🦁 drip", "Lion 🦁 drip"},
      {"a:b?", "a_b_"},
      {"<x>|\"y\"*/\\", "_x___y____"},
      {"tab\there\nnew", "tab_here_new"},
      {"del\x7f", "del_"},
      {"CON", "_CON"},
      {"CON.txt", "_CON.txt"},
      {"con .txt", "_con .txt"},
      {"Aux", "_Aux"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"CONIN$", "_CONIN$"},
      {"conout$.log", "_conout$.log"},
      {"COM1", "_COM1"},
      {"lpt9.x", "_lpt9.x"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"LPT\xC2\xB3.txt", "_LPT\xC2\xB3.txt"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"x.", "x"},
      {"x ", "x"},
      {"x. . .", "x"},
      {" lead", " lead"},
      {".hidden", "hidden"},
      {"...And Justice", "And Justice"},
      {".tarnwick-old-2424359194-1", "tarnwick-old-2424359194-1"},
      {". lead", " lead"},
      {".CON", "_CON"},
      {"", ""},
      {"...", ""},
      {". .", ""},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.title), c.name) << c.title;
}

// A name has a byte limit and a UTF-16 limit, and whichever is reached first decides the cut. Only
// "a" is stopped by units here; the wider characters run out of bytes first. The expected counts
// depend on how the two constants relate and on both being below what 300 pieces need.
TEST(OutputNames, LongTitlesAreCutAtCharacterBoundaries) {
  struct Case {
    std::string piece;
    std::size_t kept;  // pieces kept out of 300
  };
  const std::vector<Case> cases = {
      {"a", MAX_NAME_UNITS},         // one byte, one unit
      {"中", MAX_NAME_BYTES / 3},    // three bytes, one unit
      {"🦁", MAX_NAME_BYTES / 4},  // four bytes, two units
      {"é", MAX_NAME_BYTES / 2},     // two bytes, one unit
  };
  for (const auto& c : cases) {
    const std::string name = safe_name(repeated(c.piece, 300));
    EXPECT_EQ(name, repeated(c.piece, static_cast<int>(c.kept))) << c.piece;
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_LE(name.size(), MAX_NAME_BYTES);
    EXPECT_LE(units_of(name), MAX_NAME_UNITS);
  }
  // A cut that ends on a space or dot loses it too.
  const std::string dotted = repeated("a", MAX_NAME_UNITS - 1) + ". tail";
  // The dot is exactly the last unit that fits, so it survives the cut and has to be trimmed
  // afterwards. Trimming only before the cut would leave a name ending in a dot.
  EXPECT_EQ(safe_name(dotted), repeated("a", MAX_NAME_UNITS - 1));
  // With the id the whole name still fits.
  const std::string with_id = name_with_id(safe_name(repeated("中", 300)), "2424359194");
  // The title already fills the byte limit to within two bytes, so name_with_id must shorten it to
  // make room. The suffix is 13 bytes: a space, two brackets and ten digits.
  EXPECT_LE(with_id.size(), MAX_NAME_BYTES);
  EXPECT_LE(units_of(with_id), MAX_NAME_UNITS);
  EXPECT_EQ(with_id.substr(with_id.size() - 13), " (2424359194)");
}

TEST(OutputNames, CaselessKeysFoldFullyAndIgnoreNormalisation) {
  EXPECT_EQ(caseless_key("Straße"), caseless_key("STRASSE"));
  EXPECT_EQ(caseless_key("\xC3\xA9t\xC3\xA9"), caseless_key("e\xCC\x81te\xCC\x81"));  // NFC, NFD
  EXPECT_EQ(caseless_key("\xC3\x89T\xC3\x89"), caseless_key("e\xCC\x81te\xCC\x81"));
  EXPECT_EQ(caseless_key("한국"), caseless_key("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB국"));
  // Final ς and ordinary σ fold to one letter.
  EXPECT_EQ(caseless_key("ΣΑΣ"), caseless_key("σας"));
  // Marks in another order are the same text.
  EXPECT_EQ(caseless_key("q\xCC\xA3\xCC\x87"), caseless_key("q\xCC\x87\xCC\xA3"));
  EXPECT_NE(caseless_key("Strasse"), caseless_key("Strase"));
  // Accents still count: only their encoding is evened out.
  EXPECT_NE(caseless_key("e"), caseless_key("\xC3\xA9"));
  EXPECT_NE(caseless_key("星空"), caseless_key("星"));
}

// In "Old title (2)" the number is the second project's workshop id; in "Sky (1) (2)" it is a
// count, since both projects share id 1.
TEST(OutputNames, ClashesAddTheWorkshopId) {
  struct Case {
    const char* what;
    OutputNames mode;
    std::vector<NameSource> projects;
    std::vector<std::string> in_use;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"by id the folder name stands, shared or not",
       OutputNames::Id,
       {{"Sky", "1", "1", std::nullopt},
        {"Sky", "2", "2", std::nullopt},
        {"Sky", "1", "1", std::nullopt}},
       {},
       {"1", "2", "1"}},
      {"distinct titles",
       OutputNames::Title,
       {{"Sky", "1", "1", std::nullopt}, {"星空", "2", "2", std::nullopt}},
       {},
       {"Sky", "星空"}},
      {"one title twice: both get their id",
       OutputNames::Title,
       {{"Sky", "1", "1", std::nullopt}, {"Sky", "2", "2", std::nullopt}},
       {},
       {"Sky (1)", "Sky (2)"}},
      {"case and full folding",
       OutputNames::Title,
       {{"Straße", "1", "1", std::nullopt}, {"STRASSE", "2", "2", std::nullopt}},
       {},
       {"Straße (1)", "STRASSE (2)"}},
      {"composed and decomposed",
       OutputNames::Title,
       {{"Caf\xC3\xA9", "1", "1", std::nullopt}, {"Cafe\xCC\x81", "2", "2", std::nullopt}},
       {},
       {"Caf\xC3\xA9 (1)", "Cafe\xCC\x81 (2)"}},
      {"empty and all-dots titles give the id; no workshop id gives the folder name",
       OutputNames::Title,
       {{"", "7", "7", std::nullopt}, {"...", "", "local_one", std::nullopt}},
       {},
       {"7", "local_one"}},
      {"a folder in use by something else",
       OutputNames::Title,
       {{"sky", "1", "1", std::nullopt}},
       {"SKY"},
       {"sky (1)"}},
      {"an existing folder is kept, and a new project of that title steps aside",
       OutputNames::Title,
       {{"New title", "1", "1", std::string("Old title")}, {"Old title", "2", "2", std::nullopt}},
       {},
       {"Old title", "Old title (2)"}},
      {"title and id",
       OutputNames::TitleId,
       {{"Sky", "1", "1", std::nullopt}, {"", "2", "2", std::nullopt}},
       {},
       {"Sky (1)", "2"}},
      {"one project found twice gets a count",
       OutputNames::TitleId,
       {{"Sky", "1", "1", std::nullopt}, {"Sky", "1", "1", std::nullopt}},
       {},
       {"Sky (1)", "Sky (1) (2)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_folder_names(c.mode, c.projects, c.in_use), c.names) << c.what;
    // By id, one folder name may come back twice, as in the first row, so uniqueness is not
    // required.
    if (c.mode == OutputNames::Id) continue;
    std::set<std::string> keys;
    for (const auto& n : output_folder_names(c.mode, c.projects, c.in_use))
      EXPECT_TRUE(keys.insert(caseless_key(n)).second) << c.what << ": " << n;
  }
}

TEST(OutputNames, ModesReadFromTheirTexts) {
  // A new mode must be added to this list by hand to be covered.
  for (auto mode : {OutputNames::Id, OutputNames::Title, OutputNames::TitleId})
    EXPECT_EQ(output_names_from(output_names_text(mode)), mode);
  // Matching is case-sensitive, and empty text selects no default.
  EXPECT_FALSE(output_names_from("Title"));
  EXPECT_FALSE(output_names_from(""));
}
