# Checking and unpacking the largest wallpaper pack the cache takes.
melvok_bench(ground_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ground_bench.cpp LIBS melvok_ground)
