// Specific Character Set defined terms to Windows code pages: whole, case-sensitive matching.
#include "dictionary/character_sets.h"

#include <gtest/gtest.h>

namespace {

struct CharsetCase {
  std::string_view term;
  uint32_t codePage;
};

constexpr CharsetCase kCases[] = {
    {"ISO_IR 100", 28591},
    {"ISO 2022 IR 100", 28591},
    // A term that is a prefix of another must not pick the longer one's code page.
    {"ISO_IR 13", 932},
    {"ISO_IR 138", 28598},
    {"iso_ir 100", 1252},
    {"ISO_IR 192", 65001},
    {"ISO 2022 IR 192", 1252},
    {"ISO 2022 IR 58", 1252},
    {"", 1252},
    {"ISO_IR 6", 1252},
    {"GB18030", 54936},
    {"GBK", 936},
    {"ISO 2022 IR 149", 949},
    {"ISO 2022 IR 87", 932},
    {"ISO_IR 166", 874},
    // Two values left after an empty first one are not a single term.
    {"ISO 2022 IR 100\\ISO 2022 IR 87", 1252},
};

TEST(CharacterSetsTest, MapsDefinedTermsToCodePages) {
  for (const CharsetCase& c : kCases) EXPECT_EQ(CharsetCodePage(c.term), c.codePage) << '"' << c.term << '"';
}

}  // namespace
