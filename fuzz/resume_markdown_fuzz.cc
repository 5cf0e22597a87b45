// The Markdown route of the resume loader: any input must give a record or
// one of the two parse errors (no name, no text), the parse must agree with the loader, the section order
// may hold only section keys and the keys of the custom sections it made
// (which always validate), and whatever loads must survive a JSON round
// trip: unchanged for valid UTF-8, and stable after the first trip otherwise
// (malformed bytes are written as \ufffd once, then as U+FFFD itself). For
// valid UTF-8 the record also survives a trip through JSON Resume unchanged,
// with nothing reported as unplaced, unless the export said what it could
// not hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/base/json_codec.h"
#include "src/base/utf8.h"
#include "src/resume/jsonresume.h"
#include "src/resume/loader.h"
#include "src/resume/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet::resume;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto parsed = parseMarkdown(in);
  auto loaded = LoadResumeFromBytes(in, "md");
  if (!parsed) {
    const std::string& why = parsed.error().message();
    if (why != "markdown parse error: no H1 heading found for contact name" &&
        !why.starts_with("not a text file: it looks like ")) {
      std::abort();
    }
    if (loaded) std::abort();
    return 0;
  }
  if (parsed->resume.contact.name.empty()) std::abort();
  for (const auto& key : parsed->section_order) {
    if (!IsSectionKey(key) && !FindCustomSection(parsed->resume, key)) std::abort();
  }
  for (const auto& e : Validate(parsed->resume)) {
    if (e.field.starts_with("custom_sections")) std::abort();
  }
  if (!loaded) std::abort();
  if (!parsed->section_order.empty() && (*loaded)->GetSectionOrder() != parsed->section_order) std::abort();

  auto once = quillet::base::MarshalJSON((*loaded)->ToResume());
  if (!once) return 0;
  auto again = LoadResumeFromBytes(*once, "json");
  if (!again) std::abort();
  auto twice = quillet::base::MarshalJSON((*again)->ToResume());
  if (!twice) std::abort();
  if (quillet::base::ValidUTF8(in)) {
    if (*twice != *once) std::abort();
    auto jr = ToJSONResume((*loaded)->ToResume(), (*loaded)->GetSectionOrder());
    if (!jr) std::abort();
    if (!jr->notes.empty()) return 0;
    auto back = FromJSONResume(jr->json);
    if (!back || !back->unplaced.empty()) std::abort();
    auto via = quillet::base::MarshalJSON(back->resume);
    if (!via || *via != *once) std::abort();
    return 0;
  }
  auto third = LoadResumeFromBytes(*twice, "json");
  if (!third) std::abort();
  auto thrice = quillet::base::MarshalJSON((*third)->ToResume());
  if (!thrice || *thrice != *twice) std::abort();
  return 0;
}
