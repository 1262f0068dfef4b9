# A self-update's download and all its package checks (length, SHA-256, control fields,
# package signature) for a 100 MiB package from the development service (goal: at most 2 s).
# A program that prints the median of three runs.
melvok_bench(desktop_update SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp LIBS melvok_desktop SERVICE)
