quillet_fuzz(resume_markdown_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resume_markdown_fuzz.cc DEPS quillet_resume)
