# One set of warnings for every target of ours; third-party headers come in as
# SYSTEM includes and stay quiet.
add_library(comdebug_warnings INTERFACE)
target_compile_options(comdebug_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wformat=2
  -Wimplicit-fallthrough -Wmissing-declarations -Werror)
