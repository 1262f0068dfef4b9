# The call tray's once-a-second sync when nothing changed, over the stand-in indicator.
melvok_bench(callwin_tray SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_bench.cpp LIBS melvok_callwin)
