# The dependency cache that scripts/deps.sh fills: the environment's
# VELKO_CACHE, as the scripts take it, else ~/.cache/velko. A tree configured
# before follows the environment when it names another cache (the scripts
# always name one), and keeps its own when it names none, so that CMake rerun
# by ninja from a plain shell does not move it. A value given with -D stays
# until it is changed with -D.

# A cache variable that follows DEFAULT until someone sets it by hand: it was
# set by hand when it differs from the default it last followed, or when it
# came with the tree's first configure (-D). A tree made before the defaults
# were recorded holds the default of its day.
function(velko_default_cache_var var default type doc)
  set(by_hand FALSE)
  if(DEFINED CACHE{${var}})
    if(DEFINED CACHE{${var}_DEFAULT})
      if(NOT "$CACHE{${var}}" STREQUAL "$CACHE{${var}_DEFAULT}")
        set(by_hand TRUE)
      endif()
    elseif(NOT EXISTS "${CMAKE_BINARY_DIR}/CMakeCache.txt")
      set(by_hand TRUE)
    endif()
  endif()
  if(by_hand)
    # Kept; this gives a -D value without a type its own.
    set(${var} "$CACHE{${var}}" CACHE ${type} "${doc}")
  else()
    set(${var} "${default}" CACHE ${type} "${doc}" FORCE)
  endif()
  set(${var}_DEFAULT "${default}" CACHE INTERNAL "The default ${var} last followed")
endfunction()

if(NOT "$ENV{VELKO_CACHE}" STREQUAL "")
  set(velko_cache_default "$ENV{VELKO_CACHE}")
elseif(DEFINED CACHE{VELKO_CACHE_DEFAULT})
  set(velko_cache_default "$CACHE{VELKO_CACHE_DEFAULT}")
else()
  set(velko_cache_default "$ENV{HOME}/.cache/velko")
endif()
velko_default_cache_var(VELKO_CACHE "${velko_cache_default}" PATH "Dependency cache made by scripts/deps.sh")
