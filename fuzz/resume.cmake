quillet_fuzz(resume_json_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/resume_json_fuzz.cc DEPS quillet_resume)
