# Sources of the lock gate, the dispatcher, the command table, the long waits and the shell's
# own commands (relative to this folder). src/app/CMakeLists.txt includes this list.
set(MELVOK_APP_COMMAND_SOURCES
  dispatch.cpp
)
set(MELVOK_APP_COMMAND_LIBS)
