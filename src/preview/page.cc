#include "src/preview/page.h"

#include <fmt/format.h>

namespace quillet::preview {

namespace {

constexpr std::string_view kStyle = R"css(
html, body { margin: 0; height: 100%; font: 14px/1.4 system-ui, sans-serif; }
body { display: flex; flex-direction: column; background: #e8e8e8; }
header { display: flex; gap: 16px; align-items: center; padding: 6px 12px; background: #24292f; color: #f0f0f0; }
header a { color: #9ecbff; }
header a.on { color: #fff; font-weight: 600; text-decoration: none; }
#file { font-weight: 600; }
#status { margin-left: auto; opacity: .75; }
#error { display: none; margin: 0; padding: 8px 12px; max-height: 40vh; overflow: auto; white-space: pre-wrap;
         font: 13px/1.4 ui-monospace, monospace; background: #fff0f0; color: #8b0000; border-bottom: 2px solid #c00; }
#warnings { display: none; margin: 0; padding: 6px 12px 6px 32px; max-height: 25vh; overflow: auto;
            background: #fff8e0; color: #5c4400; border-bottom: 1px solid #d9b400; }
#viewer { flex: 1; position: relative; isolation: isolate; }
#viewer iframe, #viewer embed { position: absolute; inset: 0; width: 100%; height: 100%; border: 0; background: #fff; }
#viewer iframe.loading { visibility: hidden; }
#viewer embed.loading { z-index: -1; }
)css";

// The HTML view loads each new version into a hidden frame and swaps it in
// when loaded, scrolled where the old one was.
//
// The PDF view is the browser's own viewer in an <embed>. Its place cannot
// be read, but the viewer reports to the page that first speaks to it:
// "viewport" messages with the screen rectangle of the page it shows most
// (pageX, pageY, pageWidth) after every move. The page's zoom is its width
// over the paper's (in CSS pixels at 96 per inch), and the document's
// offset follows from the rectangle once it is known which page that is:
// of the places the rectangle allows (one per page, a page and a gap
// apart), the one nearest the last known place, since a move between two
// reports is small next to a page. A new version opens at that place and
// zoom through the viewer's #zoom=<percent>,<left>,<top> fragment (offsets
// in pixels at zoom 1), underneath the shown one, which goes once the new
// one reports itself loaded.
constexpr std::string_view kScript = R"js(
(function () {
  const t = document.body.dataset.template;
  const view = document.body.dataset.view;
  const viewer = document.getElementById('viewer');
  const error = document.getElementById('error');
  const warnings = document.getElementById('warnings');
  const status = document.getElementById('status');
  document.getElementById('template').addEventListener('change', function (e) {
    location.href = '/?t=' + encodeURIComponent(e.target.value);
  });
  let current = null;
  let shown = 0;

  function showHTML(version) {
    const src = '/document.html?t=' + t + '&v=' + version;
    const frame = document.createElement('iframe');
    frame.title = 'document';
    if (current) frame.className = 'loading';
    frame.addEventListener('load', function () {
      if (current && current !== frame) {
        try {
          const from = current.contentWindow;
          frame.contentWindow.scrollTo(from.scrollX, from.scrollY);
        } catch (e) {}
        current.remove();
      }
      frame.className = '';
      current = frame;
      document.body.dataset.shown = String(version);
    }, { once: true });
    frame.src = src;
    viewer.appendChild(frame);
  }

  // Page sizes at zoom 1 (CSS pixels), and the viewer's layout around them.
  const PAPER = { letter: [816, 1056], a4: [793.7, 1122.5] };
  const MARGIN = 3, GAP = 14;
  let paper = PAPER.letter;
  let pages = 0;
  let place = null;       // {zoom, left, top} of the shown viewer (offsets at zoom 1)
  let reporter = null;    // the window of the shown viewer
  let next = null;        // {embed, version, timer} being loaded

  function follow(m) {
    if (!(m.pageWidth > 0)) return;
    const zoom = m.pageWidth / paper[0];
    const stride = (paper[1] + GAP) * zoom;
    const was = place ? place.top * zoom : 0;
    let k = Math.max(0, Math.round((was + m.pageY - MARGIN * zoom) / stride));
    if (pages > 0) k = Math.min(k, pages - 1);
    const top = Math.max(0, (MARGIN * zoom + k * stride - m.pageY) / zoom);
    const left = Math.max(0, (5 * zoom - m.pageX) / zoom);
    place = { zoom: zoom, left: left, top: top };
    document.body.dataset.page = String(k + 1);
    document.body.dataset.zoom = String(Math.round(zoom * 100));
  }
  function swapIn(source) {
    clearInterval(next.timer);
    clearTimeout(next.deadline);
    if (current && current !== next.embed) current.remove();
    current = next.embed;
    current.className = '';
    reporter = source;
    document.body.dataset.shown = String(next.version);
    next = null;
  }
  window.addEventListener('message', function (e) {
    const m = e.data;
    if (!m || typeof m !== 'object' || !String(e.origin).startsWith('chrome-extension://')) return;
    if (m.type === 'viewport' && e.source === reporter) follow(m);
    if (m.type === 'documentLoaded' && next && e.source !== reporter) swapIn(e.source);
  });
  function showPDF(version) {
    if (next) {
      clearInterval(next.timer);
      clearTimeout(next.deadline);
      next.embed.remove();
    }
    let src = '/document.pdf?t=' + t + '&v=' + version;
    if (place) {
      src += '#zoom=' + (place.zoom * 100).toFixed(2) + ',' + place.left.toFixed(1) + ',' + place.top.toFixed(1);
    }
    const embed = document.createElement('embed');
    embed.type = 'application/pdf';
    embed.title = 'document';
    if (current) embed.className = 'loading';
    embed.src = src;
    viewer.appendChild(embed);
    // The viewer takes messages once it is up: it is spoken to until it
    // answers, and shown after a while even if it never does.
    const speak = function () {
      try { embed.postMessage({ type: 'getSelectedText' }); } catch (e) {}
    };
    next = { embed: embed, version: version, timer: setInterval(speak, 100),
             deadline: setTimeout(function () { if (next && next.embed === embed) swapIn(null); }, 15000) };
    speak();
  }

  const events = new EventSource('/events?t=' + t);
  events.addEventListener('render', function (e) {
    const s = JSON.parse(e.data);
    error.textContent = s.error || '';
    error.style.display = s.error ? 'block' : 'none';
    warnings.replaceChildren();
    for (const w of s.warnings || []) {
      const li = document.createElement('li');
      li.textContent = w;
      warnings.appendChild(li);
    }
    warnings.style.display = warnings.childElementCount ? 'block' : 'none';
    const at = s.at ? new Date(s.at) : new Date();
    status.textContent = (s.error ? 'Render failed at ' : 'Rendered at ') + at.toLocaleTimeString();
    if (PAPER[s.paper]) paper = PAPER[s.paper];
    if (s.pages > 0) pages = s.pages;
    const version = s[view];
    if (version > 0 && version !== shown) {
      shown = version;
      (view === 'pdf' ? showPDF : showHTML)(version);
    }
  });
  events.addEventListener('error', function () {
    status.textContent = 'Connection lost; trying again…';
  });
})();
)js";

}  // namespace

// Covers text as well as attributes in either kind of quote, so one function serves both. It
// expects plain text: R&D becomes R&amp;D, and a second pass would escape the new ampersand again.
// Going byte by byte leaves UTF-8 intact, since the bytes of multi-byte characters never equal
// these ASCII ones.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RenderPage(const PageModel& model) {
  const PageModel::Entry& current = model.templates.at(model.current);
  std::string options;
  for (size_t i = 0; i < model.templates.size(); ++i) {
    const auto& e = model.templates[i];
    // A label is shown as written; only one that another template also
    // bears says its type, so that the two can be told apart.
    bool shared = false;
    for (size_t j = 0; j < model.templates.size(); ++j) shared |= j != i && model.templates[j].label == e.label;
    std::string text = shared ? e.label + " (" + e.type + ")" : e.label;
    options += fmt::format("<option value=\"{}\"{}>{}</option>", i, i == model.current ? " selected" : "",
                           EscapeHTML(text));
  }
  std::string views;
  if (current.html_view) {
    views = fmt::format("<a href=\"/?t={0}&amp;view=html\"{1}>HTML</a> <a href=\"/?t={0}&amp;view=pdf\"{2}>PDF</a>",
                        model.current, model.html_view ? " class=\"on\"" : "", model.html_view ? "" : " class=\"on\"");
  } else {
    views = "<a class=\"on\">PDF</a>";
  }
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>{0} \u00b7 {1} \u2014 quillet preview</title>\n<style>{2}</style>\n</head>\n"
      "<body data-template=\"{3}\" data-view=\"{4}\" data-shown=\"0\">\n"
      "<header><span id=\"file\" title=\"{5}\">{0}</span>\n"
      "<label>Template <select id=\"template\">{6}</select></label>\n<nav id=\"views\">{7}</nav>\n"
      "<span id=\"status\">Rendering\u2026</span></header>\n"
      "<pre id=\"error\" role=\"alert\"></pre>\n<ul id=\"warnings\"></ul>\n<main id=\"viewer\"></main>\n"
      "<script>{8}</script>\n</body>\n</html>\n",
      EscapeHTML(model.file_name), EscapeHTML(current.label), kStyle, model.current, model.html_view ? "html" : "pdf",
      EscapeHTML(model.file_path), options, views, kScript);
}

// Takes plain text for both arguments and escapes it here. The styles are inline because the page
// does not include kStyle, and pre-wrap keeps the line breaks of a long error while still wrapping
// it.
std::string RenderErrorDocument(std::string_view name, std::string_view error) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>{0} failed</title></head>\n"
      "<body style=\"font: 14px/1.4 system-ui, sans-serif; margin: 2em\">\n"
      "<h1 style=\"font-size: 1.2em\">Template {0} could not be rendered</h1>\n"
      "<pre style=\"white-space: pre-wrap; color: #8b0000\">{1}</pre>\n</body>\n</html>\n",
      EscapeHTML(name), EscapeHTML(error));
}

}  // namespace quillet::preview
