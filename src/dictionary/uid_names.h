#pragma once
// Names of well-known UIDs (transfer syntaxes and storage SOP classes), shown beside UI values.
#include <string_view>

// The name of `uid`, compared whole and exactly; empty when the UID is not known. The caller
// trims the value first (trailing NUL padding included): nothing is trimmed here.
std::string_view UidName(std::string_view uid);
