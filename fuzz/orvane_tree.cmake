# Read arbitrary tree documents.
quillet_fuzz(orvane_tree_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvane_tree_fuzz.cc DEPS orvane_tree)
