# COMDEBUG_SANITIZE=address,undefined or thread instruments every target.
set(COMDEBUG_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(COMDEBUG_SANITIZE)
  add_compile_options(-fsanitize=${COMDEBUG_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${COMDEBUG_SANITIZE})
endif()
