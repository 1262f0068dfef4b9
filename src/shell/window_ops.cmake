# Extra shell sources: the window operations the commands reach, and the platform code of the
# program (the system key store, the single-instance socket, the tray probe).
set(MELVOK_SHELL_EXTRA_SOURCES window_ops.cpp instance.cpp keystore.cpp tray_probe.cpp web_folders.cpp
  lost_device.cpp)
# The drag of a file out of a window.
list(APPEND MELVOK_SHELL_EXTRA_SOURCES drag_out.cpp)
# Tray icons through the indicator library and the mute shortcut through XInput2, both loaded
# at run time (only their headers are needed here).
list(APPEND MELVOK_SHELL_EXTRA_SOURCES tray.cpp mute_key.cpp)
