# melvok-speech on a 30 s recording of spoken English made with espeak-ng: the helper's whole
# run (through the program's own runner) over the recording's length (goal: at most 0.5).
melvok_bench(desktop_speech SOURCES ${CMAKE_CURRENT_LIST_DIR}/speech_bench.cpp LIBS melvok_desktop)
if(TARGET desktop_speech)
  target_compile_definitions(desktop_speech PRIVATE MELVOK_SPEECH_HELPER="$<TARGET_FILE:melvok-speech>")
  add_dependencies(desktop_speech melvok-speech)
endif()
