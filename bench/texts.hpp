// Deterministic benchmark texts: sample sentences of each script, repeated in
// a fixed pseudo-random order until the text reaches the size asked for.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

enum class text_id {
  en,              // pure-ASCII English, EBCDIC-invariant characters only
  fr_de,           // French and German: accents, typographic quotes, euro sign
  fr_de_latin1,    // the same sentences within Latin-1 (for EBCDIC code pages)
  ja_mixed,        // Japanese with English words and digits
  ja_mixed_upper,  // the same with upper-case Latin letters (CP930's repertoire)
  ja_dense,        // Japanese almost without ASCII
  zh_mixed,        // Chinese with English, including GB18030 four-byte codes
  zh_mixed_gbk,    // Chinese with English, GBK repertoire only
  zh_dense,        // Chinese almost without ASCII
  emoji,           // chat messages in English and Japanese, rich in emoji (surrogate pairs)
  ru,              // Russian: Cyrillic letters between spaces and punctuation
};

const char* text_name(text_id id);

// The text as UTF-16, at least `units` code units long, cut after a whole
// sentence.  Equal arguments give equal texts.
std::u16string make_text(text_id id, std::size_t units);

}  // namespace bench
