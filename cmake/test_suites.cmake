# Run by CTest when it reads the test list: one entry per test suite of one test
# program, so that a suite's tests share one process start. Under Wine and the
# sanitizers a start costs far more than most tests.
#
# Set by the including file: exe, emulator, program, filter, workdir, list_file,
# environment, timeout, window (the suites need a display of their own: they
# take the properties tests/CMakeLists.txt puts in velko_window_props when CTest
# reads them), and its own path as settings.

if(NOT EXISTS "${exe}")
  # Not built: CTest reports the missing program when the entry runs.
  add_test("${program}/NOT_BUILT" "${exe}")
  return()
endif()

# Listed again when the program or the settings changed.
if(NOT EXISTS "${list_file}" OR "${exe}" IS_NEWER_THAN "${list_file}" OR "${settings}" IS_NEWER_THAN "${list_file}"
    OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${list_file}")
  set(cmd ${emulator} "${exe}" --gtest_list_tests)
  if(filter)
    list(APPEND cmd "--gtest_filter=${filter}")
  endif()
  execute_process(COMMAND ${cmd} WORKING_DIRECTORY "${workdir}" OUTPUT_VARIABLE out ERROR_VARIABLE err
    RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${exe} failed (${rc}):\n${out}\n${err}")
  endif()
  # Windows programs end their lines with CR LF; parameter notes may hold any text.
  string(REPLACE "\r" "" out "${out}")
  string(REGEX REPLACE "  #[^\n]*" "" out "${out}")
  string(REPLACE ";" "" out "${out}")
  string(REPLACE "[" "" out "${out}")
  string(REPLACE "]" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(suites)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
      # A suite whose tests are all disabled runs nothing: no entry.
      if(NOT suite MATCHES "^DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        list(APPEND suites "${suite}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(text "")
  set(run "")
  foreach(arg IN LISTS emulator)
    string(APPEND run "[==[${arg}]==] ")
  endforeach()
  set(props "RUN_SERIAL OFF")
  if(window)
    set(props "\${velko_window_props}")
  endif()
  foreach(suite IN LISTS suites)
    set(name "${program}/${suite}.*")
    string(APPEND text "add_test([==[${name}]==] ${run}[==[${exe}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] "
      "ENVIRONMENT [==[${environment}]==] TIMEOUT ${timeout} ${props})\n")
  endforeach()
  file(WRITE "${list_file}" "${text}")
endif()
include("${list_file}")
