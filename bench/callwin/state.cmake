# The call state poll (the watch and the view's answer, without windows) during a big group
# video call: 64 others in a room of the in-process hub, 16 cameras and 2 shared screens.
# A program that prints the median time per poll.
melvok_bench(callwin_state SOURCES state_bench.cpp LIBS melvok_calls melvok_rtc_fake)
