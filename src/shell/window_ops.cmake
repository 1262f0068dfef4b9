# Extra shell sources owned by the window commands (listed relative to this folder).
set(MELVOK_SHELL_EXTRA_SOURCES window_ops.cpp)
