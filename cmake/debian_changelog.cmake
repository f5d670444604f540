# Writes the Debian changelog of a native package from CHANGELOG.md: each released
# "## VERSION (YYYY-MM-DD)" heading becomes an entry and each "- " item a "  * " line.
# cmake -D CHANGELOG=CHANGELOG.md -D OUTPUT=changelog -D PACKAGE=pbload
#       -D MAINTAINER="Name <address>" -P debian_changelog.cmake
file(STRINGS ${CHANGELOG} lines)
set(text "")
set(version "")

macro(finish_entry)
  if(version)
    # Debian wants an RFC 5322 date; date(1) is part of every Debian system.
    execute_process(COMMAND date -u -R -d "${date} 00:00:00 UTC"
                    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND text "\n -- ${MAINTAINER}  ${stamp}\n\n")
  endif()
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9-]+)\\)$")
    finish_entry()
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  elseif(line MATCHES "^## ")
    finish_entry()
    set(version "")
  elseif(version AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(version AND line MATCHES "^  (.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
finish_entry()
string(STRIP "${text}" text)
file(WRITE ${OUTPUT} "${text}\n")
