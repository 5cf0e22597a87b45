// What a finished document says about itself, apart from its pages: the
// title, author, subject and keywords that PDF readers, file managers and
// applicant-tracking systems show and index. Every format a run produces
// (the PDFs' information dictionary and XMP packet, the Word file's core
// properties) takes them from here, so they always agree.
#ifndef QUILLET_SRC_GENERATORS_DOCUMENT_PROPERTIES_H_
#define QUILLET_SRC_GENERATORS_DOCUMENT_PROPERTIES_H_

#include <string>
#include <vector>

#include "src/resume/resume.h"

namespace quillet::generators {

struct DocumentProperties {
  std::string title;                  // "<name> – Resume" (an en dash), in the resume's language
  std::string author;                 // the contact's name
  std::string subject;                // the first position's title as printed; may be empty
  std::vector<std::string> keywords;  // the skills in order, trimmed, each once
  std::string language = "en";        // the resume's locale as a BCP 47 tag (Locale::tag)
};

// The properties of `r`'s documents. The name and titles are trimmed; the
// first position is the one the templates print first (latest start).
DocumentProperties DocumentPropertiesOf(const resume::Resume& r);

// The keywords joined with ", ", as single-string keyword fields hold them.
std::string JoinKeywords(const std::vector<std::string>& keywords);

// The docProps/core.xml part of a Word package carrying `p`.
std::string CorePropertiesXML(const DocumentProperties& p);

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_DOCUMENT_PROPERTIES_H_
