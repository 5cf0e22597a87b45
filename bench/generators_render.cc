// The cost of the format function maps: building each map (done once per
// render), and rendering the example resume through resume-sized LaTeX and
// Markdown templates that call the maps' functions over every section.
// BM_Render* time the engine alone (template parsed once); BM_ParseAndRender*
// add building the map and parsing, which is what one rendering run pays.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "src/generators/formatter_base.h"
#include "src/generators/funcmaps.h"
#include "src/generators/template_data.h"
#include "src/resume/loader.h"
#include "src/tmpl/template.h"

namespace {

using quillet::generators::DOCXFuncs;
using quillet::generators::HTMLFuncs;
using quillet::generators::LaTeXFuncs;
using quillet::generators::MarkdownFuncs;
using quillet::generators::NewTemplateData;
using quillet::generators::TemplateData;
using quillet::generators::TemplateDataValue;
using quillet::tmpl::FuncMap;
using quillet::tmpl::Template;

const char kLaTeX[] = R"(\documentclass[11pt]{article}
\usepackage{hyperref}
% generated {{now.Year}}
\hypersetup{pdftitle={ {{- escape .Contact.Name}} {{- with .Contact.Credentials}}, {{escape .}}{{end -}} },
  pdfauthor={ {{- escapeLatexChars .Contact.Name -}} }, pdfsubject={ {{- escape (trim (default "Resume" .Experience.Title)) -}} },
  pdfkeywords={ {{- range $i, $c := .Skills.Categories}}{{if $i}}, {{end}}{{join ", " (skillNames $c.Items)}}{{end -}} }}
\begin{document}
{{with .Contact}}
\begin{center}
{\Large \textbf{ {{- escape .Name -}} }}\\
{{escape .Email}}{{if .Phone}} $\cdot$ {{escape .Phone}}{{end}}{{if .Credentials}} $\cdot$ {{escape .Credentials}}{{end}}\\
{{formatLocationFull .Location}} ({{formatLocationShort .Location}}; {{fmtLocation .Location}})\\
{{range $i, $l := .Links}}{{if $i}} $\cdot$ {{end}}{{linkLabel $l.URI}}: {{fmtLinkWithDomain $l}}{{end}}
\end{center}
{{end}}
{{range .SectionOrder}}
{{- if eq . "summary"}}
\section*{Summary}
{{escape $.Summary}}
{{- else if eq . "experience"}}
\section*{ {{- escape (default "Experience" $.Experience.Title) -}} }
{{range sortExperienceByOrder $.Experience.Positions}}
\textbf{ {{- escape .Title -}} } \hfill {{fmtDateRange .Dates}}\\
\textit{ {{- escape .Company -}} } ({{employmentType .EmploymentType}}) \hfill {{formatLocationFull .Location}}\\
From {{fmtDateLegal .Dates.Start}}{{if .Dates.End}} to {{fmtDateLegal .Dates.End}}{{end}}; {{formatDateRange .Dates.Start .Dates.End}}
{{- if .Highlights}}
\begin{itemize}
{{- range .Highlights}}
  \item {{escape .}}
{{- end}}
{{- range .Duties}}
  \item {{escape .}}
{{- end}}
\end{itemize}
{{- end}}
{{if .Technologies}}\textit{Technologies:} {{formatList .Technologies}} ({{len (skillNames .Technologies)}}: {{join ", " .Technologies}}){{end}}
{{if .Notes}}{{escape .Notes}}{{end}}
% {{upper .Company}} / {{lower .Title}} / {{title .EmploymentType}} / {{with .Location}}{{escape .City}}{{if .Remote}} (remote){{end}}{{end}} / {{len .Highlights}} highlights
{{end}}
{{- else if eq . "projects"}}{{with $.Projects}}
\section*{ {{- escape (default "Projects" .Title) -}} }
{{range sortProjectsByOrder .Projects}}
\textbf{ {{- escape .Name -}} } {{fmtLinkWithDomain .Link}} {{fmtLink .Link.URI}} \hfill {{fmtDates .Dates}}
\begin{itemize}
{{- range .Highlights}}
  \item {{escape .}}
{{- end}}
\end{itemize}
{{formatList .Technologies}}
{{end}}{{end}}
{{- else if eq . "skills"}}
\section*{ {{- escape (default "Skills" $.Skills.Title) -}} }
{{range $.Skills.Categories}}\textbf{ {{- escape (title .Category) -}} }: {{formatList .Items}} ({{join " / " (filterEmpty .Items)}})\\
{{end}}
{{- else if eq . "education"}}
\section*{ {{- escape (default "Education" $.Education.Title) -}} }
{{range sortEducationByOrder $.Education.Institutions}}
\textbf{ {{- escape .Institution -}} } \hfill {{fmtDateRange .Dates}}\\
{{escape .Degree.Name}}{{with formatGPA .GPA}} (GPA {{.}}){{end}} {{formatLocationFull .Location}}
{{range .Degree.Descriptions}}{{escape .}} {{end}}
{{if .Specializations}}Specializations: {{formatList .Specializations}}{{end}}
{{range .Awards}}\item {{escape .Name}}{{if .Notes}} -- {{escape .Notes}}{{end}}{{end}}
{{with .Thesis}}Thesis: \emph{ {{- escape .Title -}} } {{fmtLinkWithDomain .Link}}{{range .Highlights}}; {{escape .}}{{end}}{{end}}
{{end}}
{{- else if eq . "certifications"}}{{with $.Certifications}}
\section*{ {{- escape (default "Certifications" .Title) -}} }
{{range .Items}}{{escape .Name}}{{if .Issuer}}, {{escape .Issuer}}{{end}}{{with .Date}} ({{fmtDateLegal .}}){{end}}{{if .Notes}} -- {{escape .Notes}}{{end}}\\
{{end}}{{end}}
{{- else if eq . "languages"}}{{with $.Languages}}
\section*{ {{- escape (default "Languages" .Title) -}} }
{{range $i, $l := .Languages}}{{if $i}}, {{end}}{{escape $l.Name}}{{with $l.Proficiency}} ({{escape (lower .)}}){{end}}{{end}}
{{end}}
{{- end}}
{{- end}}
\end{document}
)";

const char kMarkdown[] = R"({{with .Contact}}# {{escape .Name}}

{{escape .Email}}{{with .Phone}} · [{{.}}](tel:{{sanitizePhone .}}){{end}}{{with .Credentials}} · {{escape .}}{{end}}
{{fmtLocation .Location}}
{{range .Links}}- {{fmtLinkWithDomain .}} ({{extractDisplayURL .URI}}{{with .Label}}, {{escape .}}{{end}})
{{end}}{{end}}
<!-- {{title .Contact.Name}} · {{upper .Contact.Email}} · {{len .Experience.Positions}} positions · {{add (len .Skills.Categories) 0}} skill groups · {{range .Skills.Categories}}{{len .Items}} {{end}}-->
{{range .SectionOrder}}
{{- if eq . "summary"}}
## Summary

{{trim $.Summary}}
{{- else if eq . "experience"}}
## {{default "Experience" $.Experience.Title}}
{{range sortExperienceByOrder $.Experience.Positions}}
### {{bold (escape .Title)}} · {{escape .Company}}

{{italic (fmtDateRange .Dates)}} · {{formatDate .Dates.Start}}{{with .Dates.End}} to {{formatDateShort .}}{{end}}{{with fmtLocation .Location}} · {{.}}{{end}}
{{range .Highlights}}
- {{escape .}}
{{- end}}
{{- range .Duties}}
- {{escape .}}
{{- end}}
{{if .Technologies}}
{{italic "Technologies"}}: {{formatList .Technologies}} ({{len (skillNames .Technologies)}}){{end}}
{{with .Notes}}{{italic (escape .)}}{{end}}{{with .EmploymentType}} · {{lower .}}{{end}} · {{upper (formatDateShort .Dates.Start)}} · {{range $i, $t := .Technologies}}{{if $i}}/{{end}}{{escape $t}}{{end}}
{{end}}
{{- else if eq . "projects"}}{{with $.Projects}}
## {{default "Projects" .Title}}
{{range sortProjectsByOrder .Projects}}
### {{escape .Name}} {{fmtLinkWithDomain .Link}}

{{fmtOptDateRange .Dates}} {{fmtDates .Dates}}
{{range .Highlights}}
- {{escape .}}
{{- end}}
{{join ", " (filterEmpty2 .Technologies)}}
{{end}}{{end}}
{{- else if eq . "skills"}}
## {{default "Skills" $.Skills.Title}}
{{range $.Skills.Categories}}
- {{bold (title .Category)}}: {{formatList .Items}} ({{join " / " (filterEmpty .Items)}}, {{upper .Category}})
{{- end}}
{{- else if eq . "education"}}
## {{default "Education" $.Education.Title}}
{{range sortEducationByOrder $.Education.Institutions}}
### {{escape .Institution}}

{{bold .Degree.Name}} · {{fmtDateRange .Dates}}{{with formatGPA .GPA}} · GPA {{.}}{{end}}{{with fmtLocation .Location}} · {{.}}{{end}}
{{range .Degree.Descriptions}}
- {{escape .}}
{{- end}}
{{if .Specializations}}Specializations: {{formatList .Specializations}}{{end}}
{{range .Awards}}
- {{bold .Name}}{{with .Notes}}: {{escape .}}{{end}}
{{- end}}
{{with .Thesis}}Thesis: {{italic .Title}} {{fmtLinkWithDomain .Link}}{{range .Highlights}}; {{escape .}}{{end}}{{end}}
{{end}}
{{- else if eq . "certifications"}}{{with $.Certifications}}
## {{default "Certifications" .Title}}
{{range $i, $c := .Items}}
{{add $i 1}}. {{escape $c.Name}}{{with $c.Issuer}} · {{escape .}}{{end}}{{with $c.Notes}} ({{escape .}}){{end}}
{{- end}}
{{end}}
{{- else if eq . "languages"}}{{with $.Languages}}
## {{default "Languages" .Title}}
{{range .Languages}}
- {{escape .Name}}{{with .Proficiency}} ({{lower .}}){{end}}
{{- end}}
{{end}}
{{- end}}
{{- end}}
)";

struct Fixture {
  std::unique_ptr<quillet::resume::InputData> input;
  TemplateData data;
};

const Fixture& exampleResume() {
  static const Fixture* f = [] {
    std::ifstream in(QUILLET_EXAMPLE_RESUME);
    std::ostringstream ss;
    ss << in.rdbuf();
    auto loaded = quillet::resume::LoadResumeFromBytes(ss.str(), "json");
    if (!loaded) {
      std::fprintf(stderr, "loading %s: %s\n", QUILLET_EXAMPLE_RESUME, loaded.error().message().c_str());
      std::exit(1);
    }
    auto* out = new Fixture{std::move(*loaded), {}};
    out->data = NewTemplateData(out->input->ToResume(), out->input->GetSectionOrder());
    return out;
  }();
  return *f;
}

size_t countActions(std::string_view source) {
  size_t n = 0;
  for (size_t at = source.find("{{"); at != std::string_view::npos; at = source.find("{{", at + 2)) ++n;
  return n;
}

template <FuncMap (*Build)()>
void BM_BuildFuncMap(benchmark::State& state) {
  for (auto _ : state) {
    FuncMap m = Build();
    benchmark::DoNotOptimize(m);
  }
  state.counters["entries"] = static_cast<double>(Build().size());
}
BENCHMARK(BM_BuildFuncMap<LaTeXFuncs>)->Name("BM_BuildFuncMap/latex");
BENCHMARK(BM_BuildFuncMap<MarkdownFuncs>)->Name("BM_BuildFuncMap/markdown");
BENCHMARK(BM_BuildFuncMap<DOCXFuncs>)->Name("BM_BuildFuncMap/docx");
BENCHMARK(BM_BuildFuncMap<HTMLFuncs>)->Name("BM_BuildFuncMap/html");

// Executes an already parsed template: the engine time of one rendering.
void renderParsed(benchmark::State& state, const FuncMap& funcs, std::string_view source) {
  const Fixture& f = exampleResume();
  Template t("resume");
  t.Funcs(funcs);
  if (auto st = t.Parse(source); !st) {
    state.SkipWithError(st.error().message().c_str());
    return;
  }
  auto root = TemplateDataValue(f.data);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    if (auto st = t.Execute(out, root); !st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["actions"] = static_cast<double>(countActions(source));
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

// Builds the map, parses and executes: what one renderer call does.
void parseAndRender(benchmark::State& state, FuncMap (*build)(), std::string_view source) {
  const Fixture& f = exampleResume();
  for (auto _ : state) {
    Template t("resume");
    t.Funcs(build());
    std::string out;
    if (auto st = t.Parse(source); !st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
    if (auto st = t.Execute(out, TemplateDataValue(f.data)); !st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_RenderLaTeX(benchmark::State& state) { renderParsed(state, LaTeXFuncs(), kLaTeX); }
BENCHMARK(BM_RenderLaTeX);
void BM_RenderMarkdown(benchmark::State& state) { renderParsed(state, MarkdownFuncs(), kMarkdown); }
BENCHMARK(BM_RenderMarkdown);
void BM_ParseAndRenderLaTeX(benchmark::State& state) { parseAndRender(state, LaTeXFuncs, kLaTeX); }
BENCHMARK(BM_ParseAndRenderLaTeX);
void BM_ParseAndRenderMarkdown(benchmark::State& state) { parseAndRender(state, MarkdownFuncs, kMarkdown); }
BENCHMARK(BM_ParseAndRenderMarkdown);

// Title casing runs a Unicode word-break pass per call; templates call it
// once per heading or category.
void BM_Title(benchmark::State& state) {
  for (auto _ : state) {
    std::string t = quillet::generators::baseFormatter::Title("cloud and platform engineering");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Title);

}  // namespace

int main(int argc, char** argv) {
  // --dump prints both renderings, to look at what is being measured.
  if (argc > 1 && std::string_view(argv[1]) == "--dump") {
    const Fixture& f = exampleResume();
    using Build = FuncMap (*)();
    const std::pair<Build, std::string_view> renderings[] = {{LaTeXFuncs, kLaTeX}, {MarkdownFuncs, kMarkdown}};
    for (auto [build, source] : renderings) {
      Template t("resume");
      t.Funcs(build());
      std::string out;
      auto st = t.Parse(source);
      if (st) st = t.Execute(out, TemplateDataValue(f.data));
      std::fwrite(out.data(), 1, out.size(), stdout);
      if (!st) std::fprintf(stderr, "%s\n", st.error().message().c_str());
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
