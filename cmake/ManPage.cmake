# Writes the quillmoor(1) manual page from the tool's own help, so the two never disagree:
#   cmake -DTOOL=<quillmoor> -DVERSION=<version> -DOUTPUT=<quillmoor.1> -P ManPage.cmake
cmake_policy(SET CMP0007 NEW)
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed (${status})")
endif()

# Text as roff reads it: backslashes and minus signs spelled out, no line taken for a request.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A usage's bracketed parts with unbreakable spaces, so that no option is split across lines.
function(unbreakable out text)
  string(LENGTH "${text}" length)
  set(depth 0)
  set(result "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${text}" ${at} 1 character)
    if(character STREQUAL "[")
      math(EXPR depth "${depth} + 1")
    elseif(character STREQUAL "]" AND depth GREATER 0)
      math(EXPR depth "${depth} - 1")
    elseif(character STREQUAL " " AND depth GREATER 0)
      set(character "\\ ")
    endif()
    string(APPEND result "${character}")
    math(EXPR at "${at} + 1")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
list(GET lines 0 summary)
set(part head)
set(commands "")
set(notes "")
set(statuses "")
foreach(line IN LISTS lines)
  if(part STREQUAL head)
    if(line STREQUAL "Usage:")
      set(part usage)
    endif()
  elseif(part STREQUAL usage)
    if(line STREQUAL "")
      set(part remarks)
    elseif(line MATCHES "^  (quillmoor [^ ].*)$")
      # The usage, then at least two spaces and what it does, when both fit on the line.
      set(entry "${CMAKE_MATCH_1}")
      set(what "")
      if(entry MATCHES "^(.*[^ ])   *([^ ].*)$")
        set(entry "${CMAKE_MATCH_1}")
        set(what "${CMAKE_MATCH_2}")
      endif()
      roff(entry "${entry}")
      unbreakable(entry "${entry}")
      string(APPEND commands ".TP\n.B \"${entry}\"\n")
      if(what)
        roff(what "${what}")
        string(APPEND commands "${what}\n")
      endif()
    else()
      string(STRIP "${line}" what)
      roff(what "${what}")
      string(APPEND commands "${what}\n")
    endif()
  elseif(part STREQUAL remarks)
    if(line STREQUAL "Exit status:")
      set(part exits)
    elseif(NOT line STREQUAL "")
      roff(line "${line}")
      string(APPEND notes "${line}\n")
    endif()
  elseif(line MATCHES "^  ([0-9]+)  +([^ ].*)$")
    set(number "${CMAKE_MATCH_1}")
    roff(what "${CMAKE_MATCH_2}")
    string(APPEND statuses ".TP\n.B ${number}\n${what}\n")
  elseif(NOT line STREQUAL "")
    roff(line "${line}")
    string(APPEND statuses ".PP\n${line}\n")
  endif()
endforeach()
if(statuses STREQUAL "")
  message(FATAL_ERROR "${TOOL} --help lists no exit statuses")
endif()
if(commands STREQUAL "")
  message(FATAL_ERROR "${TOOL} --help lists no commands")
endif()
string(REGEX REPLACE "\\.$" "" what "${summary}")
string(SUBSTRING "${what}" 0 1 first)
string(SUBSTRING "${what}" 1 -1 rest)
string(TOLOWER "${first}" first)
set(what "${first}${rest}")
roff(what "${what}")
roff(summary "${summary}")
# Unhyphenated and not justified: the usages are words to type.
file(WRITE ${OUTPUT} ".TH QUILLMOOR 1 \"\" \"Quillmoor ${VERSION}\" \"User Commands\"
.nh
.ad l
.SH NAME
quillmoor \\- ${what}
.SH SYNOPSIS
.B quillmoor
.I command
.RI [ arguments ]
.br
.B quillmoor
.B \\-\\-help
|
.B \\-\\-version
.SH DESCRIPTION
${summary}
.SH COMMANDS
${commands}.SH EXIT STATUS
${statuses}.SH NOTES
${notes}.SH SEE ALSO
.BR Quillmoor (1)
")
