# Reading a page for its link preview: a 1 MiB page with 200 meta tags from a loopback server.
melvok_bench(melvok_preview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/preview_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/loopback_http.cpp LIBS melvok_preview_fetch)
