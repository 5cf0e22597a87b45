/*
 * Turns a language tag and a resume's label overrides into a Locale that answers with words, dates
 * and TeX names. Locale::Of splits the tag into subtags once, and from them come the word table,
 * the writing direction and, later, the TeX names. Words are looked up first in the overrides,
 * then in the language's row, then in the English row. Non-English dates go through ICU
 * formatters, which are fetched on the first date printed, kept in a process-wide cache by tag and
 * shared between Locale objects, so formatting takes a lock. English dates return before that path
 * is reached.
 */
#include "src/generators/locale.h"

#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "src/generators/formatter_base.h"
#include "src/generators/formatters.h"

namespace quillet::generators {

namespace locale_internal {

// One language's row of the word table. The position in `text` is the position of the key in
// kKeys, so a word is found by index alone and the two orders must change together.
struct Words {
  std::string_view language;  // "de", or "zh-Hant" for Chinese in traditional characters
  std::array<std::string_view, 27> text;
};

// The date formats of one ICU locale. ICU's formatters are not safe to use
// from two threads at once, so every use holds the lock.
struct Dates {
  // Guards the three formatters below; formatWith takes it around each format call, because Locale
  // objects with the same tag share one Dates.
  std::mutex mu;
  std::unique_ptr<icu::DateFormat> month_short;  // skeleton yMMM: "Okt. 2016", "2016年10月"
  std::unique_ptr<icu::DateFormat> month_long;   // yMMMM: "Oktober 2016"
  std::unique_ptr<icu::DateFormat> year;         // y: "2016", "2016年"
};

}  // namespace locale_internal

namespace {

using locale_internal::Dates;
using locale_internal::Words;

// Every key, in the order of each language's words below.
constexpr std::string_view kKeys[] = {
    "present", "summary", "experience", "projects", "education", "skills", "certifications", "languages",
    "volunteer", "publications", "awards", "interests", "references", "references_on_request",
    "references_available", "technologies", "keywords", "specializations", "courses", "gpa", "award", "thesis",
    "roles", "remote", "page_of", "resume", "colon",
};
// Doubles as the "not found" result of keyIndex, one past the last valid index.
constexpr size_t kKeyCount = std::size(kKeys);

// The built-in words of each language, in the order of kKeys ({page} and
// {pages} stand for the numbers of the page footer).
const Words kLanguages[] = {
    {"en",
     {{
        "Present", "Summary", "Experience", "Projects", "Education", "Skills", "Certifications", "Languages",
        "Volunteering", "Publications", "Awards", "Interests", "References", "Available upon request.",
        "References are available upon request.", "Technologies", "Keywords", "Specializations", "Courses",
        "GPA", "Award", "Thesis", "Roles", "Remote", "Page {page} of {pages}", "Resume", ":",
     }}},
    {"fr",
     {{
        "aujourd’hui", "Profil", "Expérience professionnelle", "Projets", "Formation", "Compétences",
        "Certifications", "Langues", "Bénévolat", "Publications", "Distinctions", "Centres d’intérêt",
        "Références", "Disponibles sur demande.", "Références disponibles sur demande.", "Technologies",
        "Mots-clés", "Spécialisations", "Cours", "Moyenne", "Distinction", "Mémoire", "Rôles", "À distance",
        "Page {page} sur {pages}", "CV", "\u00A0:",
     }}},
    {"de",
     {{
        "heute", "Profil", "Berufserfahrung", "Projekte", "Ausbildung", "Kenntnisse", "Zertifikate", "Sprachen",
        "Ehrenamt", "Publikationen", "Auszeichnungen", "Interessen", "Referenzen", "Auf Anfrage erhältlich.",
        "Referenzen auf Anfrage.", "Technologien", "Schlagwörter", "Schwerpunkte", "Kurse", "Note",
        "Auszeichnung", "Abschlussarbeit", "Rollen", "Remote", "Seite {page} von {pages}", "Lebenslauf", ":",
     }}},
    {"es",
     {{
        "actualidad", "Perfil", "Experiencia profesional", "Proyectos", "Formación", "Habilidades",
        "Certificaciones", "Idiomas", "Voluntariado", "Publicaciones", "Premios", "Intereses", "Referencias",
        "Disponibles a petición.", "Referencias disponibles a petición.", "Tecnologías", "Palabras clave",
        "Especializaciones", "Cursos", "Nota media", "Premio", "Tesis", "Funciones", "Remoto",
        "Página {page} de {pages}", "Currículum", ":",
     }}},
    {"pt",
     {{
        "atual", "Resumo", "Experiência profissional", "Projetos", "Formação acadêmica", "Competências",
        "Certificações", "Idiomas", "Voluntariado", "Publicações", "Prêmios", "Interesses", "Referências",
        "Disponíveis mediante solicitação.", "Referências disponíveis mediante solicitação.", "Tecnologias",
        "Palavras-chave", "Especializações", "Disciplinas", "Média", "Prêmio", "Tese", "Funções", "Remoto",
        "Página {page} de {pages}", "Currículo", ":",
     }}},
    {"it",
     {{
        "oggi", "Profilo", "Esperienza professionale", "Progetti", "Istruzione", "Competenze", "Certificazioni",
        "Lingue", "Volontariato", "Pubblicazioni", "Riconoscimenti", "Interessi", "Referenze",
        "Disponibili su richiesta.", "Referenze disponibili su richiesta.", "Tecnologie", "Parole chiave",
        "Specializzazioni", "Corsi", "Media", "Riconoscimento", "Tesi", "Ruoli", "Da remoto",
        "Pagina {page} di {pages}", "Curriculum vitae", ":",
     }}},
    {"nl",
     {{
        "heden", "Profiel", "Werkervaring", "Projecten", "Opleiding", "Vaardigheden", "Certificeringen",
        "Talen", "Vrijwilligerswerk", "Publicaties", "Onderscheidingen", "Interesses", "Referenties",
        "Op aanvraag beschikbaar.", "Referenties zijn op aanvraag beschikbaar.", "Technologieën", "Trefwoorden",
        "Specialisaties", "Vakken", "Gemiddelde", "Onderscheiding", "Scriptie", "Rollen", "Op afstand",
        "Pagina {page} van {pages}", "Cv", ":",
     }}},
    {"pl",
     {{
        "obecnie", "Podsumowanie", "Doświadczenie zawodowe", "Projekty", "Wykształcenie", "Umiejętności",
        "Certyfikaty", "Języki", "Wolontariat", "Publikacje", "Nagrody", "Zainteresowania", "Referencje",
        "Dostępne na życzenie.", "Referencje dostępne na życzenie.", "Technologie", "Słowa kluczowe",
        "Specjalizacje", "Kursy", "Średnia ocen", "Nagroda", "Praca dyplomowa", "Role", "Zdalnie",
        "Strona {page} z {pages}", "CV", ":",
     }}},
    {"sv",
     {{
        "nu", "Sammanfattning", "Arbetslivserfarenhet", "Projekt", "Utbildning", "Kompetenser",
        "Certifieringar", "Språk", "Ideellt arbete", "Publikationer", "Utmärkelser", "Intressen", "Referenser",
        "Lämnas på begäran.", "Referenser lämnas på begäran.", "Tekniker", "Nyckelord", "Inriktningar",
        "Kurser", "Medelbetyg", "Utmärkelse", "Examensarbete", "Roller", "Distans", "Sida {page} av {pages}",
        "CV", ":",
     }}},
    {"tr",
     {{
        "günümüz", "Özet", "İş deneyimi", "Projeler", "Eğitim", "Beceriler", "Sertifikalar", "Diller",
        "Gönüllü çalışmalar", "Yayınlar", "Ödüller", "İlgi alanları", "Referanslar", "İstek üzerine sunulur.",
        "Referanslar istek üzerine sunulur.", "Teknolojiler", "Anahtar kelimeler", "Uzmanlık alanları",
        "Dersler", "Not ortalaması", "Ödül", "Tez", "Roller", "Uzaktan", "Sayfa {page} / {pages}", "Özgeçmiş",
        ":",
     }}},
    {"zh",
     {{
        "至今", "个人简介", "工作经历", "项目经历", "教育背景", "专业技能", "资格证书", "语言能力", "志愿服务", "出版物", "获奖经历", "兴趣爱好", "推荐人",
        "可应要求提供。", "推荐人信息可应要求提供。", "技术栈", "关键词", "专业方向", "主修课程", "平均绩点", "奖项", "毕业论文", "职责", "远程",
        "第 {page} 页，共 {pages} 页", "简历", "：",
     }}},
    {"zh-Hant",
     {{
        "至今", "個人簡介", "工作經歷", "專案經歷", "教育背景", "專業技能", "資格證書", "語言能力", "志願服務", "出版物", "獲獎經歷", "興趣愛好", "推薦人",
        "可應要求提供。", "推薦人資料可應要求提供。", "技術棧", "關鍵詞", "專業方向", "主修課程", "平均績點", "獎項", "畢業論文", "職責", "遠端",
        "第 {page} 頁，共 {pages} 頁", "履歷", "：",
     }}},
    {"ja",
     {{
        "現在", "概要", "職歴", "プロジェクト", "学歴", "スキル", "資格", "語学", "ボランティア活動", "著作・論文", "受賞歴", "趣味・関心", "推薦者",
        "ご要望に応じて提出いたします。", "推薦者はご要望に応じてお知らせいたします。", "使用技術", "キーワード", "専攻", "履修科目", "GPA", "受賞", "卒業論文", "役割",
        "リモート", "{page} / {pages} ページ", "履歴書", "：",
     }}},
    {"ko",
     {{
        "현재", "요약", "경력", "프로젝트", "학력", "기술", "자격증", "어학", "봉사 활동", "출판물", "수상 경력", "관심 분야", "추천인",
        "요청 시 제공 가능합니다.", "추천인 정보는 요청 시 제공 가능합니다.", "기술 스택", "키워드", "전공 분야", "수강 과목", "학점", "수상", "학위 논문", "역할",
        "원격", "{page} / {pages} 페이지", "이력서", ":",
     }}},
    {"ar",
     {{
        "حتى الآن", "الملخص", "الخبرة المهنية", "المشاريع", "التعليم", "المهارات", "الشهادات", "اللغات",
        "العمل التطوعي", "المنشورات", "الجوائز", "الاهتمامات", "المراجع", "متاحة عند الطلب.",
        "المراجع متاحة عند الطلب.", "التقنيات", "الكلمات المفتاحية", "التخصصات", "المقررات", "المعدل التراكمي",
        "جائزة", "الأطروحة", "الأدوار", "عن بُعد", "صفحة {page} من {pages}", "السيرة الذاتية", ":",
     }}},
    {"he",
     {{
        "היום", "תקציר", "ניסיון תעסוקתי", "פרויקטים", "השכלה", "כישורים", "הסמכות", "שפות", "התנדבות",
        "פרסומים", "פרסים", "תחומי עניין", "ממליצים", "יימסרו לפי בקשה.", "ממליצים יימסרו לפי בקשה.",
        "טכנולוגיות", "מילות מפתח", "התמחויות", "קורסים", "ממוצע ציונים", "פרס", "עבודת גמר", "תפקידים",
        "מרחוק", "עמוד {page} מתוך {pages}", "קורות חיים", ":",
     }}},
};

// Ties the number of keys to the width of a row, so adding a key without widening the array fails
// to compile. It does not count the words in a row: one with too few still compiles and ends in
// empty words, so a new key needs a word added to each language.
static_assert(kKeyCount == std::tuple_size_v<decltype(Words::text)>);

// Relies on English being the first row of kLanguages; moving that row would change the fallback
// words of every language without its own.
const Words& englishWords() { return kLanguages[0]; }

// Changes ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the C locale of the process.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Returns kKeyCount for an unknown key, which is past the end of a row, so the caller must test
// for it before indexing `text`.
size_t keyIndex(std::string_view key) {
  for (size_t i = 0; i < kKeyCount; ++i) {
    if (kKeys[i] == key) return i;
  }
  return kKeyCount;
}

// Finds the built-in row for a language, or null when there is none, which the Locale keeps as its
// sign to use English words. For Chinese an explicit script outranks the region: "zh-TW" and
// "zh-Hant" get the "zh-Hant" row, while "zh-Hans-TW" gets "zh". The comparisons are exact, so the
// subtags must already have the letter case splitTag gives them.
const Words* wordsFor(std::string_view language, std::string_view script, std::string_view region) {
  std::string want(language);
  if (language == "zh" && (script == "Hant" || (script.empty() && (region == "TW" || region == "HK" || region == "MO")))) {
    want = "zh-Hant";
  }
  for (const Words& w : kLanguages) {
    if (w.language == want) return &w;
  }
  return nullptr;
}

// A script in the tag settles the direction by itself, and the language list is consulted only
// without one: "ar" is right to left, "ar-Latn" is not, and "az-Arab" is although "az" is not
// listed.
bool rightToLeft(std::string_view language, std::string_view script) {
  if (script == "Arab" || script == "Hebr" || script == "Thaa" || script == "Syrc" || script == "Nkoo") return true;
  if (!script.empty()) return false;
  for (std::string_view l : {"ar", "he", "iw", "fa", "ur", "ps", "yi", "dv", "sd", "ug", "ckb", "syr"}) {
    if (language == l) return true;
  }
  return false;
}

// ICU's date formats for `tag`, made once per tag for the process.
std::shared_ptr<Dates> loadDates(const std::string& tag) {
  // Held while the formatters are built as well as during the lookup, so two threads asking for
  // the same new tag do not both build them. A first load of one tag therefore makes requests for
  // other tags wait too.
  static std::mutex mu;
  // Allocated once and never freed, so it stays usable while other static objects are destroyed at
  // exit. The key is the tag as spelled: "de" and "DE" get separate entries, while resumes that
  // differ only in their labels share one.
  static auto* cache = new std::map<std::string, std::shared_ptr<Dates>>();
  std::lock_guard lock(mu);
  if (auto it = cache->find(tag); it != cache->end()) return it->second;
  auto dates = std::make_shared<Dates>();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) {
    // The status must be cleared before going on, since ICU functions return at once when handed a
    // failed status. A tag ICU cannot parse then gets the root locale's date forms instead of no
    // dates.
    status = U_ZERO_ERROR;
    loc = icu::Locale::getRoot();
  }
  std::unique_ptr<icu::DateTimePatternGenerator> gen(icu::DateTimePatternGenerator::createInstance(loc, status));
  // Builds one formatter from a skeleton, which names the wanted fields but not their order or
  // punctuation. A failure at any step gives null, and formatWith prints a null formatter as an
  // empty string, so one failed format does not disable the others.
  auto make = [&](const char* skeleton) -> std::unique_ptr<icu::DateFormat> {
    if (U_FAILURE(status) || !gen) return nullptr;
    UErrorCode st = U_ZERO_ERROR;
    // Here the skeleton becomes the locale's own pattern, which decides whether the year or the
    // month comes first and which marks stand between them.
    icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), st);
    if (U_FAILURE(st)) return nullptr;
    auto f = std::make_unique<icu::SimpleDateFormat>(pattern, loc, st);
    if (U_FAILURE(st)) return nullptr;
    // Must match udateOf, which builds its instants in UTC; the formatter would otherwise use the
    // machine's default zone. The formatter takes ownership of the zone object.
    f->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    return f;
  };
  dates->month_short = make("yMMM");
  dates->month_long = make("yMMMM");
  dates->year = make("y");
  // Stored even when some formatters are null, so a tag that failed to load is not tried again in
  // this process.
  cache->emplace(tag, dates);
  return dates;
}

// The 15th of the date's month at noon, UTC, in ICU's milliseconds.
UDate udateOf(const resume::PartialDate& d) {
  base::CivilTime c = d.time.Civil();
  using namespace std::chrono;
  // Only year and month are taken from the date, and the middle of the month keeps the instant
  // well away from a month boundary. October 2016 becomes 2016-10-15 12:00 UTC: 17089 days of
  // 86,400,000 ms plus 43,200,000 ms for noon, or 1,476,532,800,000.
  auto days = sys_days(year(c.year) / month(static_cast<unsigned>(c.month)) / day(15));
  return static_cast<UDate>(duration_cast<milliseconds>(days.time_since_epoch()).count() + 12 * 3600 * 1000);
}

// `f` must be one of the formatters of `dates`, because it is that object's lock that protects it.
// A null `f` gives "".
std::string formatWith(Dates& dates, icu::DateFormat* f, const resume::PartialDate& d) {
  if (f == nullptr) return "";
  icu::UnicodeString out;
  {
    // The lock covers just the ICU call; `out` is local, so its conversion to UTF-8 needs no
    // protection.
    std::lock_guard lock(dates.mu);
    f->format(udateOf(d), out);
  }
  std::string s;
  out.toUTF8String(s);
  return s;
}

// The tag's subtags: language (lower case), script (title case), region (upper case).
void splitTag(std::string_view tag, std::string& language, std::string& script, std::string& region) {
  size_t start = 0;
  // The condition admits start == size, so a tag ending in a separator yields one last empty
  // subtag, which fits no branch and is dropped. Both "-" and "_" separate, so "zh_hant-tw" gives
  // "zh", "Hant" and "TW". Subtags of other shapes are skipped.
  for (int i = 0; start <= tag.size(); ++i) {
    size_t end = tag.find_first_of("-_", start);
    std::string_view sub = tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (i == 0) {
      language = lower(sub);
    } else if (sub.size() == 4 && script.empty() && region.empty() && std::isalpha(static_cast<unsigned char>(sub[0]))) {
      // Four characters starting with a letter count as a script only before a region has been
      // seen; a variant such as "1996" in "de-1996" starts with a digit and is passed over. The
      // first character is known to be a lower case letter here, so the subtraction below yields
      // its capital.
      script = lower(sub);
      script[0] = static_cast<char>(script[0] - 'a' + 'A');
    } else if ((sub.size() == 2 && std::isalpha(static_cast<unsigned char>(sub[0]))) ||
               (sub.size() == 3 && std::isdigit(static_cast<unsigned char>(sub[0])))) {
      // The first match wins. A region is two characters starting with a letter, such as "CH", or
      // three starting with a digit, such as "419" in "es-419".
      if (region.empty()) {
        region = std::string(sub);
        for (char& c : region) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// One language's names for the two TeX packages. An empty name means there is none to give for
// that package, as with babel for Korean.
struct TeXNames {
  std::string_view language;
  std::string_view polyglossia;
  std::string_view babel;
};

// TeX's names of the languages it hyphenates (polyglossia's gloss-*.ldf and
// babel's option names).
constexpr TeXNames kTeXNames[] = {
    {"fr", "french", "french"},       {"de", "german", "ngerman"},     {"es", "spanish", "spanish"},
    {"pt", "portuguese", "portuguese"}, {"it", "italian", "italian"},  {"nl", "dutch", "dutch"},
    {"pl", "polish", "polish"},       {"sv", "swedish", "swedish"},    {"tr", "turkish", "turkish"},
    {"ar", "arabic", "arabic"},       {"he", "hebrew", "hebrew"},      {"ko", "korean", ""},
    {"fi", "finnish", "finnish"},     {"da", "danish", "danish"},      {"nb", "norwegian", "norsk"},
    {"nn", "norwegian", "nynorsk"},   {"cs", "czech", "czech"},        {"sk", "slovak", "slovak"},
    {"ru", "russian", "russian"},     {"uk", "ukrainian", "ukrainian"}, {"el", "greek", "greek"},
    {"hu", "hungarian", "magyar"},    {"ro", "romanian", "romanian"},  {"ca", "catalan", "catalan"},
};

// Null for a language not in the table, English included; the callers turn that into an empty
// name.
const TeXNames* texNamesOf(std::string_view language) {
  for (const TeXNames& n : kTeXNames) {
    if (n.language == language) return &n;
  }
  return nullptr;
}

}  // namespace

// `words` is not owned: it points into the static kLanguages table, or is null for a language
// without a row. The date formats are left unset here and are fetched by dates() on first use.
Locale::Locale(std::string tag, std::string language, std::string region, std::string script, bool english, bool rtl,
               const Words* words, base::StringMap labels)
    : tag_(std::move(tag)),
      language_(std::move(language)),
      region_(std::move(region)),
      script_(std::move(script)),
      english_(english),
      rtl_(rtl),
      words_(words),
      labels_(std::move(labels)) {}

// One shared object for the whole process, created on the first call and never destroyed, so the
// common case allocates nothing after that.
std::shared_ptr<const Locale> Locale::English() {
  static const auto* en = new std::shared_ptr<const Locale>(
      std::make_shared<const Locale>("en", "en", "", "", true, false, &englishWords(), base::StringMap{}));
  return *en;
}

// Builds a new Locale unless plain English is asked for, in which case the shared one is returned.
// Nothing is rejected: a tag in an unknown language still gives a usable Locale, with English
// words where no label is set.
std::shared_ptr<const Locale> Locale::Of(std::string_view tag, const base::StringMap& labels) {
  if (tag.empty() && labels.empty()) return English();
  std::string language, script, region;
  splitTag(tag.empty() ? std::string_view("en") : tag, language, script, region);
  // A longer tag such as "en-GB" is not replaced by the shared object, because tag() must still
  // return it as given. It remains English for words and dates. Labels also need an object of
  // their own to hold them.
  if (language == "en" && tag.size() <= 2 && labels.empty()) return English();
  bool english = language == "en";
  // Null when the language has no row. Label then uses the English words, and MissingWords uses
  // the null to tell this case from real English.
  const Words* words = english ? &englishWords() : wordsFor(language, script, region);
  return std::make_shared<const Locale>(tag.empty() ? std::string("en") : std::string(tag), language, region, script,
                                        english, rightToLeft(language, script), words, labels);
}

// A resume without a layout has neither tag nor labels, so it gets the shared English object.
std::shared_ptr<const Locale> LocaleOf(const resume::Resume& r) {
  if (!r.layout) return Locale::English();
  return Locale::Of(r.layout->locale, r.layout->labels);
}

// Built once in the order of kKeys and kept for the life of the process, so the returned reference
// stays valid.
const std::vector<std::string>& Locale::LabelKeys() {
  static const auto* keys = new std::vector<std::string>(std::begin(kKeys), std::end(kKeys));
  return *keys;
}

std::vector<std::string> Locale::BuiltInLanguages() {
  std::vector<std::string> out;
  for (const Words& w : kLanguages) out.emplace_back(w.language);
  return out;
}

std::string Locale::Label(std::string_view key) const {
  // Overrides come first and are not checked against kKeys, so a resume may define a label under a
  // key of its own. An override that is an empty string still counts and blanks the word.
  if (auto it = labels_.find(key); it != labels_.end()) return it->second;
  size_t i = keyIndex(key);
  if (i == kKeyCount) return std::string(key);
  return std::string(words_ != nullptr ? words_->text[i] : englishWords().text[i]);
}

// The colon is itself a key, so a resume can override it like any other word, and French carries
// its no-break space inside it.
std::string Locale::LabelColon(std::string_view key) const { return Label(key) + Label("colon"); }

// Returns three pieces: the text before the page number, between the numbers, and after the page
// count. For "Page {page} of {pages}" the marks are found at 5 and 15, so the pieces are the first
// 5 characters, the 4 from position 11 (" of "), and what follows position 22, which is nothing.
std::vector<std::string> Locale::PageParts() const {
  std::string text = Label("page_of");
  std::vector<std::string> out(3);
  size_t page = text.find("{page}");
  size_t pages = text.find("{pages}");
  // Searching for "{page}" cannot hit "{pages}", since the closing brace differs. The last test
  // catches a footer that names the count before the page, which would make the middle length
  // below wrap around; 6 is the length of "{page}" and 7 below that of "{pages}". A label of just
  // "Seite" yields "Seite ", " / " and "".
  if (page == std::string::npos || pages == std::string::npos || pages < page + 6) {
    // A footer written without both numbers keeps its words and counts after them.
    out[0] = text.empty() ? "" : text + " ";
    out[1] = " / ";
    return out;
  }
  out[0] = text.substr(0, page);
  out[1] = text.substr(page + 6, pages - page - 6);
  out[2] = text.substr(pages + 7);
  return out;
}

std::string Locale::DocumentTitle(std::string_view name) const {
  std::string word = Label("resume");
  if (name.empty()) return word;
  return std::string(name) + " \u2013 " + word;
}

std::vector<std::string> Locale::MissingWords() const {
  std::vector<std::string> out;
  // A built-in language has a word for each key, so there is nothing to report whatever the labels
  // are. For Finnish, which has no row, a resume that sets only "present" gets the other 26 keys
  // back.
  if (words_ != nullptr) return out;
  for (std::string_view k : kKeys) {
    if (!labels_.contains(k)) out.emplace_back(k);
  }
  return out;
}

// Const methods may run on one Locale from several threads, so the first load goes through
// call_once. The reference stays valid as long as this Locale, which holds a share of the cached
// object. The English paths return before calling this.
Dates& Locale::dates() const {
  std::call_once(dates_once_, [this] { dates_ = loadDates(tag_); });
  return *dates_;
}

std::string Locale::ShortDate(const resume::PartialDate& d) const {
  // Tested before the zero check, so for English even an unset date is left to the formatters' own
  // function.
  if (english_) return baseFormatter::formatPartialDate(d);
  if (d.IsZero()) return "";
  Dates& ds = dates();
  // A date known to the year uses the year format, so no invented month is printed; any other
  // precision prints month and year, without a day.
  return formatWith(ds, d.precision == resume::PrecisionYear ? ds.year.get() : ds.month_short.get(), d);
}

// Follows ShortDate with the month written out. A date known only to the year takes the same
// formatter in both, so "2016" reads alike in short and long form.
std::string Locale::LongDate(const resume::PartialDate& d) const {
  if (english_) return FormatDateLong(d);
  if (d.IsZero()) return "";
  Dates& ds = dates();
  return formatWith(ds, d.precision == resume::PrecisionYear ? ds.year.get() : ds.month_long.get(), d);
}

std::string Locale::DateRange(const resume::PartialDate& start, const std::optional<resume::PartialDate>& end,
                              std::string_view separator,
                              const std::function<std::string(std::string_view)>& escape) const {
  // A missing end and a zero end mean the same: the span is still running.
  bool end_unset = !end || end->IsZero();
  if (start.IsZero() && end_unset) return "";
  std::string s = ShortDate(start);
  // With "de", a start in October 2016 and no end give "Okt. 2016" and "heute". An unset start
  // with a set end leaves `s` empty, and the end is then printed alone.
  std::string e = end_unset ? Label("present") : ShortDate(*end);
  if (escape) {
    s = escape(s);
    e = escape(e);
  }
  if (s.empty()) return e;
  // Compares the printed text, not the dates, so two dates in the same month, or two year-only
  // dates in 2016, appear once. An empty `e`, for example from a "present" label set to nothing,
  // drops the separator as well.
  if (e.empty() || e == s) return s;
  return s + std::string(separator) + e;
}

std::string_view Locale::PolyglossiaName() const {
  const TeXNames* n = texNamesOf(language_);
  return n ? n->polyglossia : std::string_view();
}

// Regional varieties share one polyglossia name and are told apart by this option: "de-CH" is
// "german" with "variant=swiss". Both "nb" and "nn" map to "norwegian", so for them the option
// alone carries the difference. Regions compare in upper case, as splitTag stores them, so "de-ch"
// works too.
std::string Locale::PolyglossiaOptions() const {
  if (language_ == "de" && (region_ == "CH" || region_ == "LI")) return "variant=swiss";
  if (language_ == "de" && region_ == "AT") return "variant=austrian";
  if (language_ == "pt" && region_ == "BR") return "variant=brazilian";
  if (language_ == "nb") return "variant=bokmal";
  if (language_ == "nn") return "variant=nynorsk";
  return "";
}

std::string_view Locale::BabelName() const {
  // Babel gives regional varieties names of their own instead of options, so these tests must come
  // before the table lookup: "de-AT" gives "naustrian", while "de" and "de-DE" fall through to
  // "ngerman".
  if (language_ == "de" && (region_ == "CH" || region_ == "LI")) return "nswissgerman";
  if (language_ == "de" && region_ == "AT") return "naustrian";
  if (language_ == "pt" && region_ == "BR") return "brazil";
  const TeXNames* n = texNamesOf(language_);
  return n ? n->babel : std::string_view();
}

}  // namespace quillet::generators
