# Writes the Debian copyright file (machine-readable format) to OUTPUT. With a LICENSE file in
# SOURCE_DIR, its text is the licence, named LICENSE_NAME; without one, the file says that no
# licence has been granted. Included by the build; also runs alone:
#   cmake -DSOURCE_DIR=. -DOUTPUT=copyright [-DLICENSE_NAME=MIT] -P write-copyright.cmake
if(NOT LICENSE_NAME)
    set(LICENSE_NAME custom)
endif()

set(header [=[Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tessaro
]=])
if(EXISTS ${SOURCE_DIR}/LICENSE)
    file(READ ${SOURCE_DIR}/LICENSE licence)
    # Each line of the text indented by one blank; an empty line is written as " .".
    string(REGEX REPLACE "\r\n?" "\n" licence "${licence}")
    string(REGEX REPLACE "\n+$" "" licence "${licence}")
    # Line by line without CMake's lists, which a ";" in the text would split.
    set(rest "${licence}\n")
    set(body "")
    while(NOT rest STREQUAL "")
        string(FIND "${rest}" "\n" end)
        string(SUBSTRING "${rest}" 0 ${end} line)
        math(EXPR next "${end} + 1")
        string(SUBSTRING "${rest}" ${next} -1 rest)
        string(STRIP "${line}" stripped)
        if(stripped STREQUAL "")
            string(APPEND body " .\n")
        else()
            string(APPEND body " ${line}\n")
        endif()
    endwhile()
    set(name ${LICENSE_NAME})
    set(comment "")
else()
    set(name all-rights-reserved)
    set(comment "Comment: No licence has been granted for Tessaro yet.\n")
    set(body [=[ No licence has been granted for this software yet: all rights are reserved
 by the copyright holders.
]=])
endif()

file(WRITE ${OUTPUT} "${header}${comment}
Files: *
Copyright: 2026 The Tessaro developers
License: ${name}

License: ${name}
${body}")
