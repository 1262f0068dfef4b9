# A notice from the moment it is queued to the moment dunst answers its Notify call, on a
# private bus with dunst of the bench's own (goal: at most 20 ms median). A program that prints
# the median; it needs an X display for dunst (run it under scripts/desktop-env).
melvok_bench(desktop_notices SOURCES ${CMAKE_CURRENT_LIST_DIR}/notices_bench.cpp LIBS melvok_desktop)
