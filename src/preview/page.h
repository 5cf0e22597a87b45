// The preview's own HTML: the page with the switcher and the document view,
// and the document shown in place of one whose render failed.
#ifndef QUILLET_SRC_PREVIEW_PAGE_H_
#define QUILLET_SRC_PREVIEW_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillet::preview {

struct PageModel {
  struct Entry {
    std::string label;  // shown in the switcher
    std::string type;   // html, latex, markdown or docx
    bool html_view = false;
  };
  std::vector<Entry> templates;
  size_t current = 0;
  // Shows the rendered HTML rather than the PDF.
  bool html_view = false;
};

// The page for model.current. It opens /events?t=<current> and, after each
// render event, loads the new document into a second frame and swaps it in
// once loaded, with the old frame's scroll position, so that the view
// neither flashes nor jumps. A render error is shown above the document.
std::string RenderPage(const PageModel& model);

// A small HTML document telling that template `name` failed, with the
// error's text as it is.
std::string RenderErrorDocument(std::string_view name, std::string_view error);

// Text escaped for HTML element content and quoted attribute values.
std::string EscapeHTML(std::string_view text);

}  // namespace quillet::preview

#endif  // QUILLET_SRC_PREVIEW_PAGE_H_
