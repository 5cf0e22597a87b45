#include "src/resume/markdown.h"

namespace quillet::resume {

// The Markdown reader is being written; until it lands the route reports it.
base::Result<MarkdownResume> parseMarkdown(std::string_view) {
  return base::Fail(base::Error("markdown resumes are not supported in this build"));
}

}  // namespace quillet::resume
