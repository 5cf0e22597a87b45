// The resume written in Markdown: a parser that builds the record and the
// section order from a Markdown document.
#ifndef QUILLET_SRC_RESUME_MARKDOWN_H_
#define QUILLET_SRC_RESUME_MARKDOWN_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/resume/resume.h"

namespace quillet::resume {

struct MarkdownResume {
  Resume resume;
  std::vector<std::string> section_order;
};

base::Result<MarkdownResume> parseMarkdown(std::string_view data);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_MARKDOWN_H_
