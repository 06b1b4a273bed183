# Writes the desktop entry for the program at PROGRAM from TEMPLATE into OUTPUT:
#   cmake -DTEMPLATE=quillmoor.desktop.in -DPROGRAM=/usr/bin/Quillmoor -DOUTPUT=quillmoor.desktop -P DesktopEntry.cmake
# The Exec path is quoted only where a reserved character needs it: Debian 12's xdg-open (the one a
# plain window manager falls back to) splits Exec at spaces and takes quotes as part of the name.
foreach(input TEMPLATE PROGRAM OUTPUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "DesktopEntry.cmake needs -D${input}=...")
  endif()
endforeach()
set(exec "${PROGRAM}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  # Inside quotes ", `, $ and \ take a backslash; then the value's own escapes double every backslash.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\n" "\\n" exec "${exec}")
  string(REPLACE "\t" "\\t" exec "${exec}")
endif()
# A lone % would be a field code.
string(REPLACE "%" "%%" exec "${exec}")
file(READ "${TEMPLATE}" entry)
string(REPLACE "@EXEC@" "${exec}" entry "${entry}")
file(WRITE "${OUTPUT}.tmp" "${entry}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
