// Sample sentences for the benchmark texts.  The English sentences keep to
// the characters every EBCDIC code page shares (letters, digits, space and
// . , ; : ? ' ( ) - + = / % & * _ < >), so an EBCDIC conversion of them meets
// only invariant characters.
#include "texts.hpp"

#include <cstdint>
#include <vector>

namespace bench {
namespace {

// The sentence arrays take their length from their initialisers and list() picks it up, so an
// entry can be added without touching a count. Doing so changes the index r % size in make_text,
// and with it the generated text and any figures measured on it.
const char16_t* const english[] = {
    u"The quick brown fox jumps over the lazy dog.",
    u"A conversion library spends most of its time on plain text; make that case fast.",
    u"Version 2.14 (released on 2024-03-18) fixes 37 bugs and adds 5 new features.",
    u"Please read the manual before you call the help desk: it answers 90% of questions.",
    u"Sales rose by 12% in the third quarter, while costs fell to 4.5 million.",
    u"If x < y and y < z, then x < z; the relation is transitive.",
    u"Send the report to the team by Friday, and copy the project manager.",
    u"The file name is data_2024_q3.csv, and it holds 1024 rows of 16 columns.",
    u"Is the meeting at 10:30 or at 11:00? Nobody seems to know for sure.",
    u"Smith & Jones (London) Ltd. opened its new office on Baker Street.",
    u"Temperature = 21.5 degrees; humidity = 45%; wind from the north-west.",
    u"It was the best of times, it was the worst of times, it was the age of wisdom.",
    u"Each record has a key, a value and a time stamp; keys are unique.",
    u"Add 3 cups of flour, 2 eggs and a pinch of salt, then stir for 5 minutes.",
};

// Also the source of the Latin-1 variant, so a character added here that lies outside Latin-1
// needs its own case in to_latin1; otherwise it passes through unchanged.
const char16_t* const french_german[] = {
    u"« Où est la bibliothèque ? » demanda-t-elle, l’air inquiet.",
    u"„Können Sie mir bitte helfen?“, fragte der Mann höflich.",
    u"L’été dernier, nous avons visité les châteaux de la Loire — c’était magnifique.",
    u"Die Straße war nass; Jürgen überquerte sie vorsichtig.",
    u"Ça coûte 12,50 € – un prix raisonnable pour un déjeuner à Paris.",
    u"Grüße aus München: „Das Oktoberfest beginnt schon im September.“",
    u"Le garçon a reçu une lettre de sa sœur aînée, qui vit à Montréal.",
    u"Über den Wolken muss die Freiheit wohl grenzenlos sein.",
    u"« C’est la vie », répondit-il en haussant les épaules.",
    u"Das Mädchen aß ein Stück Käse und trank ein Glas Milch.",
    u"Noël approche : les rues de Strasbourg brillent de mille feux.",
    u"Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich.",
};

// Also the source of the upper-case variant, which changes only the letters a to z.
const char16_t* const japanese_mixed[] = {
    u"今日は東京でmeetingがあります。Projectの進捗をreportします。",
    u"新しいversion 2.1では、performanceが大幅に改善されました。",
    u"このfileをUTF-8で保存してから、serverにuploadしてください。",
    u"私たちのteamは、毎週金曜日にcode reviewを行います。",
    u"駅から会社まで歩いて10分ほどかかります。",
    u"カタカナとひらがな、そして漢字が混ざった文章です。",
    u"Emailの件名には必ず[重要]と書いてください。",
    u"来月のconferenceでは、AIとcloudについて発表する予定です。",
    u"このbugは、Linuxでのみ再現します。",
    u"会議室Aは午後3時から5時まで予約されています。",
};

// The sentences hold no ASCII and are joined without a separator, so the only ASCII in the
// finished text is the newline after every sixth sentence.
const char16_t* const japanese_dense[] = {
    u"吾輩は猫である。名前はまだ無い。",
    u"どこで生れたかとんと見当がつかぬ。",
    u"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。",
    u"春はあけぼの。やうやう白くなりゆく山ぎは、すこしあかりて、紫だちたる雲のほそくたなびきたる。",
    u"祇園精舎の鐘の声、諸行無常の響きあり。",
    u"沙羅双樹の花の色、盛者必衰の理をあらはす。",
    u"国境の長いトンネルを抜けると雪国であった。夜の底が白くなった。",
    u"親譲りの無鉄砲で小供の時から損ばかりしている。",
};

// Shared by zh_mixed and zh_mixed_gbk, so these sentences have to stay within GBK; characters
// beyond it belong in the four-byte list below.
const char16_t* const chinese_mixed[] = {
    u"我们今天在北京开会，讨论project的进展。",
    u"新版本2.1的性能提高了百分之三十。",
    u"请把这个file保存为UTF-8编码，然后上传到server。",
    u"我们的team每周五进行code review。",
    u"从车站到公司步行大约需要10分钟。",
    u"下个月的conference上，我们将介绍AI和cloud。",
    u"这个bug只在Linux上出现。",
    u"会议室A下午3点到5点已被预订。",
};

// Sentences whose characters take GB18030's four-byte codes: BMP characters
// outside GBK and characters of the supplementary planes.
const char16_t* const chinese_four_byte[] = {
    u"日元符号¥和欧元符号€都很常见。",
    u"生僻字𠀀、𠮷和表情😀需要四个字节。",
    u"藏文ཀཁག和蒙古文ᠮᠣᠩ在GB18030中使用四字节编码。",
};

const char16_t* const chinese_dense[] = {
    u"天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。",
    u"床前明月光，疑是地上霜。举头望明月，低头思故乡。",
    u"学而时习之，不亦说乎？有朋自远方来，不亦乐乎？",
    u"道可道，非常道；名可名，非常名。",
    u"春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。",
    u"千里之行，始于足下。",
    u"白日依山尽，黄河入海流。欲穷千里目，更上一层楼。",
};

// One visible symbol may be several code points: the walking woman is a surrogate pair, a joiner,
// a sign and a variation selector, 5 UTF-16 units and 13 bytes of UTF-8.
const char16_t* const emoji_rich[] = {
    u"Great job today! 🎉🎉 See you tomorrow 😀👍",
    u"Happy birthday 🎂🎈🎁 have a wonderful day 🥳",
    u"今日は晴れ☀️ 散歩に行こう 🚶‍♀️🌸🌸",
    u"LOL 😂😂😂 that was so funny 🤣",
    u"Dinner at 7? 🍣🍜🍺 or pizza 🍕",
    u"ありがとう 🙏 またね 👋😊",
    u"Flight delayed again ✈️😩 back at 23:40 🕚",
    u"New phone 📱 who dis 😎🔥💯",
};

// The third sentence is two adjacent literals that the compiler joins, so no comma may come
// between them.
const char16_t* const russian[] = {
    u"Съешь же ещё этих мягких французских булок, да выпей чаю.",
    u"Все счастливые семьи похожи друг на друга, каждая несчастливая семья несчастлива по-своему.",
    u"В начале июля, в чрезвычайно жаркое время, под вечер один молодой человек вышел из своей "
    u"каморки.",
    u"Мой дядя самых честных правил, когда не в шутку занемог, он уважать себя заставил.",
    u"Поезд отправляется в 10:45 с третьего пути; билеты стоят 1200 рублей.",
    u"Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства.",
    u"Пожалуйста, сохраните файл и отправьте его до пятницы.",
    u"Москва — столица России, а Санкт-Петербург — её северная столица.",
};

// The typographic characters outside Latin-1, replaced by their nearest
// Latin-1 form.
std::u16string to_latin1(const std::u16string& s) {
  // The result can be longer than the input, since some characters become two or three.
  std::u16string r;
  for (char16_t c : s) {
    switch (c) {
      case u'’':
        r += u'\'';
        break;
      // In the German sentences the low mark opens a quotation and the high one closes it, so
      // „Können … helfen?“ becomes «Können … helfen?».
      case u'„':
        r += u'«';
        break;
      case u'“':
        r += u'»';
        break;
      case u'—':
      case u'–':
        r += u'-';
        break;
      case u'€':
        r += u"EUR";
        break;
      case u'œ':
        r += u"oe";
        break;
      // Accented letters, the sharp s and the French guillemets are already Latin-1 and are kept.
      default:
        r += c;
    }
  }
  return r;
}

// Works on ASCII letters alone and keeps the length: "Projectの進捗" becomes "PROJECTの進捗", kana and
// kanji untouched.
std::u16string to_upper_ascii(const std::u16string& s) {
  std::u16string r = s;
  for (char16_t& c : r)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 0x20);
  return r;
}

// The recipe make_text follows for one text. sentences_for fills it by position, so the order of
// the fields matters.
struct sentence_set {
  std::vector<std::u16string> sentences;
  const char16_t* separator;  // between sentences
  unsigned per_line;          // sentences per line
  // Zero means that the rare list is never used.
  unsigned rare_every;        // every n-th sentence comes from the rare list
  // Must not be empty when rare_every is nonzero, because make_text takes an index modulo its
  // size.
  std::vector<std::u16string> rare;
};

// Taking the array by reference lets N be deduced; each pointer is then converted to an owned
// string.
template <std::size_t N>
std::vector<std::u16string> list(const char16_t* const (&a)[N]) {
  return std::vector<std::u16string>(a, a + N);
}

// Scripts written with spaces get a space between sentences, Chinese and Japanese an empty
// separator. A new text_id needs a case both here and in text_name.
sentence_set sentences_for(text_id id) {
  switch (id) {
    case text_id::en:
      return {list(english), u" ", 6, 0, {}};
    case text_id::fr_de:
      return {list(french_german), u" ", 5, 0, {}};
    case text_id::fr_de_latin1: {
      sentence_set s{{}, u" ", 5, 0, {}};
      for (const auto& x : list(french_german)) s.sentences.push_back(to_latin1(x));
      return s;
    }
    case text_id::ja_mixed:
      return {list(japanese_mixed), u"", 4, 0, {}};
    case text_id::ja_mixed_upper: {
      sentence_set s{{}, u"", 4, 0, {}};
      for (const auto& x : list(japanese_mixed)) s.sentences.push_back(to_upper_ascii(x));
      return s;
    }
    case text_id::ja_dense:
      return {list(japanese_dense), u"", 6, 0, {}};
    case text_id::zh_mixed:
      // Sentences 5, 10, 15 and so on come from the four-byte list. With 4 sentences to a line,
      // the fifth opens line two and the tenth is second on line three.
      return {list(chinese_mixed), u"", 4, 5, list(chinese_four_byte)};
    case text_id::zh_mixed_gbk:
      return {list(chinese_mixed), u"", 4, 0, {}};
    case text_id::zh_dense:
      return {list(chinese_dense), u"", 6, 0, {}};
    case text_id::emoji:
      return {list(emoji_rich), u" ", 3, 0, {}};
    case text_id::ru:
      return {list(russian), u" ", 5, 0, {}};
  }
  return {};
}

}  // namespace

// The strings are literals, so callers need not free or copy them. The benchmark uses them as the
// start of its row names.
const char* text_name(text_id id) {
  switch (id) {
    case text_id::en:
      return "en";
    case text_id::fr_de:
      return "fr_de";
    case text_id::fr_de_latin1:
      return "fr_de_latin1";
    case text_id::ja_mixed:
      return "ja_mixed";
    case text_id::ja_mixed_upper:
      return "ja_mixed_upper";
    case text_id::ja_dense:
      return "ja_dense";
    case text_id::zh_mixed:
      return "zh_mixed";
    case text_id::zh_mixed_gbk:
      return "zh_mixed_gbk";
    case text_id::zh_dense:
      return "zh_dense";
    case text_id::emoji:
      return "emoji";
    case text_id::ru:
      return "ru";
  }
  return "?";
}

// Appends pseudo-randomly picked sentences until the length is reached. The size only decides when
// to stop, so for one id a shorter text is a prefix of a longer one; a small sample therefore
// shows the mix of the start of the large text. Zero units give an empty string.
std::u16string make_text(text_id id, std::size_t units) {
  const sentence_set set = sentences_for(id);
  std::u16string text;
  // The last sentence may run past the requested size; the extra room holds it and its newline
  // without a reallocation.
  text.reserve(units + 256);
  // Adding the id gives each text its own sequence of picks.
  std::uint32_t seed = 0x2545F491u + static_cast<std::uint32_t>(id);
  unsigned on_line = 0;
  // Counting from 1 keeps the first sentence out of the rare list.
  for (std::size_t n = 1; text.size() < units; ++n) {
    seed = seed * 1664525u + 1013904223u;  // a fixed LCG: the same text every run
    // The low bits of a generator modulo 2^32 repeat quickly, the lowest merely alternating, so
    // they are dropped before the modulo below.
    const std::uint32_t r = seed >> 8;
    const bool rare = set.rare_every != 0 && n % set.rare_every == 0;
    const auto& from = rare ? set.rare : set.sentences;
    // Written before a sentence, not after it, so that no line begins or ends with a separator.
    if (on_line > 0) text += set.separator;
    text += from[r % from.size()];
    if (++on_line == set.per_line) {
      text += u'\n';
      on_line = 0;
    }
  }
  return text;
}

}  // namespace bench
