// Sort keys of a language's collation, for the list's heading sort: ICU's collation sort
// keys, bytes that compare byte by byte as the collation compares the texts (letters with
// their accents beside the plain ones, small letters before capitals only where the texts
// are otherwise equal). The table's index compares keys as bytes, and Qt's collator gives
// no key bytes, so the window takes them from ICU.
#pragma once

#include <string>

#include "base/unicodetext.h"
#include "memdata/dxmdaset.h"

// The sort key function of the collation of `locale` (an ICU locale name such as "de_DE";
// "" or an unknown name: the root collation) for text in `codePage`. The collator is made
// here once and shared by the function's copies, and never changes, so the function gives
// one key per text for as long as an index keeps it. Raises std::runtime_error when ICU
// gives no collator.
TdxSortKeyFunction CollationSortKey(const std::string& locale, TCodePage codePage);
