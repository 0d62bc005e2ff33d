#include "dictionary/character_sets.h"

namespace {

struct CharsetRow {
  std::string_view term;
  uint32_t codePage;
};

// PS3.3 C.12.1.1.2 defined terms; ISO 2022 code extensions are not interpreted, so each term
// selects one code page for the whole value.
constexpr CharsetRow kCharsets[] = {
    {"", 1252},
    {"ISO_IR 6", 1252},
    {"ISO 2022 IR 6", 1252},
    {"ISO_IR 100", 28591},
    {"ISO 2022 IR 100", 28591},
    {"ISO_IR 101", 28592},
    {"ISO 2022 IR 101", 28592},
    {"ISO_IR 109", 28593},
    {"ISO 2022 IR 109", 28593},
    {"ISO_IR 110", 28594},
    {"ISO 2022 IR 110", 28594},
    {"ISO_IR 144", 28595},
    {"ISO 2022 IR 144", 28595},
    {"ISO_IR 127", 28596},
    {"ISO 2022 IR 127", 28596},
    {"ISO_IR 126", 28597},
    {"ISO 2022 IR 126", 28597},
    {"ISO_IR 138", 28598},
    {"ISO 2022 IR 138", 28598},
    {"ISO_IR 148", 28599},
    {"ISO 2022 IR 148", 28599},
    {"ISO_IR 13", 932},
    {"ISO 2022 IR 13", 932},
    {"ISO 2022 IR 87", 932},
    {"ISO 2022 IR 159", 932},
    {"ISO_IR 166", 874},
    {"ISO 2022 IR 166", 874},
    {"ISO_IR 192", 65001},
    {"GB18030", 54936},
    {"GBK", 936},
    {"ISO 2022 IR 149", 949},
};

}  // namespace

uint32_t CharsetCodePage(std::string_view term) {
  for (const CharsetRow& row : kCharsets)
    if (row.term == term) return row.codePage;
  return 1252;
}
