# Run by `cmake --install` (and by CPack): writes the desktop entry with the absolute path of the
# installed program, so the menu entry starts this copy whatever the prefix and whether or not
# its bin folder is on PATH, and installs it. Set by the caller: VELMORA_DESKTOP_TEMPLATE,
# VELMORA_DESKTOP_OUTPUT, VELMORA_BINDIR and VELMORA_APPLICATIONSDIR (each absolute, or relative
# to the install prefix).
if(IS_ABSOLUTE "${VELMORA_BINDIR}")
  set(program "${VELMORA_BINDIR}/velmora")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${VELMORA_BINDIR}/velmora")
endif()

# Exec quoting: a path with a reserved character is put in double quotes, inside which `"`, `` ` ``,
# `$` and `\` take a backslash; `%` is written `%%`. Then the value's own string escape doubles
# every backslash.
set(exec "${program}")
string(REGEX MATCH "[ \t\"'\\\\><~|&;$*?#()`]" reserved "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(reserved)
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
if(exec MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break; a desktop entry cannot name it")
endif()

set(VELMORA_EXEC "${exec}")
configure_file("${VELMORA_DESKTOP_TEMPLATE}" "${VELMORA_DESKTOP_OUTPUT}" @ONLY)
if(NOT IS_ABSOLUTE "${VELMORA_APPLICATIONSDIR}")
  set(VELMORA_APPLICATIONSDIR "${CMAKE_INSTALL_PREFIX}/${VELMORA_APPLICATIONSDIR}")
endif()
file(INSTALL "${VELMORA_DESKTOP_OUTPUT}" DESTINATION "${VELMORA_APPLICATIONSDIR}")
