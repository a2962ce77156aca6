# Runs the host program on one script and compares what it recorded with the
# expected files beside the script: CASE.calls (every dispatch call, one a
# line) and CASE.job (the spool file; empty: nothing may be spooled).
#
#   cmake -DFXHOST=... -DSCRIPTS=dir -DCASE=name -DWORK=dir
#         [-DARGS=opt|opt...] [-DRESULT=1] [-DOUTPUT=regex] [-DNOTES=1]
#         [-DTERMINAL=1]
#         -P run_host_case.cmake
# CASE.settings, when present, is the settings file of the run (copied, as
# the wizard writes to it). The phonebook is SCRIPTS/phonebook.txt (copied).
# Without NOTES, a note in the output (a refused script line, a failed
# call) fails the run. OUTPUT is a pattern the output must hold. TERMINAL
# types the script at the terminal prompt (--terminal, script on standard
# input) instead of naming it.
foreach(v FXHOST SCRIPTS CASE WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_host_case: ${v} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" ARGS "${ARGS}")  # options of fxhost, '|' between them
if(NOT DEFINED RESULT)
  set(RESULT 1)
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/hkcu")
file(COPY "${SCRIPTS}/phonebook.txt" DESTINATION "${WORK}")
set(settings "${WORK}/settings.txt")
if(EXISTS "${SCRIPTS}/${CASE}.settings")
  file(COPY_FILE "${SCRIPTS}/${CASE}.settings" "${settings}")
endif()

if(TERMINAL)
  set(mode --terminal)
  set(input INPUT_FILE "${SCRIPTS}/${CASE}.txt")
else()
  set(mode --quiet "${SCRIPTS}/${CASE}.txt")
  set(input "")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "KREL_REG_HKCU=${WORK}/hkcu"
          "${FXHOST}" --settings "${settings}" --phonebook "${WORK}/phonebook.txt"
          --spool "${WORK}/spool.txt" --log "${WORK}/calls.txt" --now "2026-07-04 09:15:00"
          ${ARGS} ${mode}
  ${input}
  WORKING_DIRECTORY "${SCRIPTS}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fxhost ended with ${rc}\n${out}${err}")
endif()
if(NOT out MATCHES "wizard result: ${RESULT}\n")
  message(FATAL_ERROR "the wizard did not end with ${RESULT}\n${out}")
endif()
if(NOT NOTES AND out MATCHES "\nnote: ")
  message(FATAL_ERROR "the run left notes\n${out}")
endif()
if(DEFINED OUTPUT AND NOT out MATCHES "${OUTPUT}")
  message(FATAL_ERROR "the output lacks \"${OUTPUT}\"\n${out}")
endif()

function(expect_same what got_file want_file)
  set(got "")
  if(EXISTS "${got_file}")
    file(READ "${got_file}" got)
  endif()
  file(READ "${want_file}" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what} differs from ${want_file}\n--- expected\n${want}--- got\n${got}"
                        "--- output\n${out}")
  endif()
endfunction()
expect_same("the dispatch log" "${WORK}/calls.txt" "${SCRIPTS}/${CASE}.calls")
expect_same("the spool file" "${WORK}/spool.txt" "${SCRIPTS}/${CASE}.job")
