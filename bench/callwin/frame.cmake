# One camera picture of the page into the call: the size read from its headers, the RGBA to
# I420 conversion and the hand-over to a camera track published in a room of the in-process
# hub (goal: at most 1 ms for 640 × 360).
melvok_bench(callwin_frame SOURCES frame_bench.cpp LIBS melvok_calls melvok_rtc_fake GBENCH_MAIN)
