# Reading places: `place_parse` over mixed pasted texts.
melvok_bench(place_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/place_bench.cpp LIBS melvok_place_parse)
