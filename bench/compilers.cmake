# Whole-process drivers for the document compilers, for timing one conversion
# side by side with the outside program doing the same work:
#   compilers_html_to_pdf page.html out.pdf     vs  chromium --headless --print-to-pdf=out.pdf file://page.html
#   compilers_latex xelatex resume.tex workdir  vs  xelatex -interaction=nonstopmode resume.tex (in workdir)
add_executable(compilers_html_to_pdf ${CMAKE_CURRENT_LIST_DIR}/compilers_html_to_pdf.cc)
target_link_libraries(compilers_html_to_pdf PRIVATE quillet_compilers)
add_executable(compilers_latex ${CMAKE_CURRENT_LIST_DIR}/compilers_latex.cc)
target_link_libraries(compilers_latex PRIVATE quillet_compilers)

# Our side of the content transfer to and from the browser, by size:
#   compilers_devtools_bench
add_executable(compilers_devtools_bench ${CMAKE_CURRENT_LIST_DIR}/compilers_devtools.cc)
target_link_libraries(compilers_devtools_bench PRIVATE quillet_compilers benchmark::benchmark)
