# On a Mac the libraries come from Homebrew (scripts/bootstrap). Its prefix
# is /opt/homebrew on Apple Silicon and /usr/local on Intel; ICU is keg-only
# (not linked into the prefix), so its own prefix is named too. Nothing is
# needed from the user: paths they set themselves stay first.
if(NOT APPLE)
  return()
endif()
find_program(QUORVANE_BREW brew PATHS /opt/homebrew/bin /usr/local/bin)
if(NOT QUORVANE_BREW)
  message(STATUS "Homebrew not found: the libraries must be found on CMAKE_PREFIX_PATH")
  return()
endif()
foreach(formula "" icu4c qt)
  execute_process(COMMAND ${QUORVANE_BREW} --prefix ${formula}
                  OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND IS_DIRECTORY "${prefix}")
    list(APPEND CMAKE_PREFIX_PATH "${prefix}")
    if(formula STREQUAL "icu4c" AND NOT ICU_ROOT)
      set(ICU_ROOT "${prefix}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
# pkg-config (uriparser) looks in the prefixes above as well.
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH ON)
