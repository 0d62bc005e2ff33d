#pragma once
// The tag dictionary's constant rows in table order, for the lookup and the tests that check them.
#include <span>

#include "dictionary/tag_dictionary.h"

std::span<const DictionaryEntry> TagTableRows();
