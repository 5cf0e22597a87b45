// The words the Markdown reader knows, as data: section words in every
// language it reads, and the words of job titles and degrees.

#include "src/resume/markdown_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "src/base/gofmt.h"
#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/resume/loader.h"

namespace quillet::resume {

namespace md {

// Words that mark a job title ("Senior Software Engineer") rather than an
// employer, in the languages the section words cover.
bool looksLikeJobTitle(std::string_view text) {
  // The word lists hold folded forms only, so the text has to be folded before the test:
  // "Ingénieur" becomes "ingenieur" and then equals its entry. An accented or upper-case entry
  // added to the list could never match.
  std::string f = foldText(text);
  // hasWord ties an ASCII entry to the start of a word but not to its end, so "engineer" also
  // covers "engineering". German compounds therefore need their own entry: "entwickler" is not
  // found inside "softwareentwickler". The blank in "vp " makes "VP of Sales" match and "VPN" not.
  // Chinese and Japanese entries match at any position, and their bytes must be the composed form
  // that foldText produces, or kana such as ジ would not compare equal.
  return hasAnyWord(f, {"engineer", "developer", "programmer", "manager", "director", "lead", "head of", "intern",
                        "consultant", "analyst", "designer", "architect", "scientist", "specialist", "administrator",
                        "officer", "assistant", "associate", "coordinator", "technician", "teacher", "researcher",
                        "professor", "lecturer", "student", "chief", "cto", "ceo", "cfo", "vp ", "vice president",
                        "president", "founder", "co-founder", "owner", "tester", "writer", "editor", "nurse",
                        "accountant", "advisor", "adviser", "sre", "devops", "staff", "principal", "senior",
                        "junior", "trainee", "apprentice", "freelance", "contractor", "postdoc", "fellow",
                        "ingenieur", "entwickler", "leiter", "berater", "werkstudent", "praktikant", "softwareentwickler",
                        "developpeur", "chef de", "stagiaire", "responsable", "desarrollador", "ingeniero",
                        "gerente", "jefe", "becario", "desenvolvedor", "engenheiro", "analista", "estagiario",
                        "sviluppatore", "ingegnere", "responsabile", "stagista", "ontwikkelaar", "medewerker",
                        "stagiair", "\xE5\xB7\xA5\xE7\xA8\x8B\xE5\xB8\x88" /* 工程师 */,
                        "\xE7\xBB\x8F\xE7\x90\x86" /* 经理 */, "\xE5\xBC\x80\xE5\x8F\x91" /* 开发 */,
                        "\xE4\xB8\xBB\xE7\xAE\xA1" /* 主管 */, "\xE3\x82\xA8\xE3\x83\xB3\xE3\x82\xB8\xE3\x83\x8B\xE3\x82\xA2" /* エンジニア */,
                        "\xE9\x96\x8B\xE7\x99\xBA" /* 開発 */, "\xE3\x83\x9E\xE3\x83\x8D\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA3\xE3\x83\xBC" /* マネージャー */,
                        "\xE4\xB8\xBB\xE4\xBB\xBB" /* 主任 */});
}

// Words that mark a degree ("B.Sc. Computer Science") rather than a school.
bool looksLikeDegree(std::string_view text) {
  // Folding keeps full stops, which is why dotted and plain spellings ("ph.d" and "phd") are
  // separate entries below.
  std::string f = foldText(text);
  // The entries "bs ", "ba " and "ms " require a following blank: "BA History" matches, "Bank"
  // does not. "associate" and "ingenieur" also stand in the job title list, so one text can pass
  // both tests; code that needs a single answer has to decide which test it asks first.
  return hasAnyWord(f, {"bachelor", "master", "b.s", "bs ", "b.sc", "bsc", "b.a", "ba ", "m.s", "ms ", "m.sc", "msc",
                        "m.a", "mba", "phd", "ph.d", "doctor", "diploma", "diplom", "degree", "licence", "licenciatura",
                        "licenciado", "laurea", "abitur", "associate", "certificate", "b.eng", "m.eng", "beng", "meng",
                        "hnd", "bts", "dut", "bsn", "bba", "llb", "llm", "mphil", "mestrado", "doutorado", "grado", "maestria", "dottorato", "ingenieur",
                        "\xE5\xAD\xA6\xE5\xA3\xAB" /* 学士 */, "\xE7\xA1\x95\xE5\xA3\xAB" /* 硕士 */,
                        "\xE5\x8D\x9A\xE5\xA3\xAB" /* 博士 */, "\xE4\xBF\xAE\xE5\xA3\xAB" /* 修士 */});
}

}  // namespace md

using namespace md;

// Maps a section to its fixed key. The keys are string literals, so the returned view stays valid
// for the whole run. An empty view means that the section has no fixed key, and callers have to
// check for it before using the result.
std::string_view sectionKey(section s) {
  // With no default label, compilers that check switches over enums can report an enumerator that
  // was added without a case here.
  switch (s) {
    case sectionSummary: return "summary";
    case sectionSkills: return "skills";
    case sectionExperience: return "experience";
    case sectionEducation: return "education";
    case sectionProjects: return "projects";
    case sectionCertifications: return "certifications";
    case sectionLanguages: return "languages";
    case sectionPublications: return "publications";
    case sectionAwards: return "awards";
    case sectionVolunteer: return "volunteer";
    case sectionInterests: return "interests";
    case sectionReferences: return "references";
    // These three leave the switch and end at the empty return: none of them has a fixed key. Keys
    // for headings outside the fixed set are built by customSectionKey.
    case sectionContact:
    case sectionCustom:
    case sectionNone: break;
  }
  // Also the result for a value that matches no enumerator.
  return {};
}

namespace md {

// A word that names a section, tested on the heading folded to lower case
// without accents, at the start of a word (CJK words anywhere).
struct SectionWord {
  // The section reported when the word matches. classifySection turns it straight into its result,
  // so moving a word to another kind changes how headings are filed.
  section kind;
  // Compared byte for byte with the output of foldText, so it must be lower case and free of
  // accents. It must not be empty, because the matching code reads its first byte. Stems are
  // allowed: "experien" covers "experience" and "experiencia".
  std::string_view word;
};

// The vocabulary of section headings in English, German, French, Spanish,
// Portuguese, Italian, Dutch, Chinese and Japanese. Grouped by section; the
// first word that matches decides, so the order of the groups settles
// headings that hold words of two kinds ("Professional Summary" is a
// summary, "Volunteer Work" unpaid work, "Professional References"
// references). Experience comes last: its words (work, professional,
// career, history) are the broadest.
constexpr SectionWord kSectionWords[] = {
    // Contact and personal details.
    {sectionContact, "contact"}, {sectionContact, "kontakt"}, {sectionContact, "personal details"},
    {sectionContact, "personal information"}, {sectionContact, "personal data"}, {sectionContact, "persoenliche"},
    {sectionContact, "personliche daten"}, {sectionContact, "coordonnees"},
    {sectionContact, "informations personnelles"}, {sectionContact, "contacto"},
    {sectionContact, "datos personales"}, {sectionContact, "contato"}, {sectionContact, "dados pessoais"},
    {sectionContact, "contatti"}, {sectionContact, "dati personali"}, {sectionContact, "persoonlijke gegevens"},
    {sectionContact, "\xE8\x81\x94\xE7\xB3\xBB" /* 联系 */},
    {sectionContact, "\xE4\xB8\xAA\xE4\xBA\xBA\xE4\xBF\xA1\xE6\x81\xAF" /* 个人信息 */},
    {sectionContact, "\xE5\x9F\xBA\xE6\x9C\xAC\xE4\xBF\xA1\xE6\x81\xAF" /* 基本信息 */},
    {sectionContact, "\xE9\x80\xA3\xE7\xB5\xA1\xE5\x85\x88" /* 連絡先 */},
    {sectionContact, "\xE5\x80\x8B\xE4\xBA\xBA\xE6\x83\x85\xE5\xA0\xB1" /* 個人情報 */},
    // Summary.
    {sectionSummary, "summary"}, {sectionSummary, "profile"}, {sectionSummary, "profil"},
    {sectionSummary, "about"}, {sectionSummary, "objective"}, {sectionSummary, "overview"},
    {sectionSummary, "introduction"}, {sectionSummary, "bio"}, {sectionSummary, "personal statement"},
    {sectionSummary, "zusammenfassung"}, {sectionSummary, "uber mich"}, {sectionSummary, "a propos"},
    {sectionSummary, "perfil"}, {sectionSummary, "resumen"}, {sectionSummary, "sobre mi"},
    {sectionSummary, "resumo"}, {sectionSummary, "sobre mim"}, {sectionSummary, "profilo"},
    {sectionSummary, "riepilogo"}, {sectionSummary, "chi sono"}, {sectionSummary, "samenvatting"},
    {sectionSummary, "over mij"}, {sectionSummary, "\xE7\xAE\x80\xE4\xBB\x8B" /* 简介 */},
    {sectionSummary, "\xE6\xA6\x82\xE8\xA6\x81" /* 概要 */},
    {sectionSummary, "\xE8\x87\xAA\xE6\x88\x91\xE8\xAF\x84\xE4\xBB\xB7" /* 自我评价 */},
    {sectionSummary, "\xE8\x87\xAA\xE5\xB7\xB1pr" /* 自己pr */},
    {sectionSummary, "\xE8\x87\xAA\xE5\xB7\xB1\xE7\xB4\xB9\xE4\xBB\x8B" /* 自己紹介 */},
    // Education.
    {sectionEducation, "academic"}, {sectionEducation, "studies"}, {sectionEducation, "qualifications"},
    {sectionEducation, "ausbildung"}, {sectionEducation, "bildung"}, {sectionEducation, "studium"},
    {sectionEducation, "formation"}, {sectionEducation, "etudes"}, {sectionEducation, "educacion"},
    {sectionEducation, "formacion"}, {sectionEducation, "estudios"}, {sectionEducation, "educacao"},
    {sectionEducation, "formacao"}, {sectionEducation, "istruzione"}, {sectionEducation, "formazione"},
    {sectionEducation, "studi"}, {sectionEducation, "opleiding"}, {sectionEducation, "onderwijs"},
    {sectionEducation, "\xE6\x95\x99\xE8\x82\xB2" /* 教育 */}, {sectionEducation, "\xE5\xAD\xA6\xE5\x8E\x86" /* 学历 */},
    {sectionEducation, "\xE5\xAD\xA6\xE6\xAD\xB4" /* 学歴 */},
    // Certifications.
    {sectionCertifications, "licen"}, {sectionCertifications, "zertifi"}, {sectionCertifications, "zertifikat"},
    {sectionCertifications, "certificados"}, {sectionCertifications, "certificacoes"},
    {sectionCertifications, "certificazioni"}, {sectionCertifications, "certificaten"},
    {sectionCertifications, "\xE8\xAF\x81\xE4\xB9\xA6" /* 证书 */},
    {sectionCertifications, "\xE8\xB3\x87\xE6\xA0\xBC" /* 資格 */},
    {sectionCertifications, "\xE8\xAA\x8D\xE5\xAE\x9A" /* 認定 */},
    // Projects.
    {sectionProjects, "projekt"}, {sectionProjects, "projet"}, {sectionProjects, "proyecto"},
    {sectionProjects, "projeto"}, {sectionProjects, "progett"}, {sectionProjects, "portfolio"},
    {sectionProjects, "\xE9\xA1\xB9\xE7\x9B\xAE" /* 项目 */},
    {sectionProjects, "\xE3\x83\x97\xE3\x83\xAD\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88" /* プロジェクト */},
    // Languages.
    {sectionLanguages, "sprach"}, {sectionLanguages, "langue"}, {sectionLanguages, "idioma"},
    {sectionLanguages, "lingu"}, {sectionLanguages, "talen"},
    {sectionLanguages, "\xE8\xAF\xAD\xE8\xA8\x80" /* 语言 */}, {sectionLanguages, "\xE8\xA8\x80\xE8\xAA\x9E" /* 言語 */},
    {sectionLanguages, "\xE5\xA4\x96\xE8\xAF\xAD" /* 外语 */}, {sectionLanguages, "\xE8\xAA\x9E\xE5\xAD\xA6" /* 語学 */},
    // Skills.
    {sectionSkills, "competenc"}, {sectionSkills, "kompetenz"}, {sectionSkills, "kenntnisse"},
    {sectionSkills, "fahigkeiten"}, {sectionSkills, "expertise"}, {sectionSkills, "technolog"},
    {sectionSkills, "tech stack"}, {sectionSkills, "tools"}, {sectionSkills, "proficienc"},
    {sectionSkills, "habilidades"}, {sectionSkills, "conocimientos"}, {sectionSkills, "capacites"},
    {sectionSkills, "aptitudes"}, {sectionSkills, "conhecimentos"}, {sectionSkills, "competenze"},
    {sectionSkills, "conoscenze"}, {sectionSkills, "vaardigheden"}, {sectionSkills, "kennis"},
    {sectionSkills, "\xE6\x8A\x80\xE8\x83\xBD" /* 技能 */}, {sectionSkills, "\xE6\x8A\x80\xE6\x9C\xAF" /* 技术 */},
    {sectionSkills, "\xE6\x8A\x80\xE8\xA1\x93" /* 技術 */},
    {sectionSkills, "\xE3\x82\xB9\xE3\x82\xAD\xE3\x83\xAB" /* スキル */},
    // Unpaid work: before experience, whose words ("work", 经历) it shares.
    {sectionVolunteer, "volunt"}, {sectionVolunteer, "ehrenamt"}, {sectionVolunteer, "benevol"},
    {sectionVolunteer, "volontar"}, {sectionVolunteer, "vrijwillig"}, {sectionVolunteer, "community service"},
    {sectionVolunteer, "community involvement"}, {sectionVolunteer, "soziales engagement"},
    {sectionVolunteer, "gesellschaftliches engagement"},
    {sectionVolunteer, "\xE5\xBF\x97\xE6\x84\xBF" /* 志愿 */}, {sectionVolunteer, "\xE4\xB9\x89\xE5\xB7\xA5" /* 义工 */},
    {sectionVolunteer, "\xE3\x83\x9C\xE3\x83\xA9\xE3\x83\xB3\xE3\x83\x86\xE3\x82\xA3\xE3\x82\xA2" /* ボランティア */},
    // Publications.
    {sectionPublications, "publica"}, {sectionPublications, "publika"}, {sectionPublications, "pubblicazion"},
    {sectionPublications, "veroffentlichung"}, {sectionPublications, "paper"}, {sectionPublications, "articles"},
    {sectionPublications, "bibliograph"},
    {sectionPublications, "\xE8\xAE\xBA\xE6\x96\x87" /* 论文 */}, {sectionPublications, "\xE5\x8F\x91\xE8\xA1\xA8" /* 发表 */},
    {sectionPublications, "\xE8\x91\x97\xE4\xBD\x9C" /* 著作 */}, {sectionPublications, "\xE8\xAB\x96\xE6\x96\x87" /* 論文 */},
    {sectionPublications, "\xE6\xA5\xAD\xE7\xB8\xBE" /* 業績 */}, {sectionPublications, "\xE8\x91\x97\xE6\x9B\xB8" /* 著書 */},
    // Awards and honours.
    {sectionAwards, "award"}, {sectionAwards, "honor"}, {sectionAwards, "honour"}, {sectionAwards, "prize"},
    {sectionAwards, "scholarship"}, {sectionAwards, "auszeichnung"}, {sectionAwards, "preise"},
    {sectionAwards, "ehrung"}, {sectionAwards, "prix"}, {sectionAwards, "distinction"},
    {sectionAwards, "recompense"}, {sectionAwards, "premi"}, {sectionAwards, "reconocimiento"},
    {sectionAwards, "distinciones"}, {sectionAwards, "reconhecimento"}, {sectionAwards, "riconosciment"},
    {sectionAwards, "prijzen"}, {sectionAwards, "onderscheiding"},
    {sectionAwards, "\xE8\x8E\xB7\xE5\xA5\x96" /* 获奖 */}, {sectionAwards, "\xE8\x8D\xA3\xE8\xAA\x89" /* 荣誉 */},
    {sectionAwards, "\xE5\xA5\x96\xE9\xA1\xB9" /* 奖项 */}, {sectionAwards, "\xE5\x8F\x97\xE8\xB3\x9E" /* 受賞 */},
    {sectionAwards, "\xE8\xA1\xA8\xE5\xBD\xB0" /* 表彰 */},
    // Interests and hobbies.
    {sectionInterests, "interes"}, {sectionInterests, "interet"}, {sectionInterests, "hobb"},
    {sectionInterests, "pastime"}, {sectionInterests, "loisir"}, {sectionInterests, "freizeit"},
    {sectionInterests, "aficion"}, {sectionInterests, "passatemp"}, {sectionInterests, "tempo libero"},
    {sectionInterests, "\xE5\x85\xB4\xE8\xB6\xA3" /* 兴趣 */}, {sectionInterests, "\xE7\x88\xB1\xE5\xA5\xBD" /* 爱好 */},
    {sectionInterests, "\xE8\xB6\xA3\xE5\x91\xB3" /* 趣味 */}, {sectionInterests, "\xE8\x88\x88\xE5\x91\xB3" /* 興味 */},
    // References.
    {sectionReferences, "referen"}, {sectionReferences, "recommendation"}, {sectionReferences, "empfehlung"},
    {sectionReferences, "\xE6\x8E\xA8\xE8\x8D\x90\xE4\xBA\xBA" /* 推荐人 */},
    {sectionReferences, "\xE8\xAF\x81\xE6\x98\x8E\xE4\xBA\xBA" /* 证明人 */},
    {sectionReferences, "\xE6\x8E\xA8\xE8\x96\xA6" /* 推薦 */},
    // Experience.
    {sectionExperience, "experien"}, {sectionExperience, "work"}, {sectionExperience, "career"},
    {sectionExperience, "employment"}, {sectionExperience, "professional"}, {sectionExperience, "professionn"},
    {sectionExperience, "history"}, {sectionExperience, "jobs"}, {sectionExperience, "positions"},
    {sectionExperience, "erfahrung"}, {sectionExperience, "berufserfahrung"}, {sectionExperience, "werdegang"},
    {sectionExperience, "beruf"}, {sectionExperience, "taetigkeit"}, {sectionExperience, "experiencia"},
    {sectionExperience, "trayectoria"}, {sectionExperience, "historial"}, {sectionExperience, "empleo"},
    {sectionExperience, "carrera"}, {sectionExperience, "parcours"}, {sectionExperience, "emplois"},
    {sectionExperience, "carriere"}, {sectionExperience, "experiencia profissional"},
    {sectionExperience, "carreira"}, {sectionExperience, "esperienz"}, {sectionExperience, "carriera"},
    {sectionExperience, "lavor"}, {sectionExperience, "ervaring"}, {sectionExperience, "werkervaring"},
    {sectionExperience, "loopbaan"}, {sectionExperience, "\xE5\xB7\xA5\xE4\xBD\x9C" /* 工作 */},
    {sectionExperience, "\xE7\xBB\x8F\xE5\x8E\x86" /* 经历 */}, {sectionExperience, "\xE7\xBB\x8F\xE9\xAA\x8C" /* 经验 */},
    {sectionExperience, "\xE8\x81\xB7\xE6\xAD\xB4" /* 職歴 */}, {sectionExperience, "\xE8\x81\xB7\xE5\x8B\x99" /* 職務 */},
    {sectionExperience, "\xE7\xB5\x8C\xE6\xAD\xB4" /* 経歴 */},
};

// Where the first word of `kind` starts in `folded`, or npos.
size_t firstWordOf(std::string_view folded, section kind) {
  // Starts at npos, the largest size_t, so the first real position always replaces it.
  // classifySection relies on this too: its <= comparison treats a kind that is absent as lying
  // behind every word that is present.
  size_t best = std::string_view::npos;
  for (const SectionWord& w : kSectionWords) {
    // The table is grouped by section but the loop does not depend on that: it filters entry by
    // entry.
    if (w.kind != kind) continue;
    // In UTF-8 a first byte of 0xE0 or more opens a sequence of at least three bytes, which is how
    // the Chinese and Japanese entries begin. Those need no word boundary.
    bool cjk = static_cast<unsigned char>(w.word[0]) >= 0xE0;
    // Hits at or behind the best position so far cannot improve the result, so the search for this
    // word stops there. A hit in the middle of a word is passed over by searching again one byte
    // further on.
    for (size_t at = folded.find(w.word); at != std::string_view::npos && at < best;
         at = folded.find(w.word, at + 1)) {
      // A hit at position 0 has no byte before it; a blank stands in, so that it counts as the
      // start of a word.
      unsigned char before = at == 0 ? ' ' : static_cast<unsigned char>(folded[at - 1]);
      // A byte of 0x80 or more belongs to a non-ASCII letter and so continues a word, as an ASCII
      // letter or digit does. "work" in "network" is rejected because of the "t" before it. In
      // "volunteer work" it is accepted at 10, behind the blank.
      if (cjk || !(std::isalnum(before) || before >= 0x80)) {
        // Later hits of the same word lie further right, so the first accepted one is enough.
        best = at;
        break;
      }
    }
  }
  // The smallest accepted position over all words of the kind, whatever their order in the table.
  return best;
}

}  // namespace md

// Tells whether a title consists of nothing but section vocabulary and filler words. The folded
// title is split into tokens, and one token that is neither makes the result false: "Recent Work
// History" passes, "Acme Work History" fails at "acme". A title without tokens, such as an empty
// one, gives true, so callers that care must test for that themselves.
bool onlySectionWords(std::string_view title) {
  // A copy that can be written to, since the loop below blanks out separators in place.
  std::string f = foldText(title);
  for (char& c : f) {
    // Joining punctuation becomes a blank so that both sides are tested as words of their own:
    // "Career/Employment" gives "career" and "employment". Each replacement is one byte for one
    // byte, and ASCII values never occur inside a multi-byte UTF-8 sequence, so other characters
    // stay whole.
    if (c == '&' || c == ',' || c == '/' || c == '(' || c == ')' || c == '-') c = ' ';
  }
  for (const std::string& token : base::Fields(f)) {
    // Such a token is accepted without being looked up, whatever it says.
    if (static_cast<unsigned char>(token[0]) >= 0x80) continue;  // CJK headings have no blanks to split at
    bool known = false;
    // Filler words, stored folded ("ausgewahlte" for "ausgewählte"). They cannot identify a
    // section but may stand beside words that do.
    for (std::string_view w : {"and", "und", "et", "y", "e", "en", "selected", "other", "personal", "recent", "key",
                               "research", "academic", "my", "ausgewahlte", "autres"}) {
      // Fillers must equal the whole token. As prefixes, "e" or "y" would let through nearly
      // unlimited unrelated words.
      if (token == w) known = true;
    }
    for (const SectionWord& w : kSectionWords) {
      // Entries with a blank are left out because a token never holds one. The others match as
      // prefixes, so the stem "experien" accepts "experience" and "experiences".
      if (!known && w.word.find(' ') == std::string_view::npos && token.starts_with(w.word)) known = true;
    }
    // One unknown word settles the answer; the remaining tokens are not read.
    if (!known) return false;
  }
  return true;
}

namespace {

// Pairs a heading word with the language it points to. The views refer to literals in a constant
// table, so a tag taken from it can be returned without a copy.
struct LanguageWord {
  // Must be one of the tags listed in the loop of headingLanguage. Entries under another tag would
  // never be visited.
  std::string_view tag;
  // Same form as the section words: folded and not empty, since its first byte decides how it is
  // matched.
  std::string_view word;
};

// Heading words that only one language uses, folded as foldText folds them
// (lower case, no accents), each matched at the start of a word.
constexpr LanguageWord kLanguageWords[] = {
    {"de", "berufserfahrung"}, {"de", "berufliche"}, {"de", "ausbildung"}, {"de", "bildung"},
    {"de", "kenntnisse"}, {"de", "sprachkenntnisse"}, {"de", "fahigkeiten"}, {"de", "projekte"},
    {"de", "zusammenfassung"}, {"de", "uber mich"}, {"de", "lebenslauf"}, {"de", "werdegang"},
    {"de", "studium"}, {"de", "sprachen"}, {"de", "zertifikate"}, {"de", "ehrenamt"}, {"de", "auszeichnungen"},
    {"de", "veroffentlichungen"}, {"de", "interessen"}, {"de", "personliche daten"}, {"de", "referenzen"},
    {"fr", "experience professionnelle"}, {"fr", "experiences professionnelles"}, {"fr", "parcours"},
    {"fr", "formation"}, {"fr", "etudes"}, {"fr", "competences"}, {"fr", "langues"}, {"fr", "projets"},
    {"fr", "a propos"}, {"fr", "loisirs"}, {"fr", "centres d'interet"}, {"fr", "coordonnees"},
    {"fr", "benevolat"},
    {"es", "experiencia"}, {"es", "educacion"}, {"es", "formacion"}, {"es", "habilidades"},
    {"es", "proyectos"}, {"es", "sobre mi"}, {"es", "conocimientos"}, {"es", "datos personales"},
    {"es", "voluntariado"}, {"es", "estudios"},
    {"pt", "experiencia profissional"}, {"pt", "formacao"}, {"pt", "educacao"}, {"pt", "projetos"},
    {"pt", "sobre mim"}, {"pt", "conhecimentos"}, {"pt", "dados pessoais"},
    {"it", "esperienza"}, {"it", "esperienze"}, {"it", "istruzione"}, {"it", "formazione"},
    {"it", "competenze"}, {"it", "lingue"}, {"it", "progetti"}, {"it", "chi sono"}, {"it", "dati personali"},
    {"nl", "werkervaring"}, {"nl", "opleiding"}, {"nl", "vaardigheden"}, {"nl", "talenkennis"},
    {"nl", "projecten"}, {"nl", "over mij"}, {"nl", "persoonlijke gegevens"}, {"nl", "samenvatting"},
    {"zh-Hans", "\xE5\xB7\xA5\xE4\xBD\x9C\xE7\xBB\x8F" /* 工作经 */},
    {"zh-Hans", "\xE6\x95\x99\xE8\x82\xB2\xE8\x83\x8C\xE6\x99\xAF" /* 教育背景 */},
    {"zh-Hans", "\xE9\xA1\xB9\xE7\x9B\xAE" /* 项目 */}, {"zh-Hans", "\xE6\x8A\x80\xE8\x83\xBD" /* 技能 */},
    {"zh-Hans", "\xE4\xB8\xAA\xE4\xBA\xBA\xE4\xBF\xA1\xE6\x81\xAF" /* 个人信息 */},
    {"ja", "\xE8\x81\xB7\xE6\xAD\xB4" /* 職歴 */}, {"ja", "\xE5\xAD\xA6\xE6\xAD\xB4" /* 学歴 */},
    {"ja", "\xE3\x82\xB9\xE3\x82\xAD\xE3\x83\xAB" /* スキル */},
    {"ja", "\xE8\xB3\x87\xE6\xA0\xBC" /* 資格 */},
};

}  // namespace

// Guesses the language of a heading from its words. The result is the tag of the first language,
// in the fixed order of the loop, that has a word in the folded title. An empty view means no
// listed word was found, which is the usual outcome for English, as the table has no English
// entries.
std::string_view headingLanguage(std::string_view title) {
  // Kept in a local because folding is the costly part and each table entry is tested against the
  // same text.
  const std::string f = foldText(title);
  // Portuguese words first: "experiencia profissional" holds Spanish's word.
  for (std::string_view tag : {"pt", "de", "fr", "es", "it", "nl", "zh-Hans", "ja"}) {
    // The whole table is scanned once per tag, so precedence follows the list of tags and not the
    // position in the table. For "Experiência Profissional", folded to "experiencia profissional",
    // the Portuguese pass returns before the Spanish pass could find "experiencia".
    for (const LanguageWord& w : kLanguageWords) {
      if (w.tag != tag) continue;
      // Words that begin with a non-ASCII byte may match anywhere, as Chinese and Japanese have no
      // blanks. The others must start a word, which is why "sprachkenntnisse" has an entry beside
      // "kenntnisse".
      if (static_cast<unsigned char>(w.word[0]) >= 0x80 ? f.find(w.word) != std::string::npos : hasWord(f, w.word)) {
        // This view points into the constant table, not into the local folded string, so it
        // outlives the call.
        return w.tag;
      }
    }
  }
  return {};
}

// Decides which section a heading opens and, for most kinds, also stores the heading as that
// section's title in the resume. The tests run from specific to broad and the first hit wins:
// exact summary headings, skills, volunteer work, the common English words, then the vocabulary of
// all languages. Reordering them changes how headings with words of two kinds are filed. Contact,
// summary and unknown headings leave the resume unchanged.
section classifySection(std::string_view title, Resume& resume) {
  // Two forms of the title are used. This one keeps accents and serves the plain English tests;
  // the folded form below serves the vocabulary words.
  const std::string lower = lowerForKeywords(title);
  // Finds the text at any position, even inside a longer word, unlike hasWord. That makes "skill"
  // cover "Skills" and "Skillset" alike.
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // Records the title and hands back the section, so that each test can classify and store in a
  // single return statement.
  auto open = [&](section s) {
    // For the sections that may be absent from a resume. The list is created only when there is
    // none yet, so a second heading of the same kind replaces the title but keeps the entries
    // already gathered.
    auto titled = [&](auto& list) {
      if (!list) list.emplace();
      list->title = title;
    };
    switch (s) {
      // Skills, experience and education are written to directly, with no test for presence.
      case sectionSkills: resume.skills.title = title; break;
      case sectionExperience: resume.experience.title = title; break;
      case sectionEducation: resume.education.title = title; break;
      case sectionProjects: titled(resume.projects); break;
      case sectionCertifications: titled(resume.certifications); break;
      case sectionLanguages: titled(resume.languages); break;
      case sectionPublications: titled(resume.publications); break;
      case sectionAwards: titled(resume.awards); break;
      case sectionVolunteer: titled(resume.volunteer); break;
      case sectionInterests: titled(resume.interests); break;
      case sectionReferences: titled(resume.references); break;
      // No title is stored for the remaining kinds. This function does not pass any of them in:
      // contact and summary are returned without going through open.
      default: break;
    }
    return s;
  };
  const std::string f = foldText(title);
  // The whole title has to be equal here, so "Skills Summary" goes on to the skills test below.
  // Longer summary headings such as "About Me" are caught by the vocabulary at the end.
  if (lower == "summary" || lower == "profile" || lower == "about") return sectionSummary;
  // Comes before the other substring tests, so "Project Skills" is a skills section.
  if (has("skill")) return open(sectionSkills);
  // "Volunteer Experience", "Voluntariado y experiencia": the volunteer word
  // comes first; "Work Experience & Volunteering" stays work.
  if (size_t v = firstWordOf(f, sectionVolunteer); v != std::string::npos && v <= firstWordOf(f, sectionExperience)) {
    // For "Volunteer Experience" v is 0 and the experience word is at 10, so this branch is taken.
    // For "Work Experience & Volunteering" v is 18 against 0 for "work", and the experience test
    // below decides. With no experience word the right side is npos, and any volunteer word is
    // enough.
    return open(sectionVolunteer);
  }
  // Tested ahead of education and projects: "Education and Experience" opens an experience
  // section. The other two phrases must be the whole title; "Employment History" is found through
  // the vocabulary instead.
  if (has("experience") || lower == "work history" || lower == "employment") return open(sectionExperience);
  if (has("education")) return open(sectionEducation);
  if (has("project")) return open(sectionProjects);
  // The stem takes in "Certificates" and "Certifications", and also forms of other languages that
  // share it, such as "Certificados".
  if (has("certif")) return open(sectionCertifications);
  if (has("language")) return open(sectionLanguages);

  // Synonyms and other languages' words, on the text folded to lower case
  // without accents, each at the start of a word.
  for (const SectionWord& w : kSectionWords) {
    // The order of the table decides, not the position in the heading. "Compétences" gets here
    // because none of the English tests apply; its folded form "competences" matches the stem
    // "competenc" and opens skills. Contact and summary return the kind alone, as open has no
    // title to store for them.
    if (hasWord(f, w.word)) return w.kind == sectionContact || w.kind == sectionSummary ? w.kind : open(w.kind);
  }
  // No word was recognised, and nothing in the resume has been changed.
  return sectionNone;
}

// Builds a key for a section outside the fixed set: lower-case ASCII letters and digits of the
// title, with a single dash between groups. "Open-Source & Talks" gives "open-source-talks". The
// result differs from the keys in taken, but taken itself is not changed, so the caller has to add
// the new section before asking for another key; otherwise two equal titles would get the same
// one.
std::string customSectionKey(std::string_view title, const Slice<CustomSection>& taken) {
  // Folding first saves accented letters: "Vorträge" gives "vortrage" rather than being split at
  // the "ä".
  std::string folded = foldText(title);
  std::string key;
  // Set when a separator was seen but not yet written. Writing it only ahead of the next kept
  // character turns a run of separators into one dash and leaves none at the end.
  bool dash = false;
  // Goes byte by byte. The bytes of a character that is still non-ASCII after folding all count as
  // separators.
  for (char c : folded) {
    bool letter = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      // As long as the key is empty no dash is noted, so the key cannot begin with one.
      dash = !key.empty();
      continue;
    }
    // A key starts with a letter: "2024 Talks" is "talks".
    if (key.empty() && !letter) continue;
    // A kept character follows, so the noted separator is now known to lie between two groups.
    if (dash) key.push_back('-');
    dash = false;
    key.push_back(c);
  }
  if (key.size() > 56) {
    // The key is pure ASCII at this point, so a cut at any byte leaves whole characters. It can
    // fall right behind a dash, which the loop after it removes.
    key.resize(56);
    while (key.ends_with('-')) key.pop_back();
  }
  // Looks only at the keys of the custom sections passed in, not at the fixed keys of sectionKey.
  auto used = [&](std::string_view k) {
    return std::any_of(taken.begin(), taken.end(), [&](const CustomSection& s) { return s.key == k; });
  };
  // A title without ASCII letters, for example one wholly in Chinese, leaves the key empty and is
  // numbered instead: with two sections taken it becomes "section-3". The same happens to a key
  // that IsCustomSectionKey refuses.
  if (key.empty() || !IsCustomSectionKey(key)) key = fmt::format("section-{}", taken.size() + 1);
  std::string unique = key;
  // Counting starts at 2 because the unnumbered key is the first: with "talks" taken the result is
  // "talks-2", then "talks-3". The number is appended to key and not to unique, so suffixes do not
  // pile up. The loop ends only when a numbered form is both unused and accepted, so the length
  // cut above and the rules of IsCustomSectionKey have to leave room for a suffix.
  for (int n = 2; used(unique) || !IsCustomSectionKey(unique); ++n) unique = fmt::format("{}-{}", key, n);
  return unique;
}

}  // namespace quillet::resume

namespace quillet::resume::md {

// Countries as people name them after a city, in English and in the
// languages the reader knows, folded to lower case without accents.
bool isCountryName(std::string_view text) {
  // Entries are stored as foldText returns them ("osterreich", "espana"). Punctuation survives
  // folding, so "us", "u.s." and "u.s.a." each need an entry.
  static constexpr std::string_view kCountries[] = {
      "afghanistan", "albania", "algeria", "argentina", "armenia", "australia", "austria", "osterreich",
      "azerbaijan", "bangladesh", "belarus", "belgium", "belgique", "belgie", "belgien", "bolivia", "bosnia and herzegovina",
      "brazil", "brasil", "bulgaria", "cameroon", "canada", "chile", "china", "colombia", "costa rica", "croatia",
      "cuba", "cyprus", "czech republic", "czechia", "denmark", "danmark", "dominican republic", "ecuador", "egypt",
      "el salvador", "estonia", "ethiopia", "finland", "france", "frankreich", "francia", "germany", "deutschland",
      "allemagne", "alemania", "germania", "alemanha", "duitsland", "ghana", "greece", "guatemala", "honduras",
      "hong kong", "hungary", "iceland", "india", "indonesia", "iran", "iraq", "ireland", "israel", "italy",
      "italia", "italien", "italie", "jamaica", "japan", "jordan", "kazakhstan", "kenya", "korea", "south korea",
      "kuwait", "latvia", "lebanon", "lithuania", "luxembourg", "malaysia", "malta", "mexico", "morocco",
      "maroc", "nepal", "netherlands", "the netherlands", "nederland", "niederlande", "pays-bas", "new zealand",
      "nicaragua", "nigeria", "norway", "norge", "oman", "pakistan", "panama", "paraguay", "peru", "philippines",
      "poland", "polska", "polen", "pologne", "portugal", "qatar", "romania", "russia", "saudi arabia",
      "senegal", "serbia", "singapore", "slovakia", "slovenia", "south africa", "spain", "espana", "spanien",
      "espagne", "spagna", "espanha", "sri lanka", "sweden", "sverige", "switzerland", "schweiz", "suisse",
      "svizzera", "taiwan", "tanzania", "thailand", "tunisia", "turkey", "turkiye", "uganda", "ukraine",
      "united arab emirates", "uae", "united kingdom", "uk", "great britain", "england", "scotland", "wales",
      "northern ireland", "united states", "united states of america", "usa", "us", "u.s.", "u.s.a.",
      "uruguay", "venezuela", "vietnam", "viet nam", "zambia", "zimbabwe",
      "\xE4\xB8\xAD\xE5\x9B\xBD" /* 中国 */, "\xE6\x97\xA5\xE6\x9C\xAC" /* 日本 */};
  // Blanks at the ends would defeat the comparison of whole strings, so they go first.
  std::string f = foldText(trimSpace(text));
  for (std::string_view c : kCountries) {
    // The whole text must be the name: "Indiana" is not taken for "india", and "Paris, France" has
    // to be split at the comma by the caller.
    if (f == c) return true;
  }
  return false;
}

// A state or province the way addresses abbreviate it: two or three capital
// letters ("TX", "NSW", "ON").
bool isStateCode(std::string_view text) {
  // The text is not folded here, because the capitals are what marks a code: "ON" passes, the word
  // "on" does not.
  text = trimSpace(text);
  // The length is counted in bytes, which equals letters for anything the next test accepts.
  if (text.size() < 2 || text.size() > 3) return false;
  // Only the shape is tested, not a list of real codes. "UK" and "USA" pass as well and are also
  // country names, so a caller that tells the two apart should ask isCountryName first.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Words of street names in the languages the reader knows, at the start or
// end of a word of the folded text.
bool hasStreetWord(std::string_view text) {
  // "ß" carries no accent mark that folding could drop, so it is spelled out here. "Straße" then
  // becomes "strasse" and meets the form used in both lists below.
  std::string f = replaceAll(foldText(text), {"\xC3\x9F" /* ß */}, "ss");
  for (char& c : f) {
    // Abbreviations lose their full stop and a comma no longer sticks to its word: "Hauptstr. 5,
    // Berlin" is read as "hauptstr", "5" and "berlin".
    if (c == '.' || c == ',') c = ' ';
  }
  // These have to equal a whole word. Many are so short ("st", "pl", "av") that a match on part of
  // a word would hit ordinary text.
  static constexpr std::string_view kWords[] = {
      "street", "st", "avenue", "ave", "road", "rd", "lane", "ln", "drive", "dr", "boulevard", "blvd", "way",
      "court", "ct", "place", "pl", "square", "terrace", "highway", "suite", "apt", "strasse", "str", "weg",
      "gasse", "platz", "allee", "ring", "damm", "ufer", "chaussee", "rue", "chemin", "impasse", "allee",
      "quai", "calle", "avenida", "av", "avda", "paseo", "plaza", "carrer", "via", "viale", "piazza", "corso",
      "largo", "vicolo", "rua", "praca", "travessa", "alameda", "estrada", "straat", "laan", "plein",
      "gracht", "singel", "kade", "dijk"};
  for (const std::string& w : base::Fields(f)) {
    for (std::string_view s : kWords) {
      if (w == s) return true;
    }
    // German street names join the word: "Musterstraße", "Hauptstr", "Am Ring".
    for (std::string_view s : {"strasse", "str", "weg", "gasse", "platz", "allee", "straat", "laan", "gracht"}) {
      // At least three bytes must stand before the ending, which keeps short ordinary words out.
      // "hauptstr" has 8 bytes against 3 + 2 and passes; "umweg" has 5 against 3 + 2 and does not.
      if (w.size() > s.size() + 2 && std::string_view(w).ends_with(s)) return true;
    }
  }
  return false;
}

}  // namespace quillet::resume::md

namespace quillet::resume::md {

// What a table's column holds, by the words of its head cell in the
// languages the reader knows.
column columnOf(std::string_view head) {
  // Markup, a final colon and symbols at the ends are removed before folding, since the lookup
  // compares whole strings. "**Période:**" becomes "Période" and then "periode", which is a dates
  // column.
  std::string f = foldText(cleanHeadingText(head));
  // An empty head cell, or one that held nothing but markup or symbols, names no column.
  if (f.empty()) return column::none;
  struct Word {
    // The column reported when the head cell equals one of the words beside it.
    column kind;
    // An initializer_list only refers to its elements. Here the arrays behind it live as long as
    // the static table they initialise; a Word filled from a list that is gone would refer to dead
    // storage.
    std::initializer_list<std::string_view> words;
  };
  // Words are folded forms, as in the other tables. Short entries such as "a" or "de" work only
  // because the whole cell is compared; with a test at word starts, "a" would claim "area" and
  // "award". The groups are read from the top, so a word added to two of them counts for the upper
  // one.
  static const Word kWords[] = {
      {column::start, {"from", "von", "de", "desde", "da", "van", "start", "begin", "beginn", "debut", "inicio"}},
      {column::end, {"to", "bis", "a", "hasta", "tot", "until", "end", "ende", "fin", "fine", "fim"}},
      {column::dates, {"date", "dates", "period", "periode", "zeitraum", "zeit", "when", "year", "years", "jahr", "jahre",
                       "annee", "annees", "ano", "anos", "anno", "anni", "jaar", "datum", "fecha", "fechas", "data",
                       "periodo", "time", "duration", "dauer", "duree", "duracion", "durata"}},
      {column::company, {"company", "employer", "organisation", "organization", "arbeitgeber", "firma",
                         "unternehmen", "entreprise", "employeur", "societe", "empresa", "empleador", "azienda",
                         "datore di lavoro", "werkgever", "bedrijf", "organisatie", "client", "kunde", "organizacion",
                         "organizzazione", "organizacao", "where"}},
      {column::role, {"role", "title", "position", "job", "job title", "funktion", "stelle", "tatigkeit", "poste",
                      "fonction", "cargo", "puesto", "ruolo", "posizione", "mansione", "funcao", "functie", "rol"}},
      {column::location, {"location", "city", "place", "ort", "standort", "lieu", "ville", "ubicacion", "ciudad",
                          "lugar", "luogo", "citta", "sede", "local", "cidade", "localizacao", "plaats", "locatie",
                          "stad"}},
      {column::degree, {"degree", "qualification", "abschluss", "studiengang", "diplome", "diploma", "titre",
                        "titulo", "titolo", "grau", "curso", "opleiding", "graad", "program", "programme", "course",
                        "studies", "studium", "formation", "formacion", "formazione", "formacao"}},
      {column::school, {"school", "institution", "university", "college", "hochschule", "universitat", "schule",
                        "etablissement", "ecole", "universite", "universidad", "escuela", "institucion",
                        "universita", "istituto", "universidade", "escola", "instituicao", "instelling",
                        "universiteit", "hogeschool", "centro", "centre", "einrichtung"}},
      {column::grade, {"grade", "gpa", "note", "abschlussnote", "mention", "nota", "voto", "cijfer", "result",
                       "resultat", "resultado", "risultato"}},
      {column::category, {"category", "area", "kategorie", "bereich", "categorie", "domaine", "categoria", "type",
                          "domain", "field", "gebiet", "ambito", "gebied"}},
      {column::skills, {"skills", "skill", "technologies", "technology", "tools", "kenntnisse", "fahigkeiten",
                        "kompetenzen", "competences", "competence", "habilidades", "competencias", "competenze",
                        "vaardigheden", "items", "stack", "tech", "keywords"}},
      {column::level, {"level", "niveau", "nivel", "livello", "proficiency", "kenntnisstand", "nivelo"}},
      {column::language, {"language", "languages", "sprache", "sprachen", "langue", "langues", "idioma", "idiomas",
                          "lingua", "lingue", "taal", "talen"}},
      {column::name, {"name", "certificate", "certification", "certificat", "zertifikat", "certificado",
                      "certificato", "certificaat", "project", "projekt", "projet", "proyecto", "progetto", "projeto",
                      "award", "publication"}},
      {column::issuer, {"issuer", "issued by", "authority", "aussteller", "anbieter", "organisme", "emisor",
                        "ente", "emissor", "uitgever", "provider"}},
      {column::link, {"link", "url", "website", "repository", "repo", "source", "web"}},
      {column::description, {"description", "details", "highlights", "responsibilities", "aufgaben",
                             "beschreibung", "taches", "tareas", "descripcion", "descrizione", "compiti",
                             "descricao", "omschrijving", "taken", "notes", "summary", "what"}},
  };
  for (const Word& w : kWords) {
    for (std::string_view word : w.words) {
      // Phrases need an entry of their own: "Job Title" is found as "job title", not through "job"
      // or "title".
      if (f == word) return w.kind;
    }
  }
  // The head is not in the vocabulary. This is the same result as for an empty cell, so callers
  // cannot tell the two apart from it.
  return column::none;
}

}  // namespace quillet::resume::md
